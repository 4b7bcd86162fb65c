/*
 * Checks that a folder load hands out the right files and the digest of each file's own content,
 * however many worker threads its pool managed to start, even none. The fixture writes a tree in
 * which a file's content is its own relative name, so the expected digest is computed from the
 * name alone. A test builds a pool, then a load on it, may announce the tree with Expect, and then
 * calls Read folder by folder. The pool is declared before the load, so the load is destroyed
 * first.
 */
#include "Fakes.h"

#include "platform/files/Digests.h"
#include "workspace/FolderReadAhead.h"
#include "workspace/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

namespace qn::test {
namespace {

// Starts at most `allowed` threads, then fails as a process out of threads does.
TWorkerPool::ThreadStarter limitedStarter(std::shared_ptr<std::atomic<int>> allowed) {
    // The counter is captured as a shared pointer, so a test can raise the allowance later while
    // the pool still holds this starter.
    return [allowed](std::function<void()> fn) {
        // fetch_sub returns the value before the subtraction: with 1 allowed, the first call sees
        // 1 and starts a thread, the second sees 0 and throws. Refused calls still count down, so
        // the counter can go below zero; a test that wants more threads assigns a new value.
        if (allowed->fetch_sub(1) <= 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(fn));
    };
}

class FolderReadAheadTest : public ::testing::Test {
  protected:
    // `folders` folders of `files` files, each file's content naming it.
    void fill(int folders, int files) {
        for (int d = 0; d < folders; ++d)
            for (int f = 0; f < files; ++f)
                dir.write(name(d, f), name(d, f));
    }
    static std::string name(int d, int f) {
        // Starting at 100 keeps the numbers three digits wide, so name order is number order: f109
        // comes before f110, while f10 would sort before f9. wrongDigests relies on this when it
        // compares Files()[f] with file f.
        return "top/d" + std::to_string(d) + "/sub/f" + std::to_string(100 + f) + ".html";
    }
    // Reads every folder as a tree load does, deepest first; the number of files whose digest is
    // not the one of their content.
    int wrongDigests(TFolderReadAhead &load, int folders, int files) {
        int wrong = 0;
        for (int d = folders - 1; d >= 0; --d) {
            auto folder = load.Read(dir / ("top/d" + std::to_string(d) + "/sub/"));
            // A wrong file count ends the check with -1, which also keeps the indexing below
            // within the list.
            if (folder.Files().size() != static_cast<size_t>(files))
                return -1;
            for (int f = 0; f < files; ++f)
                if (folder.Files()[f] != dir / name(d, f) || folder.Digest(f) != Sha256Hex(name(d, f)))
                    ++wrong;
        }
        return wrong;
    }
    TempDir dir;
};

TEST_F(FolderReadAheadTest, APoolWithoutWorkersLeavesEveryReadToTheCallingThread) {
    fill(3, 20);
    // No thread may start at all: the constructor has to swallow the starter's error and leave a
    // pool of zero workers.
    TWorkerPool pool(4, limitedStarter(std::make_shared<std::atomic<int>>(0)));
    EXPECT_EQ(pool.Workers(), 0u);
    TFolderReadAhead load(pool);
    load.Expect(dir / "top/", true);
    EXPECT_EQ(wrongDigests(load, 3, 20), 0);
}

TEST_F(FolderReadAheadTest, ThreadsThatCouldNotStartAreStartedByALaterLoad) {
    auto allowed = std::make_shared<std::atomic<int>>(1);
    TWorkerPool pool(3, limitedStarter(allowed));
    EXPECT_EQ(pool.Workers(), 1u);
    *allowed = 5;
    // Building the load is enough to fill the pool up to its three workers; neither Expect nor
    // Read is called.
    TFolderReadAhead load(pool);
    EXPECT_EQ(pool.Workers(), 3u);
}

TEST_F(FolderReadAheadTest, DeepReadAheadGivesEachFileTheDigestOfItsOwnContent) {
    fill(12, 25);
    TWorkerPool pool(6);
    TFolderReadAhead load(pool);
    load.Expect(dir / "top/", true);
    EXPECT_EQ(wrongDigests(load, 12, 25), 0);
}

TEST_F(FolderReadAheadTest, AListingIsTakenOnceAndItsFailureRaisedEachTime) {
    dir.write("a/one.html");
    TWorkerPool pool(2);
    TFolderReadAhead load(pool);
    auto first = load.Read(dir / "a");
    // Written after the first Read, so it would show up as a second file if the folder were listed
    // again.
    dir.write("a/two.html");
    EXPECT_EQ(load.Read(dir / "a").Files(), first.Files());
    EXPECT_EQ(first.Files().size(), 1u);
    EXPECT_THROW(load.Read(dir / "missing"), std::exception);
    EXPECT_THROW(load.Read(dir / "missing"), std::exception);
}

TEST_F(FolderReadAheadTest, AVanishedFileHasNoDigestAndAnUnreadableOneRaisesNamingIt) {
    dir.write("a/gone.html");
    dir.write("a/ok.html", "abc");
    // Reading this file fails even for the superuser: nothing is mapped at its offset 0.
    std::filesystem::create_symlink("/proc/self/mem", dir / "a/unreadable.html");
    // Without workers, nothing reads gone.html in the background before it is removed below.
    TWorkerPool pool(0);
    TFolderReadAhead load(pool);
    auto folder = load.Read(dir / "a");
    ASSERT_EQ(folder.Files().size(), 3u);
    // Removed after the listing, so the folder still names three files and the indexes stay gone
    // 0, ok 1, unreadable 2.
    std::filesystem::remove(dir / "a/gone.html");
    EXPECT_EQ(folder.Digest(0), "");
    EXPECT_EQ(folder.Digest(1), Sha256Hex("abc"));
    try {
        folder.Digest(2);
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_NE(std::string(e.what()).find(dir / "a/unreadable.html"), std::string::npos) << e.what();
    }
}

// Loads on several threads share one pool; some end early and leave work queued behind them.
TEST_F(FolderReadAheadTest, LoadsOnSeveralThreadsShareOnePoolAndMayEndEarly) {
    fill(8, 30);
    TWorkerPool pool(4);
    std::atomic<int> failures{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 6; ++t)
        loaders.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // The optional lets a load be destroyed at a chosen moment, here right after
                // Expect, when its reads may still be queued.
                std::optional<TFolderReadAhead> load(std::in_place, pool);
                load->Expect(dir / "top/", true);
                // Even threads drop round 1, odd ones rounds 0 and 2, so in each round three loads
                // end early while three read the whole tree.
                if ((t + round) % 2) {
                    load.reset();
                    continue;
                }
                if (wrongDigests(*load, 8, 30) != 0)
                    ++failures;
            }
        });
    // The joins come before the count is read and before the pool, which the threads hold by
    // reference, is destroyed.
    for (auto &t : loaders)
        t.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace qn::test
