/*
 * Covers the public file commands: turning a revision text into a comparable number, looking up
 * and downloading a file without an account, and the update check that combines them. The update
 * check asks for the file's details with a HEAD request, compares the two revision numbers and, if
 * the caller agrees, fetches the content with a GET. The tests run against the fixture's fake
 * cloud and read its request log to see which service was called and how often.
 */
#include <cmath>

#include "tests/cloud/DriveFixture.h"

namespace qn::test {
namespace {

using R = TqnDriveCommands;

// The first part weighs 1e36 and each later one a million times less, so "1.2.3" is 1e36 + 2e30 +
// 3e24. Characters other than digits are dropped from a part ("2b" counts as 2, "-5" as 5), an
// empty part is zero, and an eighth part adds nothing. A part of a million or more runs into its
// neighbour: 2 followed by 1000001 gives 3e6 + 1.
TEST(RevisionToAbsoluteNumber, WeighsUpToSevenParts) {
    const Extended e36 = 1e36L, e30 = 1e30L, e24 = 1e24L, e18 = 1e18L, e12 = 1e12L, e6 = 1e6L;
    struct Case {
        const char *text;
        Extended value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"1.2.3", e36 + 2 * e30 + 3 * e24},
        {"1..3", e36 + 3 * e24},
        {"1.2b", e36 + 2 * e30},
        {"rev2", 2 * e36},
        {"-5", 5 * e36},
        {".", 0},
        {"0.0.0.4.5.6.7", 4 * e18 + 5 * e12 + 6 * e6 + 7},
        {"0.0.0.0.0.0.7.9", 7},
        {"0.0.0.0.0.2.1000001", 3 * e6 + 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(R::revisionToAbsoluteNumber(c.text), c.value) << c.text;
}

// A part that has characters but no digit raises, unlike an empty one. The limit for a part is
// 2147483647, the largest signed 32-bit number. The eighth part is checked as well, although it
// would not count.
TEST(RevisionToAbsoluteNumber, PartsWithoutDigitsOrTooLargeRaise) {
    // Beside a digit, an Arabic-Indic digit and a superscript two: numbers, but not decimal text.
    for (const char *text : {"1.x", "x", "1.2147483648", "1.2.3.4.5.6.7.x", "1\xD9\xA3", "1.2\xC2\xB2"})
        EXPECT_THROW(R::revisionToAbsoluteNumber(text), EConvertError) << text;
    EXPECT_EQ(R::revisionToAbsoluteNumber("1.2147483647"), 1e36L + 2147483647 * 1e30L);
}

// Parts compare as numbers, so 1.10 is newer than 1.9. Missing parts count as zero, which makes
// 1.2.0 equal to 1.2 and therefore not newer. An empty remote revision is zero and cannot beat any
// local one.
TEST(RevisionToAbsoluteNumber, OrdersVersions) {
    struct Case {
        const char *remote, *local;
        bool newer;
    } cases[] = {
        {"2.0", "1.99.99", true}, {"1.2.0", "1.2", false}, {"1.2", "1.2.0.0.0.0.1", false},
        {"1.10", "1.9", true},    {"", "0.0.1", false},    {"0.0.0.0.0.0.2", "0.0.0.0.0.0.1", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(R::revisionToAbsoluteNumber(c.remote) > R::revisionToAbsoluteNumber(c.local), c.newer)
            << c.remote << " vs " << c.local;
}

// Places one public file, app.zip with revision 2.0, in the fake cloud before each test and keeps
// the id it was given.
class PublicFilesTest : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        FakeFile app = fakeFile(0, "app.zip", "/applications/public/", "zip bytes");
        app.revision = "2.0";
        app.isPublic = true;
        appId = cloud.addFile(app);
    }
    // Sets nothing but the address. Without a user name and password the commands turn to the
    // public service.
    static TConnectionParam anonymous(const std::string &url) {
        TConnectionParam p;
        p.ServerAddress = url;
        return p;
    }
    std::int64_t appId = 0;
};

// Either a user name or a password is enough to select the account service; the public one is used
// only when both are empty. The file name goes into the query with its slashes unescaped.
TEST_F(PublicFilesTest, ServiceDependsOnTheCredentials) {
    struct Case {
        const char *user, *password, *service;
    } cases[] = {
        {"", "", "downloadattachmentpub"},
        {"demo", "", "DownloadAttachment"},
        {"", "demo", "DownloadAttachment"},
        {"demo", "demo", "DownloadAttachment"},
    };
    for (const auto &c : cases) {
        TConnectionParam p = params();
        p.userName = c.user;
        p.password = c.password;
        // Some of these calls may raise. That is ignored, because the request has been logged by
        // then and only its target and method matter here.
        try {
            R::getPublicFileInfo(p, "/applications/public/app.zip");
        } catch (const Exception &) {
        }
        EXPECT_EQ(cloud.lastRequest().target, std::string("/") + c.service + "?fname=/applications/public/app.zip");
        EXPECT_EQ(cloud.lastRequest().method, "HEAD");
    }
}

// The details come from the headers of a HEAD answer, the content from a GET. Downloaded stays
// false after a plain download, even though the content is there; the version check below is what
// sets it. The cache folder must remain empty.
TEST_F(PublicFilesTest, InfoAndDownloadWithoutAccount) {
    const TConnectionParam p = anonymous(cloud.baseUrl());
    const TRecAllegatoProp info = R::getPublicFileInfo(p, "/applications/public/app.zip");
    EXPECT_EQ(info.OriginalFileName, "app.zip");
    EXPECT_EQ(info.v_revision, "2.0");
    EXPECT_EQ(info.pk_id, appId);
    EXPECT_FALSE(cloud.lastRequest().hasHeader("CID"));

    const TRecAllegatoProp file = R::dloadPublicFile(p, "/applications/public/app.zip", false, nullptr);
    EXPECT_EQ(content(file), "zip bytes");
    EXPECT_FALSE(file.Downloaded);
    EXPECT_EQ(cloud.lastRequest().header("Content-Type"), "application/x-binary");
    EXPECT_FALSE(cloud.lastRequest().hasHeader("Accept-Charset"));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
}

// The name in the answer is compared with the last part of the requested path, ignoring case:
// "b.zip" is refused for tools/A.zip, while "a.ZIP" is accepted.
TEST_F(PublicFilesTest, Refusals) {
    const TConnectionParam p = anonymous(cloud.baseUrl());
    EXPECT_EQ(errorOf([&] { R::getPublicFileInfo(p, ""); }), "Filename not specified");
    EXPECT_EQ(errorOf([&] { R::dloadPublicFile(p, "/applications/public/none.zip", false, nullptr); }),
              "Error downloading file:/applications/public/none.zip");
    // The lookup sends a HEAD request, and the fake cloud answers it from the script for GET.
    cloud.script("GET", "downloadattachmentpub", reply(200, "", {{"filename", "b.zip"}, {"pk_attachment", "3"}}));
    EXPECT_EQ(errorOf([&] { R::getPublicFileInfo(p, "tools/A.zip"); }), "Wrong file info");
    cloud.script("GET", "downloadattachmentpub", reply(200, "", {{"filename", "a.ZIP"}, {"pk_attachment", "3"}}));
    EXPECT_EQ(errorOf([&] { R::getPublicFileInfo(p, "tools/A.zip"); }), "(no error)");
}

// A bare name is looked up under /applications/public/. Revision 2.0 weighs 2e36 and beats
// 1.99.99, which stays just above 1e36. The confirmation callback is null here, which counts as
// consent, so the HEAD is followed by a GET.
TEST_F(PublicFilesTest, VersionCheckDownloadsANewerFile) {
    const TConnectionParam p = anonymous(cloud.baseUrl());
    std::int64_t progressCalls = 0;
    const TUpdateApplicationInfo info = R::ckPublicApplicationVersion(
        p, "app.zip", "1.99.99", true, nullptr, [&](std::int64_t, std::int64_t, bool &) { ++progressCalls; });
    EXPECT_EQ(info.prod_version, "2.0");
    EXPECT_EQ(info.local_version, "1.99.99");
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_TRUE(info.RecAllegatoProp.Downloaded);
    EXPECT_EQ(content(info.RecAllegatoProp), "zip bytes");
    EXPECT_GT(progressCalls, 0);
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/downloadattachmentpub?fname=/applications/public/app.zip");
}

// Four ways to end without a download: the caller declines, automatic download is off, the
// versions are equal, or the local one is newer. updateAvailable still reports a newer version in
// the first two.
TEST_F(PublicFilesTest, VersionCheckWithoutDownload) {
    const TConnectionParam p = anonymous(cloud.baseUrl());
    struct Case {
        const char *local;
        bool autoDownload;
        bool allow;
        bool update;
    } cases[] = {
        {"1.99.99", true, false, true}, // the caller declines
        {"1.99.99", false, true, true},
        {"2.0.0", true, true, false}, // equal numbers are no update
        {"3", true, true, false},
    };
    for (const auto &c : cases) {
        // Emptied for each case so that the count of one request below covers this call alone.
        cloud.clearLog();
        std::string asked;
        const TUpdateApplicationInfo info = R::ckPublicApplicationVersion(
            p, "app.zip", c.local, c.autoDownload,
            [&](const std::string &name, const std::string &local, const std::string &remote) {
                asked = name + " " + local + " " + remote;
                return c.allow;
            },
            nullptr);
        EXPECT_EQ(info.updateAvailable, c.update) << c.local;
        EXPECT_EQ(info.RecAllegatoProp.MS, nullptr);
        EXPECT_FALSE(info.RecAllegatoProp.Downloaded);
        EXPECT_EQ(cloud.requestCount(), 1u) << c.local;
        // The callback runs only when there is an update and automatic download is on. That holds
        // for the first case alone, so its local version can be written out here.
        EXPECT_EQ(asked, c.update && c.autoDownload ? "/applications/public/app.zip 1.99.99 2.0" : "") << c.local;
    }
}

// The fixture's app.zip has revision 2.0, so getting "1" shows that the file in tools/ was found
// and that no default folder was put in front of the name.
TEST_F(PublicFilesTest, NameWithAFolderIsUsedUnchanged) {
    FakeFile tool = fakeFile(0, "app.zip", "tools/", "t");
    tool.isPublic = true;
    cloud.addFile(tool);
    const TUpdateApplicationInfo info =
        R::ckPublicApplicationVersion(anonymous(cloud.baseUrl()), "tools/app.zip", "1", false, nullptr, nullptr);
    EXPECT_EQ(cloud.lastRequest().target, "/downloadattachmentpub?fname=tools/app.zip");
    EXPECT_EQ(info.prod_version, "1");
}

} // namespace
} // namespace qn::test
