#include "data/SqlText.h"

#include "platform/Exceptions.h"

namespace qn {

std::string QuotedSQLString(std::string_view value) {
    std::string result;
    result.reserve(value.size() + 2);
    result += '\'';
    for (const char c : value) {
        if (c == '\'')
            result += '\'';
        result += c;
    }
    result += '\'';
    return result;
}

bool IsSQLIdentifier(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !letter(name.front()))
        return false;
    for (const char c : name.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '$')
            return false;
    return true;
}

void CheckSQLIdentifier(std::string_view name) {
    if (!IsSQLIdentifier(name))
        throw EArgumentException("Not a valid SQL name: \"" + std::string(name) + "\"");
}

} // namespace qn
