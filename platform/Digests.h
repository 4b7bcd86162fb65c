#pragma once
// Message digests as lower-case hexadecimal text, of a byte string or of a file's content.

#include <string>
#include <string_view>

namespace qn {

std::string Md5Hex(std::string_view bytes);
std::string Sha1Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// The file is read in blocks; a file that cannot be read raises qn::Exception naming it.
std::string Md5FileHex(const std::string &path);
std::string Sha1FileHex(const std::string &path);
std::string Sha256FileHex(const std::string &path);

} // namespace qn
