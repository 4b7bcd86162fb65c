#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

// `lineLength` > 0 breaks the text into lines of that many characters separated by a carriage
// return and a line feed, with no break after the last line.
std::string Base64Encode(std::string_view bytes, std::size_t lineLength = 0);
// Line breaks and blanks are skipped; any other character outside the alphabet, or a text that
// does not end on a whole group, throws EConvertError.
std::string Base64Decode(std::string_view text);
std::vector<std::uint8_t> Base64DecodeBytes(std::string_view text);

} // namespace qn
