#include "Fakes.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

// The real project file behind the window: Save As writes it, and opening it back through the
// wizard gives the project with the name it was opened from.
TEST(ProjectFileRoundTripTest, SaveAsThenOpenGivesTheSameProjectFromWhereItWasOpened) {
    TempDir dir;
    FakeHost host;
    FakeDialogs dialogs;
    TWorkspaceModules modules;
    TfrmProject window{host, dialogs, DefaultProjectFiles(), modules};
    TrcdProject p;
    p.Name = "Shop";
    p.LocalPath = dir.path();
    p.TemplateName = "shop_tpl";
    window.SetprojectDetail(p);
    dialogs.fileAnswers.push_back(dir / "site");
    window.sbSaveAsClick();
    ASSERT_TRUE(FileExists(dir / "site.qnprj"));
    EXPECT_EQ(ReadFileBytes(dir / "site.qnprj").substr(0, 3), "\xEF\xBB\xBF");

    std::filesystem::rename(dir / "site.qnprj", dir / "moved.qnprj");
    dialogs.answers.push_back(mrOk);
    dialogs.fileAnswers.push_back(dir / "moved.qnprj");
    window.sbOpenProjectClick();
    EXPECT_EQ(window.projectDetail().Name, "site");
    EXPECT_EQ(window.projectDetail().TemplateName, "shop_tpl");
    EXPECT_EQ(window.projectDetail().FileName, dir / "moved.qnprj");
}

} // namespace
} // namespace qn::test
