#pragma once
// Running a shell command and reading what it writes to its standard output.

#include <cstddef>
#include <string>

namespace qn {

// The bytes of `Buffer` up to the first zero byte, at most `MaxSize` of them, each taken as the
// character with the byte's code (U+0000..U+00FF) and written as UTF-8; empty for no buffer.
std::string BufferToString(const char *Buffer, std::size_t MaxSize);

// Runs `cmd` through /bin/sh and returns everything it wrote to its standard output, read in
// chunks of at most 511 bytes, each turned into text by BufferToString. Standard error is not
// captured and the exit status is not looked at. A pipe that cannot be opened gives the text
// "EOSError: " followed by the system's reason. Only for command texts the program itself
// composes: a path or name from outside must never be put into `cmd`.
std::string ExecPCommand(const std::string &cmd);

} // namespace qn
