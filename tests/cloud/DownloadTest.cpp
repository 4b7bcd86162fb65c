// Downloads of attachments by id: ids past 32 bits, answers cut short, answers that never end.

#include "DriveFixture.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Ids the cloud hands out are 64-bit: one that shares its low 32 bits with another file must
// still name its own file.
TEST_F(DriveTest, AnIdPastThirtyTwoBitsDownloadsItsOwnFile) {
    const std::int64_t wide = (std::int64_t{1} << 32) + 5;
    cloud.addFile(fakeFile(5, "other.html", "/", "another file"));
    cloud.addFile(fakeFile(wide, "wide.html", "/", "the wide one"));
    const TRecAllegatoProp r = drive.dloadFile(wide, -1, false);
    EXPECT_TRUE(r.Downloaded);
    EXPECT_EQ(content(r), "the wide one");
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?docId=4294967301");
    EXPECT_EQ(r.CacheFileName, cache + "1000_4294967301");
    EXPECT_FALSE(fs::exists(cache + "1000_5"));
}

} // namespace
} // namespace qn::test
