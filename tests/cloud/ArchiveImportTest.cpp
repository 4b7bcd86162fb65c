#include <zip.h>

#include <utility>
#include <vector>

#include "tests/cloud/DriveFixture.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

class ArchiveImportTest : public DriveTest {
  protected:
    // Writes a ZIP archive of (name, content) entries, deflated, in this order.
    std::string archive(const std::vector<std::pair<std::string, std::string>> &entries) {
        const std::string path = (folder / "site.zip").string();
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(zf, nullptr);
        for (const auto &[name, content] : entries) {
            zip_fileinfo info{};
            EXPECT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                            Z_DEFAULT_COMPRESSION, 0),
                      ZIP_OK);
            EXPECT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
            EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
        }
        EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
        return path;
    }

    std::int64_t run(const std::string &arc) {
        return drive.importZipFiles(
            "/base", arc, &log, [this](std::int64_t i, std::int64_t v) { progress.emplace_back(i, v); },
            [this](const std::string &name, std::int64_t count) { before.emplace_back(name, count); },
            [this](std::int32_t code) { ends.push_back(code); });
    }

    std::vector<std::string> log;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<std::pair<std::string, std::int64_t>> before;
    std::vector<std::int32_t> ends;
};

TEST_F(ArchiveImportTest, UploadsFilesUnderTheirFoldersAndLogs) {
    const std::string arc = archive({{"css/", ""}, {"css/site.css", "body { color: red }"}});
    run(arc);
    const auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].param("filename"), "site.css");
    EXPECT_NE(uploads[0].query.find("&fullpath=%2Fbase%2Fcss&"), std::string::npos) << uploads[0].query;
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].content, "body { color: red }");
    const std::int64_t id = cloud.files().back().id;
    EXPECT_EQ(log, (std::vector<std::string>{"##### START ON BASE DIR /base#####", "### css/ --> 0bytes",
                                             "[" + std::to_string(id) + "]css/site.css --> 19bytes",
                                             "##### END /base#####"}));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(before, (std::vector<std::pair<std::string, std::int64_t>>{{arc, 2}}));
    EXPECT_EQ(ends, std::vector<std::int32_t>{200});
    EXPECT_EQ(cloud.files().back().fullName(), "/base/css/site.css");
}

TEST_F(ArchiveImportTest, RootAndNestedEntries) {
    run(archive({{"index.html", "<p>"}, {"a/b/c.txt", "c"}, {"a..b.txt", "d"}}));
    const auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].param("fullpath"), "/base/");
    EXPECT_EQ(uploads[1].param("fullpath"), "/base/a/b");
    EXPECT_EQ(uploads[1].param("filename"), "c.txt");
    EXPECT_EQ(uploads[2].param("filename"), "a..b.txt");
    EXPECT_EQ(ends, std::vector<std::int32_t>{200});
}

TEST_F(ArchiveImportTest, EmptyArchive) {
    run(archive({}));
    EXPECT_EQ(log, (std::vector<std::string>{"##### START ON BASE DIR /base#####", "##### END /base#####"}));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].second, 0);
    EXPECT_EQ(ends, std::vector<std::int32_t>{200});
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(ArchiveImportTest, NamesLeavingTheFolderRefuseTheWholeArchive) {
    for (const char *bad : {"../x", "css/../../x", "..", "/etc/passwd", "css\\site.css", "../"}) {
        cloud.clearLog();
        log.clear();
        ends.clear();
        before.clear();
        const std::string arc = archive({{"index.html", "ok"}, {bad, "x"}});
        EXPECT_NE(errorOf([&] { run(arc); }).find("holds an entry outside its folder"), std::string::npos) << bad;
        EXPECT_EQ(cloud.requestCount(), 0u) << bad;
        EXPECT_TRUE(before.empty());
        EXPECT_TRUE(ends.empty());
    }
}

TEST_F(ArchiveImportTest, MissingOrInvalidArchiveRaises) {
    const fs::path notZip = folder / "notes.zip";
    std::ofstream(notZip) << "not an archive";
    for (const fs::path &arc : {folder / "none.zip", notZip, folder}) {
        log.clear();
        EXPECT_NE(errorOf([&] { run(arc.string()); }).find("Cannot open the archive"), std::string::npos) << arc;
        EXPECT_EQ(log, std::vector<std::string>{"##### START ON BASE DIR /base#####"});
    }
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(before.empty());
}

TEST_F(ArchiveImportTest, FailedUploadEndsTheImportThere) {
    cloud.script("POST", "UploadAttachment", reply(500, "boom"));
    const std::string arc = archive({{"a.txt", "a"}, {"b.txt", "b"}});
    EXPECT_EQ(errorOf([&] { run(arc); }),
              "[TqnDriveCommands.uploadFile] Error: boom-->[TKvelConnection.uploadAllegato] ERRORE: boom");
    EXPECT_EQ(cloud.requestsFor("UploadAttachment").size(), 1u);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(log.back(), "##### START ON BASE DIR /base#####");
}

TEST_F(ArchiveImportTest, DamagedEntryRaises) {
    const std::string arc = archive({{"a.txt", std::string(4000, 'a')}});
    // Flip a byte of the deflated data: inflating it fails or its checksum does not match.
    std::fstream f(arc, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(30 + 5 + 2);
    f.put('\x7f');
    f.close();
    EXPECT_NE(errorOf([&] { run(arc); }).find("Cannot read \"a.txt\""), std::string::npos);
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_TRUE(ends.empty());
}

} // namespace
} // namespace qn::test
