#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace qn {

// A file that cannot be opened, read, created or written; the message names the file and
// the system's reason.
class EFileError : public Exception {
  public:
    using Exception::Exception;
};

bool FileExists(const std::string &path);
std::string ReadFileBytes(const std::string &path);

// Writes `bytes` to a new temporary file in the same folder, flushes it to disk and renames it
// over `path`, so that a crash or a failed write never leaves a half-written file in its
// place. An existing file keeps its permissions; on failure the old file is untouched and the
// temporary file is removed.
void WriteFileAtomic(const std::string &path, std::string_view bytes);

} // namespace qn
