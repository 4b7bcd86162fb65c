#pragma once

#include <string>

namespace qn {

// Lower-case hexadecimal SHA-256 of a file's bytes; throws when the file cannot be read.
std::string FileSha256Hex(const std::string &path);

} // namespace qn
