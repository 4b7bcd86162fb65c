#include "platform/ConfinedFile.h"

#include "platform/FileIO.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qn {

namespace {

// The real location of a path, every link followed; empty when it does not resolve.
std::string resolved(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string out(real);
    std::free(real);
    return out;
}

bool below(const std::string &file, const std::string &root) {
    // A root of "/" resolves without a closing separator like every other folder does not.
    const std::string prefix = root.ends_with('/') ? root : root + '/';
    return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0;
}

class FdStream : public std::istream {
  public:
    explicit FdStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary, 1 << 16) {
        rdbuf(&buffer_);
    }

  private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

} // namespace

TConfinedFile::~TConfinedFile() { close(); }

TConfinedFile::TConfinedFile(TConfinedFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), refusal_(other.refusal_), error_(other.error_), size_(other.size_),
      path_(std::move(other.path_)) {}

TConfinedFile &TConfinedFile::operator=(TConfinedFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        refusal_ = other.refusal_;
        error_ = other.error_;
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

void TConfinedFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

TConfinedFile TConfinedFile::Open(std::string_view root, std::string_view path) {
    TConfinedFile file;
    // The system reads a name only up to its first zero byte: what was checked would not be
    // what is opened.
    if (root.empty() || path.empty() || root.find('\0') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return file;
    const std::string realRoot = resolved(std::string(root));
    const std::string realPath = resolved(std::string(path));
    if (realRoot.empty() || realPath.empty() || !below(realPath, realRoot))
        return file;
    // The resolved path has no link left: one that appears now was put there since, and is
    // not followed. Non-blocking, so that a named pipe cannot hold the caller.
    const int fd = ::open(realPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
            file.refusal_ = TRefusal::Unreadable;
            file.error_ = errno;
            file.path_ = realPath;
        }
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return file;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd_ = fd;
    file.refusal_ = TRefusal::None;
    file.size_ = st.st_size;
    file.path_ = realPath;
    return file;
}

std::string TConfinedFile::ReadAll() const {
    std::string out;
    if (fd_ < 0)
        return out;
    out.reserve(static_cast<std::size_t>(size_));
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFileError("Cannot read file \"" + path_ + "\": " + std::strerror(errno));
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return out;
}

int TConfinedFile::ReleaseFd() { return std::exchange(fd_, -1); }

std::unique_ptr<std::istream> TConfinedFile::TakeStream() {
    if (fd_ < 0)
        return nullptr;
    return std::make_unique<FdStream>(std::exchange(fd_, -1));
}

} // namespace qn
