#include "platform/FileIO.h"

#include <filesystem>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// Hands the file's content over a block at a time.
template <class Sink> void readBlocks(const std::string &path, Sink &&sink) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("Cannot open file", path, errno);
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
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

} // namespace

bool FileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadFileBytes(const std::string &path) {
    std::string out;
    readBlocks(path, [&out](std::string_view block) { out.append(block); });
    return out;
}

TAtomicFileWriter::TAtomicFileWriter(const std::string &requested) : path_(requested) {
    // A link is written through: renaming over the link itself would leave the file it points
    // to unchanged and turn the link into a copy.
    std::error_code ec;
    if (std::filesystem::is_symlink(requested, ec)) {
        const auto target = std::filesystem::weakly_canonical(requested, ec);
        if (!ec)
            path_ = target.string();
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = path_ + ".tmp" + std::to_string(random() % 1000000);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            fail("Cannot create file", path_, errno);
    }
    if (fd_ < 0)
        fail("Cannot create file", path_, EEXIST);
}

TAtomicFileWriter::~TAtomicFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(temp_.c_str());
}

void TAtomicFileWriter::Write(std::string_view bytes) {
    if (fd_ < 0)
        throw EFileError("Cannot write file \"" + path_ + "\": already closed");
    writeAll(fd_, bytes, path_);
}

void TAtomicFileWriter::Commit() {
    if (fd_ < 0)
        throw EFileError("Cannot write file \"" + path_ + "\": already closed");
    struct stat old {};
    if (::stat(path_.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & 07777) != 0)
        fail("Cannot write file", path_, errno);
    if (::fsync(fd_) != 0)
        fail("Cannot write file", path_, errno);
    if (::close(std::exchange(fd_, -1)) != 0)
        fail("Cannot write file", path_, errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        fail("Cannot create file", path_, errno);
    committed_ = true;
    // The rename itself reaches the disk only with the folder.
    Fd folder(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

void WriteFileAtomic(const std::string &path, std::string_view bytes) {
    TAtomicFileWriter file(path);
    file.Write(bytes);
    file.Commit();
}

void CopyFileAtomic(const std::string &from, const std::string &to) {
    TAtomicFileWriter out(to);
    readBlocks(from, [&out](std::string_view block) { out.Write(block); });
    out.Commit();
}

} // namespace qn
