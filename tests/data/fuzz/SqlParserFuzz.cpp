// Any statement handed to the parser ends in an answer: never a crash, a hang or a read outside
// the text. The answers also keep the shapes the callers rely on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/PasKvelSQLParser.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string statement(reinterpret_cast<const char *>(data), size);
    using qn::TKvelSQLParser;

    const std::string stripped = TKvelSQLParser::EliminaContenutoParentesi(statement);
    require(stripped.size() <= statement.size());
    require(TKvelSQLParser::GetSQLTbName(statement).size() <= statement.size());
    TKvelSQLParser::GetSQLTbNames(statement);
    require(TKvelSQLParser::GetOrderFields(statement).size() <= statement.size());

    const auto params = TKvelSQLParser::GetParams(statement);
    // Without values every marker becomes '' and nothing else changes: no marker is left, and
    // a statement without markers comes back as it was.
    const std::string unset = TKvelSQLParser::SetParams(statement);
    if (params.empty())
        require(unset == statement);
    const qn::TStringList values{"A=1", "ID=:ID", "X='a''b'"};
    TKvelSQLParser::SetParams(statement, &values);
    return 0;
}
