#pragma once
// What the preview does with a site file once it is open: reads it whole, turns its text into
// lines each ending with a line feed, and hands a file to the server to send as it is.

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// An open file descriptor, closed with its owner.
class TOpenFile {
  public:
    TOpenFile() = default;
    explicit TOpenFile(int fd) : fd_(fd) {}
    ~TOpenFile();
    TOpenFile(TOpenFile &&other) noexcept : fd_(other.release()) {}
    TOpenFile &operator=(TOpenFile &&other) noexcept;
    TOpenFile(const TOpenFile &) = delete;
    TOpenFile &operator=(const TOpenFile &) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// The bytes of an open file from its current position to its end (a file with a size: as many
// as it had when the read began); false, with errno set, when a read fails, or when only a
// regular file is asked for and the file is none.
bool ReadWholeFile(int fd, std::string &bytes, bool regularOnly = false);

// The text as lines each ending with a line feed, whatever line ends it had (CR LF, LF or CR); a
// UTF-8 byte order mark is dropped, and an empty text stays empty.
void ToLinesInPlace(std::string &text);
std::string ToLines(std::string_view bytes);

} // namespace qn
