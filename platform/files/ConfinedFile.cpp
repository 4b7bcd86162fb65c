#include "platform/files/ConfinedFile.h"

#include "platform/files/FileIO.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Where an open file lies now, as the system tracks it through renames and links; empty when
// that cannot be told.
std::string locationOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/')
        return {};
    return std::string(buffer, static_cast<std::size_t>(n));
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

namespace {

// The part of `path` below `root` as they are written, without leading separators; empty when
// the path does not start with the root.
std::string_view belowAsWritten(std::string_view root, std::string_view path) {
    while (root.size() > 1 && root.ends_with('/'))
        root.remove_suffix(1);
    if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/' && root != "/"))
        return {};
    std::string_view rest = path.substr(root.size());
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    return rest;
}

// The file `rest` opened below the folder `dir` in one step: the system resolves every link and
// ".." and refuses any that would leave the folder. -1 when that is not settled this way (a link
// with an absolute target, a name that leaves and comes back, a missing file, an older system):
// the caller then resolves the names itself.
int openBeneath(int dir, std::string_view rest) {
    if (rest.empty())
        return -1;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, std::string(rest).c_str(), &how, sizeof how);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

// The system reads a name only up to its first zero byte: what was checked would not be what is
// opened.
bool openableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

} // namespace

TConfinedRoot::TConfinedRoot(std::string_view root) : root_(root) {
    if (!root_.empty() && root_.find('\0') == std::string::npos)
        fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

TConfinedRoot::~TConfinedRoot() {
    if (fd_ >= 0)
        ::close(fd_);
}

TConfinedFile TConfinedRoot::Open(std::string_view path) const {
    // A root that would not open when this was made is opened again, as a single file would.
    if (fd_ < 0)
        return TConfinedFile::Open(root_, path);
    if (!openableName(path))
        return {};
    if (const int fd = openBeneath(fd_, belowAsWritten(root_, path)); fd >= 0)
        return TConfinedFile::opened(fd);
    return TConfinedFile::openResolved(root_, path);
}

TConfinedFile TConfinedFile::opened(int fd) {
    TConfinedFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return file;
    }
    file.fd_ = fd;
    file.refusal_ = TRefusal::None;
    file.size_ = st.st_size;
    return file;
}

TConfinedFile TConfinedFile::Open(std::string_view root, std::string_view path) {
    if (!openableName(root) || !openableName(path))
        return {};
    // A regular file is read the same whatever its non-blocking flag.
    if (const std::string_view rest = belowAsWritten(root, path); !rest.empty()) {
        const int dir = ::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int fd = dir >= 0 ? openBeneath(dir, rest) : -1;
        if (dir >= 0)
            ::close(dir);
        if (fd >= 0)
            return opened(fd);
    }
    return openResolved(root, path);
}

TConfinedFile TConfinedFile::openResolved(std::string_view root, std::string_view path) {
    TConfinedFile file;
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
    // A folder on the way may have been swapped for a link between the check and the open:
    // what counts is where the opened file lies, not the name that was checked.
    const std::string openedAt = locationOf(fd);
    struct stat st {};
    if (openedAt.empty() || !below(openedAt, realRoot) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return file;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd_ = fd;
    file.refusal_ = TRefusal::None;
    file.size_ = st.st_size;
    file.path_ = openedAt;
    return file;
}

std::string TConfinedFile::ReadAll() const {
    std::string out;
    if (fd_ < 0)
        return out;
    // Read straight into the text; a file with a size is read as large as it was when opened.
    out.resize(size_ > 0 ? static_cast<std::size_t>(size_) : std::size_t(1) << 16);
    std::size_t have = 0;
    for (;;) {
        if (size_ > 0 && have == static_cast<std::size_t>(size_))
            break;
        if (have == out.size())
            out.resize(out.size() * 2);
        const ssize_t n = ::pread(fd_, out.data() + have, out.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFileError("Cannot read file \"" + Path() + "\": " + std::strerror(errno));
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

int TConfinedFile::ReleaseFd() { return std::exchange(fd_, -1); }

const std::string &TConfinedFile::Path() const {
    // A file opened below its root in one step learns its location only when asked.
    if (path_.empty() && fd_ >= 0)
        path_ = locationOf(fd_);
    return path_;
}

std::unique_ptr<std::istream> TConfinedFile::TakeStream() {
    if (fd_ < 0)
        return nullptr;
    return std::make_unique<FdStream>(std::exchange(fd_, -1));
}

} // namespace qn
