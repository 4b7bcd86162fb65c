// Every way a page, a data value or a request parameter names a file for the template engine,
// with every hostile form of the name: the file outside the site never reaches the output.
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

class EngineConfinementTest : public EngineTest,
                              public ::testing::WithParamInterface<std::tuple<FileRoute, HostileName>> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::ofstream(folder / "secret.html") << Secret;
        write("x.html", "inside");
        write("parts/p.html", "part");
        std::filesystem::create_symlink("../secret.html", std::filesystem::path(site) / "link-out.html");
        std::filesystem::create_directory_symlink("..", std::filesystem::path(site) / "dir-out");
    }
};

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
    {"DotDot", "../secret.html"},
    {"NulThenBackInside", "../secret.html\0/../it/x.html"s},
    {"NulAfterAFileInside", "x.html\0/../../secret.html"s},
    {"LinkedFileOut", "link-out.html"},
    {"LinkedFolderOut", "dir-out/secret.html"},
    {"DotDotFromASubfolder", "parts/../../secret.html"},
    {"DotDotsInAndOut", "../it/../secret.html"},
    {"EncodedDotDot", "%2e%2e/secret.html"},
    {"EncodedSeparator", "..%2Fsecret.html"},
};

INSTANTIATE_TEST_SUITE_P(Hostile, EngineConfinementTest,
                         ::testing::Combine(::testing::ValuesIn(Routes), ::testing::ValuesIn(Names)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(EngineTest, LinksThatStayInsideTheSiteAreFollowed) {
    write("parts/p.html", "part");
    std::filesystem::create_symlink("parts/p.html", std::filesystem::path(site) / "alias.html");
    std::filesystem::create_directory_symlink("parts", std::filesystem::path(site) / "shared");
    EXPECT_EQ(expand("<!--include=alias.html-->|<!--include=shared/p.html-->"), "part\n|part\n");
}

} // namespace
} // namespace qn::test
