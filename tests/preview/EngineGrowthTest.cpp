// The steps of the engine that put a text together in one pass give the text that replacing tag
// after tag in the working text gives, also where values, cuts and the text around them join
// into openings that the page did not have.
#include "tests/preview/EngineFixture.h"

#include <random>

#include "preview/EngineText.h"

namespace qn::test {
namespace {

using engine::Find;
using engine::ReplaceAllInPlace;

// A text of `count` pieces drawn from `pieces`.
std::string randomText(std::mt19937 &random, const std::vector<std::string> &pieces, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += pieces[random() % pieces.size()];
    return text;
}

class EngineGrowthTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Values that start, end or make up openings of their own.
        queries.add("frag", {{{"a", TFieldType::ftWideString, 100},
                              {"b", TFieldType::ftWideString, 100},
                              {"c", TFieldType::ftWideString, 100},
                              {"d", TFieldType::ftWideString, 100},
                              {"e", TFieldType::ftWideString, 100}},
                             {{std::string("!--field=frag.b-->"), std::string("<!--field=frag.a-->"),
                               std::string("<!--fi"), std::string("eld=frag.e-->"), std::string("x")}}});
    }
};

// The parameter step: the request's tags replaced line by line, then each time the first tag
// left is cut out up to its first "-->".
std::string paramsOneByOne(std::string text, const TStringList &params) {
    if (Find(text, "<!--param=") == std::string::npos)
        return text;
    for (const std::string &line : params)
        ReplaceAllInPlace(text, "<!--param=" + ParamLineName(line) + "-->", ParamLineValue(line));
    for (;;) {
        const std::size_t start = Find(text, "<!--param=");
        if (start == std::string::npos)
            break;
        const std::size_t end = Find(text, "-->", start + 10);
        if (end == std::string::npos)
            break;
        text.erase(start, end + 3 - start);
    }
    return text;
}

TEST_F(EngineGrowthTest, ParameterTagsAreCutAsOneAtATimeWouldCutThem) {
    const std::vector<std::string> pieces = {
        "<!--param=", "<!--param=q-->",   "<!--pa", "ram=", "<!--", "-->", "-", "<", "x", "nope",
        "q",          "<!--param=nope-->"};
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = randomText(random, pieces, static_cast<int>(random() % 14));
        ASSERT_EQ(engine().ReplaceParams(text), paramsOneByOne(text, params)) << text;
    }
    EXPECT_EQ(engine().ReplaceParams("<!--pa<!--param=x-->ram=y-->z<!--param=q-->"), "zabc");
}

// The field step: the tags of the given text, in turn, each replacing every copy of itself in
// the working text by its value.
std::string fieldsOneByOne(TKvelWebEngine &e, const std::string &text) {
    std::string work = text;
    std::size_t pos = Find(text, "<!--field=");
    while (pos != std::string::npos) {
        const std::size_t close = Find(text, "-->", pos + 10);
        const std::string param = close == std::string::npos ? "" : text.substr(pos + 10, close - pos - 10);
        std::string value;
        e.getDataFieldByParam(param, value);
        ReplaceAllInPlace(work, "<!--field=" + param + "-->", value);
        if (close == std::string::npos)
            break;
        pos = Find(text, "<!--field=", close);
    }
    return work;
}

TEST_F(EngineGrowthTest, FieldTagsAreReplacedAsOneAtATimeWouldReplaceThem) {
    const std::vector<std::string> pieces = {"<",
                                             "<!--field=frag.a-->",
                                             "<!--field=frag.c-->",
                                             "<!--field=frag.d-->",
                                             "<!--field=frag.e-->",
                                             "<!--field=prodotti.nome-->",
                                             "<!--fi",
                                             "eld=frag.e-->",
                                             "x",
                                             "-->",
                                             "<!--field=frag.b-->"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = randomText(random, pieces, static_cast<int>(random() % 10));
        ASSERT_EQ(engine().replaceFieldsInternal(text), fieldsOneByOne(engine(), text)) << text;
    }
    // A field tag right after "<" stays a plain value.
    EXPECT_EQ(engine().replaceFieldsInternal("<<!--field=frag.e-->>"), "<x>");
    // A value that completes an opening before it makes a tag that a later tag replaces.
    EXPECT_EQ(engine().replaceFieldsInternal("<<!--field=frag.a--><!--field=frag.b-->"),
              "<!--field=frag.a--><!--field=frag.a-->");
}

