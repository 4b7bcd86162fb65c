/*
 * Checks the MD5, SHA-1 and SHA-256 helpers in their two forms, over bytes in memory and over a
 * file, which must agree. Known digests fix the values for short input, a large file is compared
 * with its own bytes, and a missing file must raise an error that holds its path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files/Digests.h"
#include "platform/Exceptions.h"

namespace qn {
namespace {

// Pairs the two forms of one digest so that a single expected value checks both.
struct DigestCase {
    std::string (*ofBytes)(std::string_view);
    std::string (*ofFile)(const std::string &);
    const char *input;
    const char *hex;
};

const DigestCase kCases[] = {
    {Md5Hex, Md5FileHex, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Md5Hex, Md5FileHex, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Sha1Hex, Sha1FileHex, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Sha1Hex, Sha1FileHex, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Sha256Hex, Sha256FileHex, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Sha256Hex, Sha256FileHex, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

// Each test gets a folder named after itself, so tests do not meet each other's files.
class DigestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) /
              ("digests-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, const std::string &bytes) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path dir;
};

TEST_F(DigestsTest, KnownVectorsOfBytesAndFilesAsLowerCaseHex) {
    for (const auto &c : kCases) {
        EXPECT_EQ(c.ofBytes(c.input), c.hex) << c.input;
        // The same file name serves each case because opening the stream for writing empties the
        // file first.
        EXPECT_EQ(c.ofFile(write("f.bin", c.input)), c.hex) << c.input;
    }
}

TEST_F(DigestsTest, FileLargerThanOneBlockMatchesItsBytes) {
    // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size differ from
    // one another and a block skipped, repeated or misplaced would change the digest.
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    const std::string path = write("big.bin", bytes);
    EXPECT_EQ(Sha256FileHex(path), Sha256Hex(bytes));
    EXPECT_EQ(Md5FileHex(path), Md5Hex(bytes));
}

TEST_F(DigestsTest, MissingFileRaisesNamingIt) {
    const std::string path = (dir / "none.bin").string();
    try {
        Sha256FileHex(path);
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
}

} // namespace
} // namespace qn
