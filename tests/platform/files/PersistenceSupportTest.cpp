/*
 * Checks the pieces that saving data rests on: dates as ISO 8601 text, bytes as Base64, secrets
 * sealed under a key file, and files replaced in one step. The text formats are tested both ways,
 * with malformed input expected to throw EConvertError. The sealing and file tests share a fixture
 * that gives them a folder of their own, which is absent at the start of each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/Base64.h"
#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "platform/text/Iso8601.h"
#include "platform/files/SecretBox.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// An offset is subtracted to get UTC: 21:00+09:00 and 07:30-0430 are both 12:00, and 01:00+13 on 2
// March is noon on 1 March. Digits past the millisecond are cut, so ".1234" gives 123 ms. Before
// day zero, 1899-12-30, the whole part counts days and the fraction still runs forward: 06:00 on
// the 29th is -1.25, and 03:00+09:00 on the 30th is 18:00 on the 29th, -1.75.
TEST(Iso8601, ReadsTheFormsItNamesAndTakesOutOffsets) {
    const double noon = EncodeDateTime(DateParts{2024, 3, 1, 12, 0, 0, 0});
    struct Case {
        const char *text;
        double value;
    } cases[] = {
        {"2024-03-01T12:00:00.000Z", noon},
        {"2024-03-01T12:00:00Z", noon},
        {"2024-03-01T12:00", noon},
        {"2024-03-01T12", noon},
        {"20240301T120000", noon},
        {"2024-03-01T21:00:00+09:00", noon},
        {"2024-03-01T07:30:00-0430", noon},
        {"2024-03-02T01:00:00+13", noon},
        {"2024-03-01", EncodeDate(2024, 3, 1)},
        {"2024-03-01T12:00:00.1234", noon + 123.0 / MSecsPerDay},
        {"2024-03-01T12:00:00,5", noon + 500.0 / MSecsPerDay},
        {"1899-12-29T06:00:00.000Z", -1.25},
        {"1899-12-30T03:00:00+09:00", -1.75},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ISO8601ToDateTime(c.text), c.value);
    }
    // Refused here are a missing or one-digit month, a day the month lacks, hour 24, a point
    // without digits, a blank in place of the T, text after the Z and a one-digit offset.
    for (const char *bad : {"", "2024", "2024-3-1", "2024-02-30", "2024-03-01T24:00", "2024-03-01T12:00:00.",
                            "2024-03-01 12:00", "2024-03-01T12:00Zx", "2024-03-01T12:00+1", "yesterday"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ISO8601ToDateTime(bad), EConvertError);
    }
}

TEST(Iso8601, WritesMillisecondsAndReadsThemBackExactly) {
    // The last millisecond of a year: rounding it up anywhere would change each field down to the
    // year.
    const double v = EncodeDateTime(DateParts{2023, 12, 31, 23, 59, 59, 999});
    EXPECT_EQ(DateTimeToISO8601(v), "2023-12-31T23:59:59.999Z");
    EXPECT_EQ(ISO8601ToDateTime(DateTimeToISO8601(v)), v);
    EXPECT_EQ(DateTimeToISO8601(-1.25), "1899-12-29T06:00:00.000Z");
}

TEST(Base64, EncodesWithOptionalLinesAndDecodesStrictly) {
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    const std::string bytes(200, '\xA5');
    const std::string lines = Base64Encode(bytes, 76);
    EXPECT_EQ(lines.substr(76, 2), "\r\n");
    // 200 bytes make 268 symbols. The first break stands at 76 and takes two characters, so the
    // second line starts at 78 and its break is at 154.
    EXPECT_EQ(lines.find("\r\n", 78), 76u + 2u + 76u);
    EXPECT_EQ(Base64Decode(lines), bytes);
    // In turn: one padding sign missing, a symbol outside the alphabet, data after the padding,
    // and a last group with no padding at all.
    for (const char *bad : {"Zg=", "Z!==", "Zg==Zg==", "Zm9"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Base64Decode(bad), EConvertError);
    }
}

// Long texts decode a group at a time; every byte value, a line break inside a group and a bad
// symbol far into the text are met there too.
TEST(Base64, LongTextsDecodeWholeAndRefuseABadSymbolAnywhere) {
    // 37 is odd, so each full run of 256 steps yields every byte value once. The length, 3001, is
    // one more than a multiple of three, so the text ends in "==".
    std::string bytes;
    for (int i = 0; i < 3001; ++i)
        bytes += static_cast<char>((i * 37 + i / 256) & 0xFF);
    const std::string plain = Base64Encode(bytes);
    EXPECT_EQ(Base64Decode(plain), bytes);
    EXPECT_EQ(Base64DecodeBytes(plain), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // 77 is not a multiple of four, so lines of that length end inside a group of four symbols.
    EXPECT_EQ(Base64Decode(Base64Encode(bytes, 77)), bytes);
    std::string broken = plain;
    broken.insert(1001, "\n ");
    EXPECT_EQ(Base64Decode(broken), bytes);
    // The positions cover the first 48 symbols, one in the middle, and the last symbol before the
    // final padded group, where an "=" still comes too early.
    std::vector<std::size_t> positions{std::size_t{2001}, plain.size() - 5};
    for (std::size_t at = 0; at < 48; ++at)
        positions.push_back(at);
    for (const std::size_t at : positions) {
        std::string bad = plain;
        // Besides plain strangers, these are the direct neighbours of the valid ranges (":"
        // follows "9", "@" precedes "A", "[" follows "Z") and bytes above 127, which are negative
        // where char is signed.
        for (const char c : {'*', '=', '-', '\x80', '\xFF', '\0', ':', '@', '[', '`', '{'}) {
            bad[at] = c;
            EXPECT_THROW(Base64Decode(bad), EConvertError) << at << " " << int(c);
        }
        bad[at] = '*';
        EXPECT_THROW(Base64DecodeBytes(bad), EConvertError) << at;
        std::string blank = plain;
        blank.insert(at, "\r\n");
        EXPECT_EQ(Base64Decode(blank), bytes) << at;
    }
}

class SecretBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("secretbox-" + std::to_string(::getpid()));
        // The folder is only removed, not created: the first test needs to see the missing folders
        // and the key being made.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(SecretBoxTest, SealsUnderANewOwnerOnlyKeyAndOpensBack) {
    const SecretBox box((dir_ / "a" / "b" / "key").string());
    EXPECT_THROW(box.open(std::string(40, 'x')), ESecretError); // no key yet, none made
    EXPECT_FALSE(fs::exists(box.keyFile()));
    const std::string sealed = box.seal("secret");
    // Six bytes of text grow by a fixed 28, so a sealed value tells the length of its text.
    EXPECT_EQ(sealed.size(), 12u + 6u + 16u);
    EXPECT_EQ(sealed.find("secret"), std::string::npos);
    EXPECT_NE(box.seal("secret"), sealed); // a fresh nonce every time
    EXPECT_EQ(box.open(sealed), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(box.keyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string tampered = sealed;
    tampered[14] ^= 1;
    EXPECT_THROW(box.open(tampered), ESecretError);
    // 20 bytes are fewer than the 28 that sealing adds, so this must be caught as too short.
    EXPECT_THROW(box.open(sealed.substr(0, 20)), ESecretError);
    // The same box now fails to open its own value, which shows that the key is read from the file
    // again and not kept from the first use.
    std::ofstream(box.keyFile(), std::ios::binary | std::ios::trunc) << std::string(32, 'z');
    EXPECT_THROW(box.open(sealed), ESecretError);
    // A key file of the wrong length is an error even for sealing; it is not quietly replaced by a
    // new key.
    std::ofstream(box.keyFile(), std::ios::binary | std::ios::trunc) << "short";
    EXPECT_THROW(box.seal("x"), ESecretError);
}

TEST(SecretBoxFolder, FollowsXdgConfigHome) {
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable changes, because setenv may invalidate the pointer getenv
    // returned.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(SecretBox::configFolder("app"), "/cfg/app");
    setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored, as the standard says
    const char *home = std::getenv("HOME");
    if (home && home[0]) {
        EXPECT_EQ(SecretBox::configFolder("app"), std::string(home) + "/.config/app");
    }
    // A variable that was not set is removed again and not left empty, so later tests find the
    // environment as it was.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SecretBoxTest, AtomicWriteReplacesAndKeepsPermissions) {
    fs::create_directories(dir_);
    const std::string file = (dir_ / "f.txt").string();
    WriteFileAtomic(file, "one");
    ::chmod(file.c_str(), 0640);
    WriteFileAtomic(file, "two");
    EXPECT_EQ(ReadFileBytes(file), "two");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A single entry in the folder shows that no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_THROW(WriteFileAtomic((dir_ / "missing" / "f").string(), "x"), EFileError);
    EXPECT_THROW(ReadFileBytes((dir_ / "missing").string()), EFileError);
}

TEST_F(SecretBoxTest, AtomicWriteThroughALinkUpdatesTheFileItPointsTo) {
    fs::create_directories(dir_);
    const auto target = (dir_ / "real.qnprj").string();
    const auto link = (dir_ / "link.qnprj").string();
    WriteFileAtomic(target, "old");
    fs::create_symlink(target, link);
    WriteFileAtomic(link, "new");
    // Renaming a new file over the link would have replaced the link itself and left the target
    // with the old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(ReadFileBytes(link), "new");
}

} // namespace
} // namespace qn
