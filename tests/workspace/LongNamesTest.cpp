// File names as long as the file system allows (255 bytes) are valid names of site files: saving,
// pulling, the project file and archive extraction all write beside such a name first.

#include "Fakes.h"

#include "cloud/qnConnection.h"
#include "core/qnProjectFile.h"
#include "core/qnSOUtils.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "workspace/PublishCloudLink.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// The parameter is the length of the whole file name in bytes, extension included: at 255 with
// ".html" the name is 250 times "n" followed by the five bytes of the extension.
class LongNameTest : public ::testing::TestWithParam<std::size_t> {
  protected:
    // A name of exactly the length under test.
    static std::string nameWithExt(const std::string &ext) { return std::string(GetParam() - ext.size(), 'n') + ext; }

    // Only the file itself is left in its folder: no temporary file beside it.
    static void expectAlone(const std::string &path, const std::string &content) {
        EXPECT_EQ(ReadFileBytes(path), content) << path.size();
        // Counts the entries of the parent folder, whatever their names, so the file under test
        // needs a folder of its own.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
    }

    TempDir dir;
};

TEST_P(LongNameTest, ASaveWritesIt) {
    dir.mkdir("it");
    const std::string page = dir / ("it/" + nameWithExt(".html"));
    WriteFileAtomic(page, "first");
    // The second write meets an existing file, so replacing is covered as well as creating.
    WriteFileAtomic(page, "second");
    expectAlone(page, "second");
}

TEST_P(LongNameTest, TheProjectFileIsWrittenAndReadBack) {
    dir.mkdir("project");
    TrcdProject project;
    project.Name = "shop";
    project.LocalPath = dir.path();
    const std::string file = dir / ("project/" + nameWithExt(".qnprj"));
    SaveProjectFile(project, file);
    SaveProjectFile(project, file);
    EXPECT_EQ(LoadProjectFile(file).Name, "shop");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "project"), fs::directory_iterator()), 1);
}

TEST_P(LongNameTest, AnArchiveEntryIsExtracted) {
    const std::string archive = dir / "a.zip";
    const std::string entry = nameWithExt(".css");
    zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zf, ("css/" + entry).c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    // Six is the length of "body{}" without its terminating zero, which must stay out of the entry
    // because expectAlone compares the whole content.
    zipWriteInFileInZip(zf, "body{}", 6);
    zipCloseFileInZip(zf);
    zipClose(zf, nullptr);
    TDravelundSOUtils::UnzipFile(archive, dir / "dest");
    expectAlone(dir / ("dest/css/" + entry), "body{}");
}

TEST_P(LongNameTest, APullWritesIt) {
    FakeCloud cloud;
    cloud.addAccount(FakeAccount::demo());
    cloud.start();
    TQnConnection conn;
    conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
    conn.Open();
    const std::string name = nameWithExt(".html");
    FakeFile file;
    file.companyId = "1000";
    // "shop" has to match the name given to SettemplateName below; what follows it, "it/", is the
    // folder below the project folder where the file lands.
    file.path = "/@web/custom_template/shop/it/";
    file.name = name;
    file.content = "from the cloud";
    cloud.addFile(file);
    dir.mkdir("it");
    // A local file of that name is already there, so the pull has to replace it and not just
    // create it.
    WriteFileAtomic(dir / ("it/" + name), "local");
    TPublishCloudLink link{conn};
    FakePublishHost host;
    FakeDialogs dialogs;
    TfrmFileTrnasfert2 window{host, dialogs, link.drive, link.files, link.folders, [this] { return dir.path(); }};
    window.SettemplateName("shop");
    window.PullFromRemote(false);
    expectAlone(dir / ("it/" + name), "from the cloud");
}

// 255 is the limit itself. The smaller values leave room for nine, five and four more bytes, so a
// temporary name made by appending a longer suffix to the file's own name would pass the limit.
INSTANTIATE_TEST_SUITE_P(Bytes, LongNameTest, ::testing::Values(246, 250, 251, 255),
                         [](const auto &info) { return std::to_string(info.param); });

} // namespace
} // namespace qn::test
