/*
 * Reads whole files and replaces files in one step. TAtomicFileWriter creates a temporary file
 * beside the target, takes any number of Write calls and puts the file in place on Commit; without
 * a successful Commit its destructor deletes the temporary file and the target stays as it was.
 * RemoveStaleAtomicTempFiles clears away temporary files left by a process that ended in between,
 * and knows them by the name pattern that randomTempName produces.
 */
#include "platform/FileIO.h"

#include <algorithm>
#include <cstdint>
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

// The error number is a parameter because one caller reports a code of its own, EEXIST after the
// last attempt.
[[noreturn]] void fail(const std::string &what, const std::string &path, int error) {
    throw EFileError(what + " \"" + path + "\": " + std::strerror(error));
}

// Sole owner of a descriptor: closes it on every way out, exceptions included. A negative value
// means none.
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

// The temporary files of the atomic writes: TempPrefix, TempDigits lower-case hexadecimal digits,
// TempSuffix. Hidden, of a fixed length, and not a name a user picks by chance.
constexpr std::string_view TempPrefix = ".qnwb-";
constexpr std::size_t TempDigits = 16;
constexpr std::string_view TempSuffix = ".tmp";

std::string randomTempName() {
    static const char *const hex = "0123456789abcdef";
    std::random_device random;
    std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
    std::string name(TempPrefix);
    // Sixteen digits of four bits use up the 64 random bits exactly.
    for (std::size_t i = 0; i < TempDigits; ++i, bits >>= 4)
        name += hex[bits & 15];
    return name + std::string(TempSuffix);
}

std::string folderOf(const std::string &path) {
    // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void writeAll(int fd, std::string_view bytes, const std::string &path) {
    std::size_t done = 0;
    // A write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted
    // call is simply repeated.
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
        // The view points into `buffer`, which the next read overwrites: a sink must copy what it
        // wants to keep.
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

} // namespace

bool FileExists(const std::string &path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts; a folder or a broken link does not.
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
    // The temporary file must share the target's folder, since a rename cannot cross file systems.
    const std::string folder = folderOf(path_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = (folder == "/" ? folder : folder + "/") + randomTempName();
        // O_EXCL refuses a name that is already taken; EEXIST then leads to another random name,
        // while any other error ends the attempts at once.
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
    // An existing target passes its mode on to the new file. For a new target stat fails, and the
    // mode given at creation stays.
    if (::stat(path_.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & 07777) != 0)
        fail("Cannot write file", path_, errno);
    // The content has to be on disk before the rename; otherwise a crash could leave the new name
    // with missing data.
    if (::fsync(fd_) != 0)
        fail("Cannot write file", path_, errno);
    // fd_ is cleared before the result is looked at, so the destructor does not close the same
    // number twice.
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
    // Nothing of `to` changes before Commit: if `from` cannot be read, the exception unwinds `out`
    // and removes the temporary file. The result takes the mode of an existing `to`, not that of
    // `from`.
    TAtomicFileWriter out(to);
    readBlocks(from, [&out](std::string_view block) { out.Write(block); });
    out.Commit();
}

bool IsAtomicTempFileName(std::string_view fileName) {
    // The length must be 6 + 16 + 4 = 26 characters; this also keeps the substr below within the
    // name.
    if (fileName.size() != TempPrefix.size() + TempDigits + TempSuffix.size() || !fileName.starts_with(TempPrefix) ||
        !fileName.ends_with(TempSuffix))
        return false;
    const std::string_view digits = fileName.substr(TempPrefix.size(), TempDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> RemoveStaleAtomicTempFiles(const std::string &folder, bool recursive,
                                                    std::chrono::seconds olderThan) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    // The age limit spares the files of writers still at work, as long as they wrote more recently
    // than `olderThan`.
    const auto cutoff = fs::file_time_type::clock::now() - olderThan;
    auto consider = [&](const fs::directory_entry &entry) {
        // Separate from the walk's own error code, so an entry that fails is passed over and the
        // walk goes on.
        std::error_code ec;
        // A link with such a name is not the program's, whatever it points to.
        if (!IsAtomicTempFileName(entry.path().filename().native()) || !entry.is_regular_file(ec) ||
            entry.is_symlink(ec))
            return;
        const auto changed = fs::last_write_time(entry.path(), ec);
        if (!ec && changed < cutoff && fs::remove(entry.path(), ec) && !ec)
            removed.push_back(entry.path().string());
    };
    // A folder that cannot be opened gives an empty list; an error while advancing ends the walk
    // and keeps what was removed so far.
    std::error_code ec;
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec))
            consider(*it);
    } else {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec))
            consider(*it);
    }
    return removed;
}

} // namespace qn
