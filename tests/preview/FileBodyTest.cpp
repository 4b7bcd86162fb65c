// Reading an open site file and turning its text into lines.
#include "preview/FileBody.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace qn {
namespace {

// Lines as a reader that takes one line at a time gives them: each line ends at CR LF, LF or CR
// and comes back ended by one line feed.
std::string linesOneByOne(std::string_view bytes) {
    // The byte order mark is dropped at the start only and belongs to no line, so a text holding
    // just the mark gives nothing.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    std::string out;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // An empty line is written too, so "\n\n" comes out as two line feeds.
        out += line + '\n';
        line.clear();
        // The line feed after a carriage return belongs to the same line end. In "a\r\r\n" the
        // first CR ends "a", and the second CR together with the LF ends one empty line, giving
        // "a\n\n".
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
    }
    // Text left after the last line end still makes a line, while "a\n" leaves nothing here and
    // gains no extra line feed.
    if (!line.empty())
        out += line + '\n';
    return out;
}

struct LinesCase {
    std::string in;
    std::string out;
};

class ToLinesTest : public ::testing::TestWithParam<LinesCase> {};

// The line-by-line reader is held to the same expected texts as ToLines, so the random test below
// compares against something that is itself checked.
TEST_P(ToLinesTest, EveryLineEndsWithOneLineFeed) {
    EXPECT_EQ(ToLines(GetParam().in), GetParam().out);
    EXPECT_EQ(linesOneByOne(GetParam().in), GetParam().out);
}

// The case with a zero byte gives its lengths, because a string built from the bare literal would
// stop at that byte.
INSTANTIATE_TEST_SUITE_P(Texts, ToLinesTest,
                         ::testing::Values(LinesCase{"", ""}, LinesCase{"a", "a\n"}, LinesCase{"a\n", "a\n"},
                                           LinesCase{"\n\n", "\n\n"}, LinesCase{"a\r\nb", "a\nb\n"},
                                           LinesCase{"a\rb\r", "a\nb\n"}, LinesCase{"a\r\r\n", "a\n\n"},
                                           LinesCase{"\r", "\n"}, LinesCase{"\r\n\r\n", "\n\n"},
                                           LinesCase{"a\n\rb", "a\n\nb\n"}, LinesCase{"\xEF\xBB\xBF", ""},
                                           LinesCase{"\xEF\xBB\xBFx\r\ny", "x\ny\n"},
                                           LinesCase{std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
                                           LinesCase{"caff\xC3\xA8\r\n\xE2\x82\xAC", "caff\xC3\xA8\n\xE2\x82\xAC\n"}));

TEST(ToLinesTest, AnyMixOfLineEndsComesOutAsTheLineByLineReaderGivesIt) {
    // The fixed seed makes each run draw the same texts, so a failure can be repeated.
    std::mt19937 random(7);
    // CR and LF are listed twice, so four draws in seven are line ends and mixed runs such as
    // "\r\r\n" come up often.
    const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', ' '};
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, ' ');
        for (char &c : text)
            c = alphabet[random() % sizeof alphabet];
        if (round % 5 == 0)
            text.insert(0, "\xEF\xBB\xBF");
        // The text is printed with its control characters escaped, since raw line ends would be
        // unreadable in the message.
        ASSERT_EQ(ToLines(text), linesOneByOne(text)) << testing::PrintToString(text);
    }
}

class ReadWholeFileTest : public ::testing::Test {
  protected:
    // The process id keeps test processes running side by side from sharing a file.
    std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / ("read_whole_" + std::to_string(::getpid()) + ".bin");
    void TearDown() override { std::filesystem::remove(path); }
};

TEST_F(ReadWholeFileTest, AFileComesWholeFromItsStart) {
    // The odd 17 bytes keep the size from being a whole number of blocks of any usual buffer size.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats after 251 bytes, a prime, so a block that is lost, doubled or moved by a
    // power of two shows up as a difference.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is opened for reading.
    std::ofstream(path, std::ios::binary) << bytes;
    TOpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(file.fd(), read));
    EXPECT_EQ(read, bytes);
}

TEST_F(ReadWholeFileTest, AnEmptyFileGivesNothing) {
    std::ofstream(path, std::ios::binary) << "";
    TOpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The old content must be replaced, not kept or appended to, even when there is nothing to
    // read.
    std::string read = "old";
    ASSERT_TRUE(ReadWholeFile(file.fd(), read));
    EXPECT_EQ(read, "");
}

TEST(ReadWholeFile, AStreamWithoutSizeIsReadToItsEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    TOpenFile reader(ends[0]);
    const std::string bytes(300 * 1024, 'x');
    // The writer needs a thread of its own: 300 KiB is more than a pipe holds by default, so
    // writing it all before reading would block forever.
    std::thread writer([&] {
        // The reader sees the end of the stream once the write end is closed, so that end is owned
        // inside the thread and goes away with it.
        TOpenFile w(ends[1]);
        for (std::size_t done = 0; done < bytes.size();) {
            // A write may take only part of the bytes, so the loop goes on from what was taken.
            const ssize_t n = ::write(w.fd(), bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    });
    std::string read;
    // EXPECT is used here because ASSERT would return past the join, and destroying a thread that
    // is still joinable ends the program.
    EXPECT_TRUE(ReadWholeFile(reader.fd(), read));
    writer.join();
    EXPECT_EQ(read, bytes);
}

TEST(ReadWholeFile, AFailedReadIsReported) {
    // A folder opens but cannot be read.
    TOpenFile folder(::open(::testing::TempDir().c_str(), O_RDONLY | O_CLOEXEC));
    // The open has to succeed, so that the failure expected below comes from the read.
    ASSERT_TRUE(folder);
    std::string read;
    EXPECT_FALSE(ReadWholeFile(folder.fd(), read));
}

} // namespace
} // namespace qn
