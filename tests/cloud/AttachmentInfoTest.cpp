/*
 * Checks how attachment metadata and contents come back from the cloud's DownloadAttachment
 * request, looked up by id or by name. The tests give the fake cloud a file or a scripted answer,
 * call getFileInfo or dloadFile on the drive, then compare the recorded request, the returned
 * TRecAllegatoProp and the cache folder. The id in the answer ties these together: it is held
 * against the id asked for, and it names the cache file.
 */
#include "tests/cloud/DriveFixture.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

TEST_F(DriveTest, FileInfoByIdReadsTheAttachmentHeaders) {
    cloud.addFile(fakeFile(5, "page.html", "/@web/custom_template/shop/it/", "hello"));
    const TRecAllegatoProp r = drive.getFileInfo(std::int64_t{5});
    EXPECT_EQ(cloud.lastRequest().method, "HEAD");
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?docId=5");
    EXPECT_EQ(r.OriginalFileName, "page.html");
    EXPECT_EQ(r.v_path, "/@web/custom_template/shop/it/");
    EXPECT_EQ(r.v_revision, "1");
    // The size is the five bytes of "hello"; that it equals the id 5 is a coincidence.
    EXPECT_EQ(r.FileSize, 5);
    EXPECT_EQ(r.pk_id, 5);
    EXPECT_FALSE(r.Downloaded);
    // A HEAD answer has no body: nothing to keep or cache.
    EXPECT_EQ(r.MS, nullptr);
    EXPECT_EQ(r.CacheFileName, "");
    EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(DriveTest, FileInfoHeadersMissingOrMalformedKeepTheirDefaults) {
    struct Case {
        HeaderMap headers;
        const char *name, *path, *revision;
        std::int64_t size;
    } cases[] = {
        {{}, "", "/", "0", -1},
        {{{"filesize", "abc"}, {"filename", "a.txt"}, {"v_revision", "3"}}, "a.txt", "/", "3", -1},
        {{{"filesize", "12"}, {"v_path", "/x/"}, {"pk_attachment", "?"}}, "", "/x/", "0", 12},
        {{{"v_path", ""}, {"v_revision", ""}}, "", "/", "0", -1},
    };
    for (const auto &c : cases) {
        // getFileInfo by id sends a HEAD, so this relies on the fake cloud answering a HEAD from a
        // GET script.
        cloud.script("GET", "DownloadAttachment", reply(200, "", c.headers));
        const TRecAllegatoProp r = drive.getFileInfo(std::int64_t{12});
        EXPECT_EQ(r.OriginalFileName, c.name);
        EXPECT_EQ(r.v_path, c.path);
        EXPECT_EQ(r.v_revision, c.revision);
        EXPECT_EQ(r.FileSize, c.size);
        // A missing or unreadable id becomes 0, and 0 is not held against the 12 asked for; a
        // readable but different id raises, as the next test shows.
        EXPECT_EQ(r.pk_id, 0);
    }
}

TEST_F(DriveTest, FileInfoOfAnotherAttachmentIsWrong) {
    cloud.script("GET", "DownloadAttachment", reply(200, "", {{"pk_attachment", "13"}}));
    EXPECT_EQ(errorOf([&] { drive.getFileInfo(std::int64_t{12}); }), "Wrong file info");
}

TEST_F(DriveTest, FileInfoByNameComparesNamesIgnoringCase) {
    struct Case {
        const char *asked, *answered, *error;
    } cases[] = {
        {"Page.HTML", "page.html", "(no error)"},
        {"page.html", "other.html", "Wrong file info"},
        {"", "page.html", "Filename not specified"},
    };
    for (const auto &c : cases) {
        cloud.script("GET", "DownloadAttachment", reply(200, "", {{"filename", c.answered}, {"pk_attachment", "4"}}));
        EXPECT_EQ(errorOf([&] { drive.getFileInfo(std::string(c.asked)); }), c.error) << c.asked;
    }
    // The last request is still that of the second case, so the empty name was refused before
    // anything was sent.
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?fname=page.html");
}

TEST_F(DriveTest, DownloadByNameCachesUnderTheAnsweredId) {
    const std::int64_t id = cloud.addFile(fakeFile(0, "site.css", "/@web/custom_template/shop/it/css/", "body{}"));
    const TRecAllegatoProp r = drive.dloadFile("/@web/custom_template/shop/it/css/site.css", -1, false);
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?fname=/@web/custom_template/shop/it/css/site.css");
    EXPECT_EQ(cloud.lastRequest().method, "GET");
    EXPECT_EQ(content(r), "body{}");
    EXPECT_TRUE(r.Downloaded);
    EXPECT_EQ(r.pk_id, id);
    // The caller gave just a name, so the id in the cache file's name has to come from the answer.
    EXPECT_EQ(r.CacheFileName, cache + "1000_" + std::to_string(id));
    EXPECT_EQ(readFile(r.CacheFileName), "body{}");
    // The download by id now finds it in the cache.
    cloud.clearLog();
    EXPECT_EQ(content(drive.dloadFile(id, -1, false)), "body{}");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(DriveTest, DownloadByNameRefusedRaisesNameAndAnswer) {
    EXPECT_EQ(errorOf([&] { drive.dloadFile("none.html", -1, false); }),
              "Error downloading file:none.htmlfile not found");
    // Even a 201 counts as a refusal. Name and body are appended without a separator, so "a.html"
    // and "x" read "a.htmlx".
    cloud.script("GET", "DownloadAttachment", reply(201, "x"));
    EXPECT_EQ(errorOf([&] { drive.dloadFile("a.html", -1, false); }), "Error downloading file:a.htmlx");
    EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(DriveTest, DownloadByNameWithoutIdKeepsNoCache) {
    cloud.script("GET", "DownloadAttachment", reply(200, "data"));
    // The scripted answer carries no pk_attachment, and without an id there is nothing to name a
    // cache file by; the content is still returned.
    const TRecAllegatoProp r = drive.dloadFile("a.html", -1, false);
    EXPECT_EQ(content(r), "data");
    EXPECT_EQ(r.CacheFileName, "");
    EXPECT_TRUE(fs::is_empty(cache));
}

} // namespace
} // namespace qn::test
