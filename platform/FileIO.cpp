#include "platform/FileIO.h"

#include <filesystem>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &path, int error) {
    throw EFileError(what + " \"" + path + "\": " + std::strerror(error));
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

std::string folderOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void writeAll(int fd, std::string_view bytes, const std::string &path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write file", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

bool FileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadFileBytes(const std::string &path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("Cannot open file", path, errno);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read file", path, errno);
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void WriteFileAtomic(const std::string &requested, std::string_view bytes) {
    // A link is written through: renaming over the link itself would leave the file it points
    // to unchanged and turn the link into a copy.
    std::string path = requested;
    std::error_code ec;
    if (std::filesystem::is_symlink(requested, ec)) {
        const auto target = std::filesystem::weakly_canonical(requested, ec);
        if (!ec)
            path = target.string();
    }
    struct stat old {};
    const bool hadOld = ::stat(path.c_str(), &old) == 0;

    std::random_device random;
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(random() % 1000000);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST)
            fail("Cannot create file", path, errno);
    }
    if (raw < 0)
        fail("Cannot create file", path, EEXIST);
    Fd fd(raw);
    try {
        writeAll(fd.get(), bytes, path);
        if (hadOld && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
            fail("Cannot write file", path, errno);
        if (::fsync(fd.get()) != 0)
            fail("Cannot write file", path, errno);
        if (::close(fd.release()) != 0)
            fail("Cannot write file", path, errno);
        if (::rename(temp.c_str(), path.c_str()) != 0)
            fail("Cannot create file", path, errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself reaches the disk only with the folder.
    Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

} // namespace qn
