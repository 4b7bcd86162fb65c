#include "preview/FileBody.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qn {

TOpenFile::~TOpenFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

TOpenFile &TOpenFile::operator=(TOpenFile &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool ReadWholeFile(int fd, std::string &bytes, bool regularOnly) {
    bytes.clear();
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (regularOnly && !(known && S_ISREG(st.st_mode))) {
        errno = known ? EINVAL : errno;
        return false;
    }
    // The size is a hint only: a file that shrinks meanwhile is read to its end.
    const std::size_t expected = known && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::size_t have = 0;
    bytes.resize(expected > 0 ? expected : 64 * 1024);
    for (;;) {
        // A regular file is read as large as it was when the read began.
        if (expected > 0 && have == expected)
            break;
        if (have == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            bytes.clear();
            return false;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return true;
}

void ToLinesInPlace(std::string &text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    if (text.empty())
        return;
    // Most files hold no carriage return at all: one search over the bytes settles it.
    char *const begin = text.data();
    char *const end = begin + text.size();
    char *cr = static_cast<char *>(std::memchr(begin, '\r', text.size()));
    if (cr) {
        // Carriage returns become line feeds, and the line feed after one goes; the text only
        // shrinks, so it is rewritten in place.
        char *out = cr;
        const char *in = cr;
        while (in < end) {
            const char *next = static_cast<const char *>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
            if (!next)
                next = end;
            if (out != in)
                std::memmove(out, in, static_cast<std::size_t>(next - in));
            out += next - in;
            in = next;
            if (in < end) {
                *out++ = '\n';
                ++in;
                if (in < end && *in == '\n')
                    ++in;
            }
        }
        text.resize(static_cast<std::size_t>(out - begin));
    }
    if (text.back() != '\n')
        text += '\n';
}

std::string ToLines(std::string_view bytes) {
    std::string text(bytes);
    ToLinesInPlace(text);
    return text;
}

} // namespace qn
