/*
 * Reads whole files, and replaces files by writing a hidden temporary file beside the target and
 * renaming it over the target. TAtomicFileWriter creates the temporary file when constructed,
 * takes any number of Write calls and finishes with one Commit; WriteFileAtomic and CopyFileAtomic
 * are short runs of that sequence. The sweep for leftovers recognises files by the same name parts
 * the writer builds them from, so both depend on those constants. A failed read or write raises
 * EFileError, while the sweep passes over what it cannot handle.
 */
#include "platform/files/FileIO.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <cerrno>
#include <cstring>
#include <dirent.h>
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

// The temporary files of the atomic writes: TempPrefix, TempDigits lower-case hexadecimal digits,
// TempSuffix. Hidden, of a fixed length, and not a name a user picks by chance.
constexpr std::string_view TempPrefix = ".qnwb-";
constexpr std::size_t TempDigits = 16;
constexpr std::string_view TempSuffix = ".tmp";

std::string randomTempName() {
    static const char *const hex = "0123456789abcdef";
    std::random_device random;
    // Two draws of 32 bits fill the 64 bits, which is what 16 digits of four bits each use up.
    std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
    std::string name(TempPrefix);
    // The lowest four bits come first: a value ending in 0x2F starts the digits with "f2".
    for (std::size_t i = 0; i < TempDigits; ++i, bits >>= 4)
        name += hex[bits & 15];
    return name + std::string(TempSuffix);
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/srv/a.txt" gives "/srv", so the result can be opened
// as a folder in each case.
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
        // The system may take only part of the bytes; `done` moves on by that part and the next
        // round sends the rest.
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
    // Held in an Fd because the sink may throw too, as the one in CopyFileAtomic does when a write
    // fails.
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
        // The view points into `buffer`, which the next read overwrites: a sink must use or copy
        // the bytes before it returns.
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

} // namespace

// Links are followed, so a link to a regular file counts, while a folder or a path that cannot be
// examined gives false.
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
    // Taken from path_ after the link is resolved: a rename works only within one file system, and
    // the link's target may lie on another than the link.
    const std::string folder = folderOf(path_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = (folder == "/" ? folder : folder + "/") + randomTempName();
        // O_EXCL makes a name that is already taken fail with EEXIST, which only leads to another
        // random name; any other error ends the attempts at once.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            fail("Cannot create file", path_, errno);
    }
    if (fd_ < 0)
        fail("Cannot create file", path_, EEXIST);
}

// Also the clean-up after a Write or Commit that threw: committed_ is still false then, so the
// temporary file goes.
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

// The order of steps matters: the mode and the content are settled and flushed before the rename,
// so the final name never points to content still on its way to the disk.
void TAtomicFileWriter::Commit() {
    if (fd_ < 0)
        throw EFileError("Cannot write file \"" + path_ + "\": already closed");
    struct stat old {};
    // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644. With
    // nothing at path_ yet, stat fails and the mode from creation stays.
    if (::stat(path_.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & 07777) != 0)
        fail("Cannot write file", path_, errno);
    if (::fsync(fd_) != 0)
        fail("Cannot write file", path_, errno);
    // fd_ becomes -1 before the result of close is known, so the destructor cannot close the same
    // number a second time; a later Write or Commit then throws.
    if (::close(std::exchange(fd_, -1)) != 0)
        fail("Cannot write file", path_, errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        fail("Cannot create file", path_, errno);
    // The temporary name is gone after the rename, so the destructor must no longer unlink it.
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
    // If reading `from` fails, `out` is destroyed without a Commit and `to` stays as it was.
    TAtomicFileWriter out(to);
    readBlocks(from, [&out](std::string_view block) { out.Write(block); });
    out.Commit();
}

bool IsAtomicTempFileName(std::string_view fileName) {
    // With the length fixed at 6 + 16 + 4 = 26 characters, prefix and suffix cannot overlap and
    // what lies between them is exactly the digits.
    if (fileName.size() != TempPrefix.size() + TempDigits + TempSuffix.size() || !fileName.starts_with(TempPrefix) ||
        !fileName.ends_with(TempSuffix))
        return false;
    const std::string_view digits = fileName.substr(TempPrefix.size(), TempDigits);
    // Upper-case digits do not match, since randomTempName makes only lower-case ones.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// The settings and the result of one sweep, shared by all levels of the recursion in walk.
struct StaleSweep {
    std::chrono::system_clock::time_point cutoff;
    bool recursive;
    std::stop_token stop;
    std::vector<std::string> removed;

    static bool changedBefore(const struct stat &st, std::chrono::system_clock::time_point cutoff) {
        const auto changed =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // Strictly earlier: a file changed exactly at the cutoff stays.
        return changed < cutoff;
    }

    // Walks the folder open as `fd` (closed here); `path` names it in the result.
    void walk(int fd, const std::string &path) {
        // On success the DIR owns the descriptor and closedir closes it; only a failure leaves it
        // to be closed here.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        // Subfolders are collected first and entered after the listing. `dir` stays open
        // meanwhile, because openat starts from it.
        std::vector<std::string> folders;
        // A read error ends this folder's listing only.
        while (const dirent *e = ::readdir(dir)) {
            if (stop.stop_requested())
                break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (IsAtomicTempFileName(name)) {
                struct stat st {};
                // A link with such a name is not the program's, whatever it points to.
                if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    changedBefore(st, cutoff) && ::unlinkat(::dirfd(dir), e->d_name, 0) == 0)
                    removed.push_back(path + "/" + e->d_name);
                // Reached whether or not the file was removed; a folder with such a name is not
                // entered either.
                continue;
            }
            if (!recursive)
                continue;
            bool folder = e->d_type == DT_DIR;
            // Some file systems do not report the type in the listing. The entry itself is then
            // examined, so a link to a folder does not count as a folder.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                folder = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (folder)
                folders.emplace_back(name);
        }
        for (const auto &name : folders) {
            if (stop.stop_requested())
                break;
            // Never through a link: only what lies inside the folder is looked at.
            const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                walk(sub, path + "/" + name);
        }
        ::closedir(dir);
    }
};

} // namespace

std::vector<std::string> RemoveStaleAtomicTempFiles(const std::string &folder, bool recursive,
                                                    std::chrono::seconds olderThan, std::stop_token stop) {
    // Run at 12:00 with 3600 seconds, the cutoff is 11:00: a file changed at 10:59 goes, one
    // changed at 11:30 stays.
    StaleSweep sweep{std::chrono::system_clock::now() - olderThan, recursive, std::move(stop), {}};
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Opened without O_NOFOLLOW, unlike the folders below it: the starting folder may itself be a
    // link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // walk puts "/" before each name, so "/" is passed as an empty text to get "/name" and not
    // "//name".
    if (fd >= 0)
        sweep.walk(fd, path == "/" ? std::string() : path);
    return std::move(sweep.removed);
}

} // namespace qn
