#pragma once
// The one way the data layer puts a value into the text of a statement: quoted, with its quotes
// doubled, or, for a name, checked to be a plain identifier. A value can then never change what
// the statement does.

#include <string>
#include <string_view>

namespace qn {

// The value as an SQL string literal: between single quotes, each single quote inside doubled.
std::string QuotedSQLString(std::string_view value);

// A name as the catalogue holds it, between double quotes, each double quote inside doubled:
// the server takes it exactly, whatever its letter case, blanks or reserved words.
std::string QuotedSQLName(std::string_view name);

// [A-Za-z_][A-Za-z0-9_$]*
bool IsSQLIdentifier(std::string_view name);
// Raises EArgumentException naming the value when it is not an identifier.
void CheckSQLIdentifier(std::string_view name);

} // namespace qn
