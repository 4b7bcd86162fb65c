#pragma once

#include <string>
#include <string_view>

namespace qn {

// Every byte except the unreserved characters of RFC 3986 (letters, digits, "-", ".", "_",
// "~") as %XX, so that a value cannot split or cut the query it is put into.
std::string PercentEncode(std::string_view value);

} // namespace qn