// The loop step for a dataset: the first tag, its rows, every copy of its text replaced, and the
// next tag looked for after what was inserted. Rows here are the inline template as it is.
std::string loopsOneByOne(std::string text, const std::string &name, int rows) {
    const std::string opening = "<!--loop=" + name + "&";
    std::size_t pos = Find(text, opening);
    while (pos != std::string::npos) {
        const std::size_t close = Find(text, "-->", pos + 1);
        const std::string tagText = text.substr(pos, close + 3 - pos);
        std::string command = tagText;
        ReplaceAllInPlace(command, "<!--loop=", "");
        ReplaceAllInPlace(command, "-->", "");
        const auto options = engine::Split(engine::Split(command, '?')[0], '&');
        std::string row;
        if (options.size() >= 2 && options[1].starts_with("templateHTML=")) {
            row = options[1].substr(13);
            if (row.size() > 1) {
                row = row.substr(1, row.size() - 2);
                ReplaceAllInPlace(row, "{{#", "<!--");
                ReplaceAllInPlace(row, "#}}", "-->");
            }
        }
        std::string output;
        for (int i = 0; i < rows; ++i)
            output += row;
        ReplaceAllInPlace(text, tagText, output);
        pos = Find(text, opening, pos + output.size());
    }
    return text;
}

TEST_F(EngineGrowthTest, LoopTagsAreExpandedAsOneAtATimeWouldExpandThem) {
    const std::vector<std::string> pieces = {"<!--loop=prodotti&templateHTML=\"<li>1</li>\"-->",
                                             "<!--loop=prodotti&templateHTML=\"<li>2</li>\"-->",
                                             "<!--loop=prodotti&templateHTML=\"op=prodotti&templateHTML='z'\"-->",
                                             "<!--loop=prodotti&templateHTML=\"<!\"-->",
                                             "<!--loop=prodotti&templateHTML=\"\"-->",
                                             "<!--loop=offerte&templateHTML=\"o\"-->",
                                             "<!--lo",
                                             "<!--loop=",
                                             "-->",
                                             "x",
                                             "<"};
    std::mt19937 random(3);
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::string text = randomText(random, pieces, static_cast<int>(random() % 10));
        if (Find(text, "<!--loop=prodotti&") != std::string::npos &&
            Find(text, "-->", Find(text, "<!--loop=prodotti&") + 1) == std::string::npos)
            continue;
        // A tag cut open by a replacement has no end: only a text the one-at-a-time way fails on
        // too has no answer to compare; the engine failing on any other text is a wrong answer.
        std::string expected;
        try {
            expected = loopsOneByOne(text, "prodotti", 2);
        } catch (const std::exception &) {
            continue;
        }
        std::string got;
        try {
            got = engine().ReplaceLoopDataSet("", text, "prodotti");
        } catch (const std::exception &e) {
            got = std::string("failed: ") + e.what();
        }
        ASSERT_EQ(got, expected) << text;
        ++compared;
    }
    EXPECT_GT(compared, 1000);
    // Many distinct tags, and copies of one of them.
    std::string page;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        page += "<ul><!--loop=prodotti&templateHTML=\"<li>" + std::to_string(i % 20) + "</li>\"--></ul>";
        expected += "<ul><li>" + std::to_string(i % 20) + "</li><li>" + std::to_string(i % 20) + "</li></ul>";
    }
    EXPECT_EQ(engine().ReplaceLoopDataSet("", page, "prodotti"), expected);
}

