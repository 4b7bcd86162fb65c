#pragma once
// A small text utility for SQL statements: the main table of a query (where the client dataset's
// updates go), all its tables, its ORDER BY list and its named parameters. There is no syntax
// tree: keywords are found as whole words in an upper-cased copy of the statement from which
// parenthesised parts are removed, so every table name and ORDER BY list comes back upper case.
// The parser holds no state; its operations can run on any thread.

#include <string>
#include <string_view>
#include <vector>

namespace qn {

// Lines of name=value texts; a name is compared without regard to ASCII case.
using TStringList = std::vector<std::string>;

class TKvelSQLParser {
  public:
    // Left for callers; no operation reads or writes it.
    std::string Query;

    // The text with every balanced parenthesised group removed, parentheses and nested groups
    // included; a ")" outside any group stays, and everything after an unclosed "(" is dropped.
    static std::string EliminaContenutoParentesi(std::string_view text);

    // The table after FROM (else TABLE, else INTO), or empty when there is none or when the
    // statement names several tables separated by a comma.
    static std::string GetSQLTbName(std::string_view statement);
    // Every table of the statement, joined with ",": the first after FROM (TABLE, INTO) and one
    // after each JOIN ... ON.
    static std::string GetSQLTbNames(std::string_view statement);
    // The list after the first ORDER BY, without UPPER, LOWER and parentheses.
    static std::string GetOrderFields(std::string_view statement);

    // The names of the statement's parameter markers (":name", ":"quoted name""), one per
    // occurrence in order; empty when there is none. "::" and text inside quotes are no markers.
    static std::vector<std::string> GetParams(std::string_view statement);
    // The statement with every parameter marker replaced by its value from `values` (the text
    // after the first "=" of the line naming it) or by '' when the list is absent or lacks it.
    // Values are inserted as given: they are SQL literals that the caller built.
    static std::string SetParams(std::string_view statement, const TStringList *values = nullptr);

    // Nothing to convert: kept for the callers that name it.
    static void doFirebird2Interbase() {}
};

} // namespace qn
