#pragma once
// What one load of a file tree reads from the disk: folder listings and the digests of the files
// in them. The load announces the folders it is going to read; the workers of a pool list them
// and hash their files while the load builds its nodes, so every core and several reads at a
// time serve the load however its files are spread over folders. Whatever no worker has begun
// when the load needs it is done on the calling thread: a pool without workers only makes the
// load slower.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qn {

class TWorkerPool;

class TFolderReadAhead {
    struct Load;
    struct Entry;

  public:
    // One folder's listing, taken once per load: asking again gives the same lists.
    class Folder {
      public:
        // Full paths sorted by ordinal comparison, as ListDirectories and ListFiles give them.
        const std::vector<std::string> &Dirs() const;
        const std::vector<std::string> &Files() const;
        // The lower-case hexadecimal SHA-256 of Files()[index], "" when no regular file of that
        // name exists (links followed); raises the read failure of a file that exists.
        const std::string &Digest(std::size_t index) const;

      private:
        friend class TFolderReadAhead;
        explicit Folder(std::shared_ptr<Entry> entry) : FEntry(std::move(entry)) {}
        std::shared_ptr<Entry> FEntry;
    };

    explicit TFolderReadAhead(TWorkerPool &pool);
    // What is still queued for this load is dropped; workers finish the file they are on.
    ~TFolderReadAhead();
    TFolderReadAhead(const TFolderReadAhead &) = delete;
    TFolderReadAhead &operator=(const TFolderReadAhead &) = delete;

    // The load will read `folder`; with `deep` also every folder below it that is not reached
    // through a link (each announced with its separator appended).
    void Expect(const std::string &folder, bool deep);
    // The listing of `folder`, waiting for the worker that is taking it; raises the listing's
    // failure (a folder that does not exist or cannot be read).
    Folder Read(const std::string &folder);

  private:
    std::shared_ptr<Load> FLoad;
};

} // namespace qn
