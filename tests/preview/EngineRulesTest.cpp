// Rules of the template language that pages and the cloud see byte for byte: texts the engine
// writes into a page, the values it sends with a query, the addresses it fetches.
#include "tests/preview/EngineFixture.h"

namespace qn::test {
namespace {

// The id goes into docId character for character: 007 spelled in the tag and 0042 read from a text
// column both keep their leading zeros, which a trip through an integer would drop.
TEST_F(EngineTest, AttachmentAddressesCarryTheIdAsWritten) {
    queries.add("doc", {{{"id", TFieldType::ftWideString, 20}}, {{std::string("0042")}}});
    std::vector<std::string> urls;
    engine().FetchAttachment = [&](const std::string &url) {
        urls.push_back(url);
        THTTPResponse r;
        r.Content = "t";
        return r;
    };
    EXPECT_EQ(expand("<!--include=@007-->|<!--include=@#doc.id-->"), "t|t");
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:1/downloadattachmentpub?cid=IT123&docId=007",
                                              "http://127.0.0.1:1/downloadattachmentpub?cid=IT123&docId=0042"}));
}

TEST_F(EngineTest, InlineLoopValuesOfNumbersUseAPointWhateverTheLocale) {
    queries.add("soglie", {{{"min", TFieldType::ftFloat, 0}, {"cur", TFieldType::ftCurrency, 0}},
                           {{2.5, TFieldValue(TCurrency{125000})}}});
    TFormatSettings saved = FormatSettings();
    TFormatSettings comma = saved;
    comma.DecimalSeparator = ",";
    comma.ThousandSeparator = ".";
    SetFormatSettings(comma);
    // The changed settings would outlive this test, so the saved copy is put back on the throwing
    // path too, and the rethrow still lets the test fail.
    try {
        expand("<!--loop=prodotti&templateHTML=\"x\"?min=@soglie.min&cur=@soglie.cur-->");
    } catch (...) {
        SetFormatSettings(saved);
        throw;
    }
    SetFormatSettings(saved);
    // back() needs at least one recorded open, hence ASSERT rather than EXPECT.
    ASSERT_FALSE(queries.opened.empty());
    const TStringList &sent = queries.opened.back().params;
    EXPECT_EQ(ParamValue(sent, "min"), "2.5");
    EXPECT_EQ(ParamValue(sent, "cur"), "12.5");
}

TEST_F(EngineTest, RequestParameterNamesIgnoreTheCaseOfAccentedLettersToo) {
    params = {"Città=Roma"};
    EXPECT_EQ(ParamIndexOfName(params, "CITTÀ"), 0);
    // Were the two spellings different names, the default would add CITTÀ=Milano as a third entry.
    EXPECT_EQ(expand("<!--defaultParams=CITTÀ=Milano--><!--param=Città-->"), "Roma");
    EXPECT_EQ(params, (TStringList{"Città=Roma", "session_uid=s1"}));
}

} // namespace
} // namespace qn::test
