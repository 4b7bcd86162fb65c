#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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
// temporary file is removed. The temporary file's name does not depend on the final name (one
// of any valid length works) and is one IsAtomicTempFileName knows.
void WriteFileAtomic(const std::string &path, std::string_view bytes);

// WriteFileAtomic for content that arrives in pieces: Write appends to a temporary file in the
// same folder as `path`; Commit flushes it and renames it over `path`. Without a Commit the
// temporary file is removed and `path` stays as it was.
class TAtomicFileWriter {
  public:
    explicit TAtomicFileWriter(const std::string &path);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter &) = delete;
    TAtomicFileWriter &operator=(const TAtomicFileWriter &) = delete;

    void Write(std::string_view bytes);
    // The file written so far, until Commit.
    const std::string &TempPath() const { return temp_; }
    void Commit();

  private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Copies a file's content over `to` as WriteFileAtomic writes, a block at a time.
void CopyFileAtomic(const std::string &from, const std::string &to);

// Whether a file name (no folder) is that of a temporary file of the atomic writes above: one
// that a killed process left behind, or one that a write in progress still uses.
bool IsAtomicTempFileName(std::string_view fileName);

// Removes the temporary files of the atomic writes in `folder` (and with `recursive` in every
// folder below it that is not reached through a link) that were last changed longer than
// `olderThan` ago, so that a write still in progress keeps its file. Only regular files with
// such a name go; a file that cannot be removed or a folder that cannot be read is passed over.
// An entry that cannot be read is passed over and the walk goes on past it; folders are reached
// through open handles, so depth does not matter. A stop request ends the walk at the next
// entry. Returns the paths removed.
std::vector<std::string> RemoveStaleAtomicTempFiles(const std::string &folder, bool recursive,
                                                    std::chrono::seconds olderThan, std::stop_token stop = {});

} // namespace qn
