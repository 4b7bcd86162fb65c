/*
 * Prepares text for use inside SQL statements: the two quoting functions share one loop that
 * doubles the quote character, while a name that must stand unquoted is checked and refused rather
 * than altered.
 */
#include "data/SqlText.h"

#include "platform/Exceptions.h"

namespace qn {

namespace {

// Between `quote`s, each `quote` inside doubled.
std::string quotedWith(std::string_view value, char quote) {
    std::string result;
    result.reserve(value.size() + 2);
    result += quote;
    for (const char c : value) {
        // The value O'Neil comes out as 'O''Neil'; an empty value still yields the two outer
        // quotes.
        if (c == quote)
            result += quote;
        result += c;
    }
    result += quote;
    return result;
}

} // namespace

std::string QuotedSQLString(std::string_view value) { return quotedWith(value, '\''); }

std::string QuotedSQLName(std::string_view name) { return quotedWith(name, '"'); }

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
