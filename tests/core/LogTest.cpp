#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/kvelLog.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "tests/core/TempFolder.h"

namespace qn {
namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double pinnedClock() { return EncodeDateTime({2025, 2, 4, 9, 5, 3, 7}); }

class RecordingSink : public TLogSink {
  public:
    void AddLine(const std::string &line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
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
    void SetUp() override { saved_ = FormatSettings(); }
    void TearDown() override {
        SetFormatSettings(saved_);
        thLog.store(nullptr);
    }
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
    struct Case {
        const char *dateSep, *timeSep, *message, *line;
    } cases[] = {
        {"/", ":", "x", "04/02/25 09:05:03.007 : x\n"},
        {".", ".", "x", "04.02.25 09.05.03.007 : x\n"},
        {"/", ":", "", "04/02/25 09:05:03.007 : \n"},
    };
    for (const auto &c : cases) {
        pinSeparators(c.dateSep, c.timeSep);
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

TEST_F(ThreadedLogTest, ASinkThatThrowsDoesNotStopTheLog) {
    struct Throwing : TLogSink {
        void AddLine(const std::string &) override { throw std::runtime_error("gone"); }
    } sink;
    const std::string file = dir / "log.txt";
    {
        TThreadedMsgEvent log(file, &sink, pinnedClock);
        log.AddToLog("a");
    }
    EXPECT_EQ(readFile(file), "");
}

TEST_F(ThreadedLogTest, CreatingTheLogEmptiesAnExistingFile) {
    const std::string file = dir / "log.txt";
    std::ofstream(file) << "old content\n";
    { TThreadedMsgEvent log(file); }
    EXPECT_EQ(readFile(file), "");
}

TEST_F(ThreadedLogTest, AFileThatCannotBeCreatedRaises) {
    EXPECT_THROW(TThreadedMsgEvent(dir / "missing/log.txt"), EInOutError);
}

TEST_F(ThreadedLogTest, WithoutALogObjectWritingAndFlushingDoNothing) {
    const auto before = std::filesystem::current_path();
    ASSERT_EQ(thLog.load(), nullptr);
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

} // namespace
} // namespace qn
