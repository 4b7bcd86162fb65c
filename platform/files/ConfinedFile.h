#pragma once
// The one gate for files named from outside: a path is opened only when it names a regular file
// whose real location, links followed, lies inside the real location of a root folder. The open
// file is handed back, so that nothing opens the same name a second time and finds another file.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace qn {

class TConfinedFile {
  public:
    // Why a path was not opened.
    enum class TRefusal {
        None,
        // Missing, outside the root, with a zero byte, a link loop, or not a regular file: to
        // the caller it is a file that does not exist.
        Refused,
        // A regular file inside the root that the system would not open (see Error()).
        Unreadable,
    };

    TConfinedFile() = default;
    ~TConfinedFile();
    TConfinedFile(TConfinedFile &&other) noexcept;
    TConfinedFile &operator=(TConfinedFile &&other) noexcept;
    TConfinedFile(const TConfinedFile &) = delete;
    TConfinedFile &operator=(const TConfinedFile &) = delete;

    // Opens `path` for reading when its resolved location lies below the resolved `root`; the
    // root itself is not a file inside it.
    static TConfinedFile Open(std::string_view root, std::string_view path);

    bool IsOpen() const { return fd_ >= 0; }
    TRefusal Refusal() const { return refusal_; }
    // The system's error number of an unreadable file.
    int Error() const { return error_; }
    // The file's resolved location.
    const std::string &Path() const;
    std::int64_t Size() const { return size_; }
    int Fd() const { return fd_; }

    // The whole content, read from the open file; a failed read throws EFileError.
    std::string ReadAll() const;
    // The open file as a stream that owns it; this object is closed afterwards.
    std::unique_ptr<std::istream> TakeStream();
    // The open file's descriptor, which the caller closes; this object is closed afterwards.
    int ReleaseFd();

  private:
    friend class TConfinedRoot;
    // A file opened below its root: kept when it is a regular file, closed otherwise.
    static TConfinedFile opened(int fd);
    // `path` opened by its resolved location when that lies below the resolved `root`, and kept
    // only when the file opened lies there too: the way for the names the system would not open
    // below the root in one step.
    static TConfinedFile openResolved(std::string_view root, std::string_view path);
    void close();

    int fd_ = -1;
    TRefusal refusal_ = TRefusal::Refused;
    int error_ = 0;
    std::int64_t size_ = 0;
    mutable std::string path_;
};

// A root folder opened once, for a run of files opened below it (the pages and templates of one
// request); each file passes the same confinement as TConfinedFile::Open.
class TConfinedRoot {
  public:
    explicit TConfinedRoot(std::string_view root);
    ~TConfinedRoot();
    TConfinedRoot(const TConfinedRoot &) = delete;
    TConfinedRoot &operator=(const TConfinedRoot &) = delete;

    const std::string &Root() const { return root_; }
    TConfinedFile Open(std::string_view path) const;

  private:
    std::string root_;
    int fd_ = -1;
};

} // namespace qn