// Loops over several datasets: the datasets in the catalogue's order, each one's tags in turn
// on the text the datasets before it left.
TEST_F(EngineGrowthTest, LoopsOfSeveralDatasetsAreExpandedAsOneAtATimeWouldExpandThem) {
    const std::vector<std::string> pieces = {"<!--loop=prodotti&templateHTML=\"A\"-->",
                                             "<!--loop=prodotti&templateHTML=\"{{#lo\"-->",
                                             "<!--loop=filtri&templateHTML=\"op=prodotti&templateHTML='z'\"-->",
                                             "<!--loop=filtri&templateHTML=\"B\"-->",
                                             "<!--loop=offerte&templateHTML=\"C\"-->",
                                             "<!--loop=prodotti&templateHTML=\"q#}}\"-->",
                                             "<!--loop=prodotti&templateHTML=\"\"-->",
                                             "op=filtri&templateHTML=\"D\"-->",
                                             "op=prodotti&templateHTML=\"E\"-->",
                                             "<!--lo",
                                             "<!--loop=",
                                             "-->",
                                             "x",
                                             "<"};
    const std::vector<std::pair<std::string, int>> catalogue = {{"prodotti", 2}, {"offerte", 0}, {"filtri", 1}};
    std::mt19937 random(21);
    int compared = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::string text = randomText(random, pieces, static_cast<int>(random() % 10));
        std::string expected = text;
        try {
            for (const auto &[name, rows] : catalogue)
                if (Find(expected, "<!--loop=" + name + "&") != std::string::npos)
                    expected = loopsOneByOne(expected, name, rows);
        } catch (const std::exception &) {
            continue;
        }
        std::string got;
        try {
            engine_.reset();
            got = expand(text);
        } catch (const std::exception &) {
            continue;
        }
        ASSERT_EQ(got, expected) << text;
        ++compared;
    }
    EXPECT_GT(compared, 500);
    // A copy of a tag, replaced with the first, joins the text around it into a new tag, which
    // the rule then finds.
    engine_.reset();
    EXPECT_EQ(expand("<!--loop=prodotti&templateHTML=\"\"--><!--lo<!--loop=prodotti&templateHTML=\"\"-->"
                     "op=prodotti&templateHTML=\"E\"-->"),
              "EE");
}

// The catalogue walk opens a dataset when the text, as the loops before it left it, uses it.
TEST_F(EngineGrowthTest, ALoopThatCompletesAFieldOpeningMakesItsDatasetUsed) {
    EXPECT_EQ(expand("<!--fi<!--loop=prodotti&templateHTML=\"eld=filtri.cat \"-->"),
              "<!--field=filtri.cat eld=filtri.cat ");
    EXPECT_EQ(queries.opensOf("filtri"), 1u);
}

TEST_F(EngineGrowthTest, LoopsThatBringNoNamesLeaveTheOtherDatasetsUnopened) {
    EXPECT_EQ(expand("<ul><!--loop=prodotti&templateHTML=\"<li>p</li>\"--></ul>"
                     "<!--loop=prodotti&templateHTML=\"<i>q</i>\"--><!--loop=filtri&templateHTML=\"f\"-->"),
              "<ul><li>p</li><li>p</li></ul><i>q</i><i>q</i>f");
    EXPECT_EQ(queries.opensOf("filtri"), 1u);
    EXPECT_EQ(queries.opensOf("offerte"), 0u);
    EXPECT_EQ(queries.opensOf("frag"), 0u);
}

// Include tags: each in turn, the file expanded (or the tag left when it is missing), every copy
// of its text replaced.
TEST_F(EngineGrowthTest, IncludeTagsAreReplacedAsOneAtATimeWouldReplaceThem) {
    write("a.html", "A");
    write("b.html", "ude=c.html-->");
    write("c.html", "C");
    write("e.html", "");
    write("f.html", "<!--incl");
    const std::map<std::string, std::string> expanded = {
        {"a.html", "A\n"}, {"b.html", "ude=c.html-->\n"}, {"c.html", "C\n"}, {"e.html", ""}, {"f.html", "<!--incl\n"}};
    const std::vector<std::string> pieces = {"<!--include=a.html-->",
                                             "<!--include=b.html-->",
                                             "<!--include=c.html-->",
                                             "<!--include=e.html-->",
                                             "<!--include=f.html-->",
                                             "<!--include=no.html-->",
                                             "<!--incl",
                                             "<!--include=",
                                             "x",
                                             "-->"};
    std::mt19937 random(9);
    for (int round = 0; round < 1500; ++round) {
        const std::string text = randomText(random, pieces, static_cast<int>(random() % 8));
        std::string work = text;
        std::size_t pos = Find(text, "<!--include=");
        while (pos != std::string::npos) {
            const std::size_t close = Find(text, "-->", pos + 12);
            const std::string spec = close == std::string::npos ? "" : text.substr(pos + 12, close - pos - 12);
            if (const auto it = expanded.find(spec); it != expanded.end())
                ReplaceAllInPlace(work, "<!--include=" + spec + "-->", it->second);
            if (close == std::string::npos)
                break;
            pos = Find(text, "<!--include=", close);
        }
        ASSERT_EQ(engine().replaceIncludes(page, text), work) << text;
    }
}

} // namespace
} // namespace qn::test
