/*
 * Exercises the threaded log through real files in a temporary folder, with a fixed clock so that
 * whole output lines can be compared. Most tests build a log in an inner scope, add lines and let
 * the scope end, because the destructor writes what is still queued; the file is read only after
 * that. The later tests go through the shared thLog pointer, which writeThLog and flushLog use,
 * and end the log by storing null there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/kvelLog.h"
#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"
#include "tests/core/TempFolder.h"

namespace qn {
namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads as 4 February 2025, 09:05:03.007. The one-digit parts show the zero padding, and day and
// month differ, so a swapped order would show in the output.
double pinnedClock() { return EncodeDateTime({2025, 2, 4, 9, 5, 3, 7}); }

// The log calls AddLine from its own thread while a test may be reading, so both sides take the
// mutex. The sink must outlive the log that points to it.
class RecordingSink : public TLogSink {
  public:
    void AddLine(const std::string &line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // Returns a copy made under the lock, so the caller can walk through it without holding the
    // mutex.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class ThreadedLogTest : public ::testing::Test {
  protected:
    // The format settings are shared by the whole process, so they are kept here and put back
    // after each test, also when an ASSERT ends the test early.
    void SetUp() override { saved_ = FormatSettings(); }
    void TearDown() override {
        SetFormatSettings(saved_);
        thLog.store(nullptr);
    }
    // Starts from the saved settings on each call, so repeated calls in a loop do not build on
    // each other.
    void pinSeparators(const std::string &date, const std::string &time) {
        TFormatSettings fs = saved_;
        fs.DateSeparator = date;
        fs.TimeSeparator = time;
        SetFormatSettings(fs);
    }

    TFormatSettings saved_;
    test::TempFolder dir;
};

TEST_F(ThreadedLogTest, WritesTheTimeStampedLineWithTheSettingsSeparators) {
    // The second row shows that the separators replace the marks inside date and time, while the
    // point before the milliseconds and the " : " stay fixed. An empty message still makes a line.
    struct Case {
        const char *dateSep, *timeSep, *message, *line;
    } cases[] = {
        {"/", ":", "x", "04/02/25 09:05:03.007 : x\n"},
        {".", ".", "x", "04.02.25 09.05.03.007 : x\n"},
        {"/", ":", "", "04/02/25 09:05:03.007 : \n"},
    };
    for (const auto &c : cases) {
        pinSeparators(c.dateSep, c.timeSep);
        // The same file serves each case: creating a log empties it, so no line of the case before
        // is left.
        const std::string file = dir / "log.txt";
        {
            TThreadedMsgEvent log(file, nullptr, pinnedClock);
            log.AddToLog(c.message);
        }
        EXPECT_EQ(readFile(file), c.line) << c.dateSep << c.message;
    }
}

TEST_F(ThreadedLogTest, LinesReachFileAndSinkInTheirOrder) {
    pinSeparators("/", ":");
    RecordingSink sink;
    const std::string file = dir / "log.txt";
    std::string expected;
    {
        // The clock gives the ten lines the same time, so their order can only come from the order
        // of the calls.
        TThreadedMsgEvent log(file, &sink, pinnedClock);
        for (int i = 0; i < 10; ++i)
            log.AddToLog("m" + std::to_string(i));
        for (int i = 0; i < 10; ++i)
            expected += "04/02/25 09:05:03.007 : m" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(readFile(file), expected);
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "04/02/25 09:05:03.007 : m0");
    EXPECT_EQ(lines.back(), "04/02/25 09:05:03.007 : m9");
}

// The sink fails on the first line only: the log thread must live on and hand the next line to
// the sink while the log runs (lines still queued at the end are written by the destructor, so
// only a line that reaches the sink before it shows that the thread survived).
TEST_F(ThreadedLogTest, ASinkThatThrowsDoesNotStopTheLog) {
    struct ThrowsOnce : TLogSink {
        std::mutex mutex;
        std::condition_variable changed;
        // Counted before the throw, so that a waiting test also sees the call that fails.
        int calls = 0;
        std::vector<std::string> lines;
        void AddLine(const std::string &line) override {
            std::lock_guard lock(mutex);
            ++calls;
            changed.notify_all();
            if (calls == 1)
                throw std::runtime_error("gone");
            lines.push_back(line);
        }
        // Tests the count and not just the signal, so a call made before the wait began is not
        // missed. The limit of 30 seconds turns a dead log thread into a failed test instead of a
        // hang.
        bool waitFor(int wanted) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= wanted; });
        }
    } sink;
    const std::string file = dir / "log.txt";
    {
        TThreadedMsgEvent log(file, &sink, pinnedClock);
        log.AddToLog("a");
        ASSERT_TRUE(sink.waitFor(1));
        log.AddToLog("b");
        ASSERT_TRUE(sink.waitFor(2)) << "the log thread ended with the sink's failure";
        // AddLine holds this mutex until the line is stored, so "b" is in the list by now. The
        // lock is declared after the log and so is released before the log's destructor runs.
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.lines, std::vector<std::string>{"04/02/25 09:05:03.007 : b"});
    }
    // The line the sink failed on is lost; the next one is written.
    EXPECT_EQ(readFile(file), "04/02/25 09:05:03.007 : b\n");
}

TEST_F(ThreadedLogTest, CreatingTheLogEmptiesAnExistingFile) {
    const std::string file = dir / "log.txt";
    std::ofstream(file) << "old content\n";
    { TThreadedMsgEvent log(file); }
    EXPECT_EQ(readFile(file), "");
}

TEST_F(ThreadedLogTest, AFileThatCannotBeCreatedRaises) {
    // The file is opened in the constructor, so the error reaches the caller and not the log
    // thread.
    EXPECT_THROW(TThreadedMsgEvent(dir / "missing/log.txt"), EInOutError);
}

TEST_F(ThreadedLogTest, WithoutALogObjectWritingAndFlushingDoNothing) {
    const auto before = std::filesystem::current_path();
    ASSERT_EQ(thLog.load(), nullptr);
    // With an empty folder as the working directory, a file created under a relative name would be
    // found by the last check.
    std::filesystem::current_path(dir.path());
    writeThLog("nothing");
    flushLog();
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ThreadedLogTest, WriteThLogGoesToTheStoredLogObject) {
    pinSeparators("/", ":");
    const std::string file = dir / "log.txt";
    thLog.store(std::make_shared<TThreadedMsgEvent>(file, nullptr, pinnedClock));
    writeThLog("via thLog");
    thLog.store(nullptr); // the last reference goes: the log drains and closes
    EXPECT_EQ(readFile(file), "04/02/25 09:05:03.007 : via thLog\n");
}

// Writers on several threads while the log object is replaced and finally dropped: every line
// lands once, whole, in the file of the log that took it, whichever thread lets a log go last.
TEST_F(ThreadedLogTest, LinesFromSeveralThreadsEachLandOnceWhileTheLogIsReplaced) {
    pinSeparators("/", ":");
    const std::string first = dir / "first.txt";
    const std::string second = dir / "second.txt";
    thLog.store(std::make_shared<TThreadedMsgEvent>(first, nullptr, pinnedClock));
    const int writers = 4, perWriter = 150;
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w, &written] {
            for (int i = 0; i < perWriter; ++i) {
                writeThLog("w" + std::to_string(w) + " line " + std::to_string(i));
                // With 150 lines this flushes at 0, 16, up to 144: ten times per writer, mixed
                // with the writes of the others.
                if (i % 16 == 0)
                    flushLog();
                ++written;
            }
        });
    // Waits for 300 of the 600 lines, so the exchange happens while the writers are still busy.
    while (written < writers * perWriter / 2)
        std::this_thread::yield();
    thLog.store(std::make_shared<TThreadedMsgEvent>(second, nullptr, pinnedClock));
    for (auto &t : threads)
        t.join();
    // The writers are joined, so none still holds a log: both files are complete once this store
    // returns.
    thLog.store(nullptr);

    // A multiset keeps duplicates, so a line written twice counts 2. The total of 600 rules out
    // stray or split lines.
    std::multiset<std::string> lines;
    for (const auto &file : {first, second}) {
        std::istringstream in(readFile(file));
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(writers * perWriter));
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i)
            EXPECT_EQ(lines.count("04/02/25 09:05:03.007 : w" + std::to_string(w) + " line " + std::to_string(i)), 1u);
}

} // namespace
} // namespace qn
