#include "workspace/FolderReadAhead.h"

#include "platform/files/Digests.h"
#include "workspace/FileUtils.h"
#include "workspace/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>

namespace qn {

namespace {

enum ListState : int { kPending, kListing, kListed };

std::string digestIfExists(const std::string &path) {
    if (!FileExists(path))
        return {};
    thread_local std::unique_ptr<Sha256FileHasher> hasher;
    if (!hasher)
        hasher = std::make_unique<Sha256FileHasher>();
    return hasher->Hex(path);
}

} // namespace

// What the load's tasks share with it. The folders refer back to it; the cycle is cut when the
// load ends, whatever tasks are still queued.
struct TFolderReadAhead::Load : std::enable_shared_from_this<Load> {
    Load(TWorkerPool &p, unsigned w) : pool(p), workers(w) {}
    std::shared_ptr<Entry> expect(const std::string &folder, bool deep, bool queue);

    TWorkerPool &pool;
    const unsigned workers;
    std::atomic<bool> abandoned{false};
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<Entry>> folders;
};

struct TFolderReadAhead::Entry : std::enable_shared_from_this<Entry> {
    struct File {
        std::string hex;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };

    Entry(std::string p, std::shared_ptr<Load> l, bool d) : path(std::move(p)), load(std::move(l)), deep(d) {}

    bool claimListing() {
        int expected = kPending;
        return state.compare_exchange_strong(expected, kListing);
    }

    void waitListed() const {
        for (int s; (s = state.load()) != kListed;)
            state.wait(s);
    }

    // Runs on the one thread that claimed the listing.
    void list() {
        try {
            ListFolder(path, &dirs, &files);
        } catch (...) {
            dirs.clear();
            files.clear();
            error = std::current_exception();
        }
        slots = std::make_unique<File[]>(files.size());
        state.store(kListed);
        state.notify_all();
        if (deep)
            announceChildren();
        if (!files.empty() && !load->abandoned)
            load->pool.Post(std::make_shared<HashTask>(shared_from_this()),
                            static_cast<unsigned>(std::min<size_t>(load->workers, files.size())));
    }

    // A linked folder is not read ahead: the load leaves it for its first expansion, and a link
    // back up the tree would make the read-ahead endless.
    void announceChildren() {
        if (announced.exchange(true))
            return;
        for (const auto &dir : dirs)
            if (!IsSymbolicLink(dir))
                load->expect(IncludeTrailingPathDelimiter(dir), true, true);
    }

    // Hashes the next file nobody has taken; false when there is none left.
    bool hashNext() {
        const size_t i = next.fetch_add(1);
        if (i >= files.size())
            return false;
        auto &slot = slots[i];
        try {
            slot.hex = digestIfExists(files[i]);
        } catch (...) {
            slot.error = std::current_exception();
        }
        slot.done.store(true);
        slot.done.notify_all();
        return true;
    }

    const std::string &digest(size_t index) {
        auto &slot = slots[index];
        while (!slot.done.load()) {
            // Files are taken in order: while this one is not taken, the caller takes those before
            // it and itself rather than wait for a worker that may never come.
            if (next.load() <= index)
                hashNext();
            else
                slot.done.wait(false);
        }
        if (slot.error)
            std::rethrow_exception(slot.error);
        return slot.hex;
    }

    struct ListTask final : TWorkerPool::Task {
        explicit ListTask(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        void Run() override {
            if (!entry->load->abandoned && entry->claimListing())
                entry->list();
        }
        std::shared_ptr<Entry> entry;
    };

    struct HashTask final : TWorkerPool::Task {
        explicit HashTask(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
        void Run() override {
            while (!entry->load->abandoned && entry->hashNext()) {
            }
        }
        std::shared_ptr<Entry> entry;
    };

    const std::string path;
    const std::shared_ptr<Load> load;
    std::atomic<bool> deep;
    std::atomic<bool> announced{false};
    std::atomic<int> state{kPending};
    // Written once by the thread that lists, before `state` says so.
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::exception_ptr error;
    std::unique_ptr<File[]> slots;
    std::atomic<size_t> next{0};
};

std::shared_ptr<TFolderReadAhead::Entry> TFolderReadAhead::Load::expect(const std::string &folder, bool deep,
                                                                        bool queue) {
    std::shared_ptr<Entry> entry;
    bool created = false;
    bool deepened = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (abandoned)
            return nullptr;
        auto &slot = folders[folder];
        if (!slot) {
            slot = std::make_shared<Entry>(folder, shared_from_this(), deep);
            created = true;
        } else if (deep && !slot->deep.exchange(true)) {
            deepened = true;
        }
        entry = slot;
    }
    if (created && queue)
        pool.Post(std::make_shared<Entry::ListTask>(entry));
    // Whoever lists the folder announces its children when it is deep by then; a folder listed
    // before it became deep has them announced here.
    if (deepened && entry->state.load() == kListed)
        entry->announceChildren();
    return entry;
}

const std::vector<std::string> &TFolderReadAhead::Folder::Dirs() const { return FEntry->dirs; }

const std::vector<std::string> &TFolderReadAhead::Folder::Files() const { return FEntry->files; }

const std::string &TFolderReadAhead::Folder::Digest(std::size_t index) const { return FEntry->digest(index); }

TFolderReadAhead::TFolderReadAhead(TWorkerPool &pool) {
    pool.EnsureWorkers();
    FLoad = std::make_shared<Load>(pool, pool.Workers());
}

TFolderReadAhead::~TFolderReadAhead() {
    std::lock_guard<std::mutex> guard(FLoad->lock);
    FLoad->abandoned = true;
    FLoad->folders.clear();
}

void TFolderReadAhead::Expect(const std::string &folder, bool deep) {
    if (FLoad->workers > 0)
        FLoad->expect(folder, deep, true);
}

TFolderReadAhead::Folder TFolderReadAhead::Read(const std::string &folder) {
    auto entry = FLoad->expect(folder, false, false);
    if (entry->claimListing())
        entry->list();
    else
        entry->waitListed();
    if (entry->error)
        std::rethrow_exception(entry->error);
    return Folder(std::move(entry));
}

} // namespace qn
