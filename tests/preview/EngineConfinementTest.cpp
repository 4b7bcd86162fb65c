// Every way a page, a data value or a request parameter names a file for the template engine,
// with every hostile form of the name: the file outside the template folder never reaches the
// output, nor the project file, nor, for a name that comes from data, a file outside "it".
#include "tests/preview/EngineFixture.h"

namespace qn::test {
namespace {

using namespace std::string_literals;

const std::string Secret = "SECRET-OUTSIDE-THE-SITE";

struct FileRoute {
    const char *name;
    // The text of the page for a file name; the name may also travel in the "evil.file" field and
    // in the request parameter "x".
    std::string (*page)(const std::string &target);
};

struct HostileName {
    const char *name;
    std::string target;
};

void PrintTo(const FileRoute &r, std::ostream *os) { *os << r.name; }
void PrintTo(const HostileName &n, std::ostream *os) { *os << n.name; }

// The template folder "tpl" inside the test's folder, its language folder "it" and a shared
// folder beside it; the secret lies beside the template folder.
class TemplateFolderTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        templateFolder = folder / "tpl";
        std::filesystem::create_directories(templateFolder / "it");
        credential.baseTemplateFolder = templateFolder.string();
        site = (templateFolder / "it").string();
        page = site + "/index.html";
        std::ofstream(folder / "secret.html") << Secret;
        write("x.html", "inside");
        write("parts/p.html", "part");
        writeShared("common/x.html", "common+<!--include=y.html-->");
        writeShared("common/y.html", "y");
        writeShared("common/row.html", "[<!--field=prodotti.nome-->]");
        std::filesystem::create_symlink("../../secret.html", std::filesystem::path(site) / "link-out.html");
        std::filesystem::create_symlink(folder / "secret.html", std::filesystem::path(site) / "abs-out.html");
        std::filesystem::create_directory_symlink("../..", std::filesystem::path(site) / "dir-out");
    }
    void writeShared(const std::string &relative, const std::string &content) {
        const auto path = templateFolder / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::filesystem::path templateFolder;
};

class EngineConfinementTest : public TemplateFolderTest,
                              public ::testing::WithParamInterface<std::tuple<FileRoute, HostileName>> {};

TEST_P(EngineConfinementTest, TheFileOutsideTheSiteIsNeverRead) {
    const auto &[route, hostile] = GetParam();
    queries.add("evil", {{{"file", TFieldType::ftWideString, 200}}, {{hostile.target}}});
    params.push_back("x=<!--loop=prodotti&template=" + hostile.target + "-->");
    std::string out;
    try {
        out = expand(route.page(hostile.target));
    } catch (const std::exception &e) {
        out = e.what();
    }
    EXPECT_EQ(out.find(Secret), std::string::npos) << out;
}

const FileRoute Routes[] = {
    {"Include", [](const std::string &t) { return "<!--include=" + t + "-->"; }},
    {"DollarInclude", [](const std::string &t) { return "<!--include=$" + t + "-->"; }},
    {"IncludeNamedByAField", [](const std::string &) { return "<!--include=$#evil.file-->"s; }},
    {"ChoiceInclude", [](const std::string &t) { return "<!--include=" + t + ",x.html&#sessione.loggedin-->"; }},
    {"AttachmentIdThatIsAName", [](const std::string &t) { return "<!--include=@" + t + "-->"; }},
    {"RowTemplate", [](const std::string &t) { return "<!--loop=prodotti&template=" + t + "-->"; }},
    {"EmptyTemplate",
     [](const std::string &t) { return "<!--loop=offerte&template=x.html&emptyTemplate=" + t + "-->"; }},
    {"RowTemplateFromARequestParameter", [](const std::string &) { return "<!--param=x-->"s; }},
    {"IncludeInsideAnIncludedFolder", [](const std::string &t) { return "<!--include=parts/../" + t + "-->"; }},
};

const HostileName Names[] = {
    {"DotDot", "../../secret.html"},
    {"NulThenBackInside", "../../secret.html\0/../tpl/it/x.html"s},
    {"NulAfterAFileInside", "x.html\0/../../../secret.html"s},
    {"LinkedFileOut", "link-out.html"},
    {"AbsoluteLinkOut", "abs-out.html"},
    {"LinkedFolderOut", "dir-out/secret.html"},
    {"DotDotFromASubfolder", "parts/../../../secret.html"},
    {"DotDotsInAndOut", "../it/../../secret.html"},
    {"EncodedDotDot", "%2e%2e/%2e%2e/secret.html"},
    {"EncodedSeparator", "..%2F..%2Fsecret.html"},
};

INSTANTIATE_TEST_SUITE_P(Hostile, EngineConfinementTest,
                         ::testing::Combine(::testing::ValuesIn(Routes), ::testing::ValuesIn(Names)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Shared parts kept beside the language folders: what the author names reaches them, and their
// own includes resolve against their folder.
TEST_F(TemplateFolderTest, IncludesAndRowTemplatesWrittenInThePageReachTheWholeTemplateFolder) {
    EXPECT_EQ(expand("<!--include=../common/x.html-->"), "common+y\n\n");
    engine_.reset();
    EXPECT_EQ(expand("<!--include=$../common/y.html-->"), "y\n");
    engine_.reset();
    EXPECT_EQ(expand("<!--loop=prodotti&template=../common/row.html-->"), "[Tè]\n[Caffè]\n");
    engine_.reset();
    EXPECT_EQ(expand("<!--loop=offerte&template=x.html&emptyTemplate=../common/y.html-->"), "y");
    // Through a link that stays in the template folder.
    std::filesystem::create_directory_symlink(templateFolder / "common", std::filesystem::path(site) / "shared");
    engine_.reset();
    EXPECT_EQ(expand("<!--include=shared/y.html-->"), "y\n");
}

TEST_F(TemplateFolderTest, TheProjectFileIsNeverIncluded) {
    writeShared("shop.qnprj", Secret);
    writeShared("Other.QNPRJ", Secret);
    std::filesystem::create_symlink("../shop.qnprj", std::filesystem::path(site) / "project.html");
    for (const std::string tag :
         {"<!--include=../shop.qnprj-->", "<!--include=../Other.QNPRJ-->", "<!--include=$../shop.qnprj-->",
          "<!--include=project.html-->", "<!--loop=prodotti&template=../shop.qnprj-->",
          "<!--loop=prodotti&template=project.html-->",
          "<!--loop=offerte&template=x.html&emptyTemplate=project.html-->"}) {
        engine_.reset();
        EXPECT_EQ(expand(tag).find(Secret), std::string::npos) << tag;
    }
}

// A field's value names a file: it reaches "it" only, not the rest of the template folder.
TEST_F(TemplateFolderTest, NamesFromDataStayInTheLanguageFolder) {
    queries.add("pagine", {{{"file", TFieldType::ftWideString, 100}},
                           {{std::string("../common/y.html")}, {std::string("parts/p.html")}}});
    const std::string byField = "<!--include=$#pagine.file-->";
    EXPECT_EQ(expand(byField), byField);
    engine_.reset();
    const std::string byAttachmentField = "<!--include=@#pagine.file-->";
    EXPECT_EQ(expand(byAttachmentField), byAttachmentField);
    EXPECT_GE(logLinesWith("##INCLUDE ERROR, FILE NOT FOUND (0): " + site + "//../common/y.html"), 2u);
}

TEST_F(EngineTest, LinksThatStayInsideTheSiteAreFollowed) {
    write("parts/p.html", "part");
    std::filesystem::create_symlink("parts/p.html", std::filesystem::path(site) / "alias.html");
    std::filesystem::create_directory_symlink("parts", std::filesystem::path(site) / "shared");
    EXPECT_EQ(expand("<!--include=alias.html-->|<!--include=shared/p.html-->"), "part\n|part\n");
}

} // namespace
} // namespace qn::test
