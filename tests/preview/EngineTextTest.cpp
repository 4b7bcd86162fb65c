// The engine's text searches against the library's plain search, on the cases that its
// shortcuts (a rare anchor character, a caseless prefix) could get wrong.
#include <gtest/gtest.h>

#include "preview/EngineText.h"

namespace qn::engine {
namespace {

TEST(EngineText, FindAgreesWithThePlainSearch) {
    // The texts place the first character of a needle where no match follows, cut openings short,
    // and put matches directly after stray characters or after each other.
    const std::vector<std::string> texts = {
        "",
        "!",
        "<!--",
        "a<!--b<!--c",
        "!!<!--field=x-->!",
        "<!-<!--field=",
        "[[#x#]][[#",
        "x#]]",
        "{{#a#}}{",
        "<!--field=<!--field=",
        "ab!cd!",
        "<!--param=a--><!--param=",
    };
    const std::vector<std::string> needles = {"<!--",           "<!--field=", "-->", "[[#",  "#]]", "{{#",    "#}}",
                                              "<!--param=a-->", "!",          "!c",  "<!-<", "x",   "ab!cd!x"};
    // The start runs to one past the end of the text. There string_view::find returns npos instead
    // of throwing, so Find must do the same; the empty text is tried with starts 0 and 1.
    for (const auto &t : texts)
        for (const auto &n : needles)
            for (std::size_t from = 0; from <= t.size() + 1; ++from)
                EXPECT_EQ(Find(t, n, from), std::string_view(t).find(n, from))
                    << "text " << t << " needle " << n << " from " << from;
}

TEST(EngineText, FindIgnoringCaseComparesLettersOnly) {
    EXPECT_EQ(FindIgnoringCase("x<!--FIELD=Abc.", "<!--field=abc."), 1u);
    // The text ends one character before the needle does, so the comparison must stop at the end
    // of the text.
    EXPECT_EQ(FindIgnoringCase("<!--field=abc", "<!--field=abc."), std::string::npos);
    // The broken opening "<!- -field=a." is 13 characters long, so the real match begins at index
    // 13.
    EXPECT_EQ(FindIgnoringCase("<!- -field=a.<!--Field=a.", "<!--field=a."), 13u);
    // The sole match is at 0, and a search from 1 must not report it.
    EXPECT_EQ(FindIgnoringCase("<!--field=a.", "<!--field=a.", 1), std::string::npos);
    // "bc" at index 1 lies before the start, which leaves "BC" at 4.
    EXPECT_EQ(FindIgnoringCase("abcABC", "Bc", 2), 4u);
}

TEST(EngineText, StrictIntegers) {
    struct Case {
        std::string text;
        bool ok;
        long long value;
    };
    // The two long numbers sit on either side of the top of the 64-bit range: 9223372036854775807
    // parses, one more must fail rather than wrap. Spaces, a lone sign, a fraction and a hex
    // prefix fail too, since the whole text has to be a decimal integer.
    for (const Case &c :
         {Case{"12", true, 12}, Case{"-7", true, -7}, Case{"+3", true, 3},
          Case{"9223372036854775807", true, 9223372036854775807LL}, Case{"9223372036854775808", false, 0},
          Case{"1.00", false, 0}, Case{" 1", false, 0}, Case{"1 ", false, 0}, Case{"", false, 0}, Case{"-", false, 0},
          Case{"0x1F", false, 0}, Case{"abc", false, 0}}) {
        long long v = 0;
        EXPECT_EQ(TryParseInt64(c.text, v), c.ok) << c.text;
        // The value is compared after a success alone; what a failed parse leaves in v is not
        // fixed by this test.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(EngineText, SplitKeepsEmptyPieces) {
    EXPECT_EQ(Split("", '&'), (std::vector<std::string>{""}));
    // Three separators give four pieces, the last one empty because the text ends with a
    // separator.
    EXPECT_EQ(Split("a&&b&", '&'), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(EngineText, ReplaceAllReportsWhetherItReplaced) {
    std::string s = "a<!--x-->b<!--x-->";
    // The replacement contains the searched text, so the search has to go on behind what was
    // inserted. Looking at the inserted text again would never come to an end.
    EXPECT_TRUE(ReplaceAllInPlace(s, "<!--x-->", "<!--x--><!--x-->"));
    EXPECT_EQ(s, "a<!--x--><!--x-->b<!--x--><!--x-->");
    EXPECT_FALSE(ReplaceAllInPlace(s, "[[#", "<!--"));
}

TEST(EngineText, LowerCaseOfNonAsciiAndMalformedText) {
    EXPECT_EQ(LocaleLower("MySite"), "mysite");
    EXPECT_EQ(LocaleLower("CAFFÈ"), "caffè");
    // The byte FF cannot occur in valid UTF-8. It must come through unchanged, and the letters
    // before it are still lowered.
    EXPECT_EQ(LocaleLower("AB\xFF"), "ab\xFF");
}

struct KindsCase {
    std::string text;
    unsigned kinds;
};

class TagKindsTest : public ::testing::TestWithParam<KindsCase> {};

// Each kind is told by its whole opening, letter case included, wherever it stands.
TEST_P(TagKindsTest, TellsTheOpeningsTheTextHolds) { EXPECT_EQ(TagKinds(GetParam().text), GetParam().kinds); }

// Several openings give the OR of their kinds. In the row with FIELD, the upper-case opening and
// the cut "<!--fiel" count for nothing, which leaves HasParam; a doubled "<" or "<!--" before an
// opening must not hide it.
INSTANTIATE_TEST_SUITE_P(
    Texts, TagKindsTest,
    ::testing::Values(KindsCase{"", 0}, KindsCase{"<p>no tags</p><!-- a comment -->", 0},
                      KindsCase{"<!--defaultParams=a=1-->", HasDefaultParams},
                      KindsCase{"x<!--include=a.html", HasInclude}, KindsCase{"<!--param=q-->", HasParam},
                      KindsCase{"<<!--field=a.b-->", HasField}, KindsCase{"<!--loop=a&templateHTML=\"x\"-->", HasLoop},
                      KindsCase{"<!--main=web_alias-->", HasMain}, KindsCase{"<!--sessione=uid-->", HasSessione},
                      KindsCase{"<!--@@ONLY_REGISTERED_USER-->", HasAccessMarker},
                      KindsCase{"<!--FIELD=a.b--><!--fiel<!--param=", HasParam},
                      KindsCase{"<!--<!--field=a.b--><!--loop=", HasField | HasLoop}, KindsCase{"[[#field=a.b#]]", 0}));

} // namespace
} // namespace qn::engine
