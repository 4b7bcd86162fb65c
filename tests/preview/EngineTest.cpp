// The template engine on tables in memory: each tag kind, nesting, the order of the steps,
// errors with their texts, includes and malformed tags.
#include "cloud/qnDatasetEntity.h"
#include "tests/preview/EngineFixture.h"

namespace qn::test {
namespace {

// ---- Parameters, constants, access marker -----------------------------------------------

TEST_F(EngineTest, ParamTagsMatchTheRequestNameExactlyAndUnknownOnesVanish) {
    // The request holds q=abc. The double-bracket form works like the tag, but Q finds nothing:
    // this lookup minds the case, although ParamIndexOfName does not.
    EXPECT_EQ(expand("[[#param=q#]]|<!--param=Q-->|<!--param=none-->"), "abc||");
}

TEST_F(EngineTest, ParamValuesAreInsertedUnescapedAndScannedByLaterSteps) {
    // The value goes in raw, so its two tags become part of the page: the session constant turns
    // into 1 and filtri.cat into bio, while the b element passes through unescaped.
    params.push_back("v=<b><!--sessione=loggedin--><!--field=filtri.cat-->");
    EXPECT_EQ(expand("<!--param=v-->"), "<b>1bio");
}

TEST_F(EngineTest, AnUnclosedParamTagLeavesTheRestOfTheText) {
    EXPECT_EQ(expand("a<!--param=none-->b<!--param=q c"), "ab<!--param=q c");
}

TEST_F(EngineTest, CuttingAParamTagThatJoinsANewOneRemovesThatToo) {
    // Once the inner tag is cut, the text around it closes up into a complete param tag for y. The
    // request has no y, so that one goes as well and only xz is left; a scan that moved on past
    // the cut would leave it in the page.
    EXPECT_EQ(expand("x<!--pa<!--param=none-->ram=y-->z"), "xz");
}

TEST_F(EngineTest, ConstructionSetsTheSessionIdInTheRequestList) {
    engine();
    EXPECT_EQ(params, (TStringList{"q=abc", "session_uid=s1"}));
}

TEST_F(EngineTest, AnEmptySessionIdDeletesAnEarlierOne) {
    // The old entry is spelled in capitals to show that the name is matched without regard to
    // case. An empty id takes the whole entry out instead of leaving session_uid with nothing
    // after the equals sign.
    params.push_back("SESSION_UID=old");
    session.Session_UID.clear();
    engine();
    EXPECT_EQ(params, (TStringList{"q=abc"}));
}

TEST_F(EngineTest, SystemConstantsAndUnknownOnesStay) {
    // An unknown constant keeps its tag in the output, whereas an unknown request parameter is
    // replaced by nothing.
    EXPECT_EQ(expand("<!--main=web_alias-->|<!--sessione=loggedin-->|<!--main=foo-->"), "mysite|1|<!--main=foo-->");
    // The PayPal and Google constants are known names with no value here, so they give empty text.
    // That differs from main=foo above, whose tag stays.
    EXPECT_EQ(expand("<!--main=company_id-->|<!--main=id_logo-->|<!--sessione=user_id-->|<!--sessione=uid-->|"
                     "<!--main=paypal-client-id-->|<!--main=google-site-verification-->|"
                     "<!--main=social_sso_enabled-->"),
              "IT123|7|-1|s1|||0");
}

TEST_F(EngineTest, WebAliasFallsBackFromSessionToCredentialToCompany) {
    struct Case {
        std::string sessionAlias, credentialAlias, expected;
    };
    // The first alias that is not empty wins, and the result is put in lower case: Shop gives
    // shop, and with both aliases empty the company id IT123 gives it123.
    for (const Case &c : {Case{"Shop", "MySite", "shop"}, Case{"", "MySite", "mysite"}, Case{"", "", "it123"}}) {
        session.WebAlias = c.sessionAlias;
        credential.webAlias = c.credentialAlias;
        // Dropping the engine makes the next expand build one from the session and credential
        // values just set.
        engine_.reset();
        EXPECT_EQ(expand("<!--main=web_alias-->"), c.expected) << c.sessionAlias << "/" << c.credentialAlias;
    }
}

TEST_F(EngineTest, AccessMarkerIsRemovedForALoggedInSession) {
    EXPECT_EQ(expand("<!--@@ONLY_REGISTERED_USER-->ok<!--@@ONLY_REGISTERED_USER-->"), "ok");
}

TEST_F(EngineTest, AccessMarkerRefusesASessionThatIsNotLoggedIn) {
    session.LoggedIn = false;
    EXPECT_EQ(errorOf("<!--@@ONLY_REGISTERED_USER-->ok"), "Non autorizzato");
    // errorOf returns only the text, so the exception type is checked by a second expansion.
    EXPECT_THROW(expand("<!--@@ONLY_REGISTERED_USER-->ok"), ENotAuthorized);
}

TEST_F(EngineTest, BracketedMarkerIsNotAnAccessMarker) {
    session.LoggedIn = false;
    // The marker check runs before double brackets are turned into tags. The marker therefore
    // appears in the output even for a session that is not logged in, and nothing is refused.
    EXPECT_EQ(expand("[[#@@ONLY_REGISTERED_USER#]]ok"), "<!--@@ONLY_REGISTERED_USER-->ok");
}

TEST_F(EngineTest, DefaultParamsFillOnlyMissingNamesAndOnlyTheFirstTagCounts) {
    params.push_back("B=5");
    // Of the first tag's pieces only a=1 is added. b=2 is dropped because B=5 already holds that
    // name in another case; x=1=2, the empty piece and c without a value add nothing. The second
    // tag is neither applied nor removed.
    EXPECT_EQ(expand("<!--defaultParams=a=1&b=2&x=1=2&&c=-->[<!--param=a-->|<!--param=B-->]"
                     "<!--defaultParams=d=4-->"),
              "[1|5]<!--defaultParams=d=4-->");
    // The default stands after session_uid because the constructor had already put the session id
    // into the list when the page was expanded.
    EXPECT_EQ(params, (TStringList{"q=abc", "B=5", "session_uid=s1", "a=1"}));
}

TEST_F(EngineTest, AnUnclosedDefaultParamsTagIsKeptAndApplied) {
    EXPECT_EQ(expand("<!--defaultParams=a=1"), "<!--defaultParams=a=1");
    EXPECT_EQ(ParamIndexOfName(params, "a"), -1);
}

TEST_F(EngineTest, ParameterListRules) {
    // Names match without regard to case and the first match counts, so b finds B=2 at index 2. An
    // item without an equals sign has no name. Setting a value rewrites the whole item, including
    // the spelling of its name. An empty value deletes only the first match, which leaves b=3 in
    // place, and adds nothing when the name is not there.
    TStringList l{"a=1", "noequals", "B=2", "b=3"};
    EXPECT_EQ(ParamIndexOfName(l, "b"), 2);
    EXPECT_EQ(ParamIndexOfName(l, "noequals"), -1);
    EXPECT_EQ(ParamValue(l, "B"), "2");
    SetListValue(l, "b", "9");
    EXPECT_EQ(l[2], "b=9");
    SetListValue(l, "B", "");
    EXPECT_EQ(l, (TStringList{"a=1", "noequals", "b=3"}));
    SetListValue(l, "z", "");
    EXPECT_EQ(l.size(), 3u);
}

// ---- Fields -----------------------------------------------------------------------------

TEST_F(EngineTest, FieldsShareOneOpenAndShowFloatsWithTwoDecimals) {
    // Three tags in two spellings must cause one open: the table is kept and found again under its
    // name whatever the case. The js suffix puts a backslash before the apostrophe in O'Brien so
    // that the page's quoted literal does not end early.
    EXPECT_EQ(expand("<!--field=prodotti.nome--> <!--field=PRODOTTI.PREZZO--> '<!--field=prodotti.note#js-->'"),
              "Tè 12.50 'O\\'Brien'");
    ASSERT_EQ(queries.opensOf("prodotti"), 1u);
    EXPECT_EQ(queries.opened[0].name, "prodotti");
    EXPECT_EQ(queries.opened[0].params, (TStringList{"q=abc", "session_uid=s1"}));
    // A query opened for fields is limited to 10 rows; the catalogue query further down asks for
    // 5000.
    EXPECT_EQ(queries.opened[0].maxRecords, 10);
}

TEST_F(EngineTest, FloatsUseAPointWhateverTheLocale) {
    TFormatSettings saved = FormatSettings();
    TFormatSettings comma = saved;
    // Both separators are swapped, so a conversion that used the global settings would give 12,50.
    comma.DecimalSeparator = ",";
    comma.ThousandSeparator = ".";
    SetFormatSettings(comma);
    const std::string out = expand("<!--field=prodotti.prezzo-->");
    SetFormatSettings(saved);
    EXPECT_EQ(out, "12.50");
}

TEST_F(EngineTest, JavaScriptModeEscapesWhatWouldEndTheLiteralButNotNumbers) {
    // The value holds a backslash, both kinds of quote, a line break and a closing script tag. In
    // js mode the first three get a backslash, CR and LF become the two-character escapes, and the
    // slash of the closing tag is escaped so that the HTML parser does not end the script there.
    // The plain tag returns the same value untouched.
    queries.add("js", {{{"t", TFieldType::ftWideString, 100}, {"f", TFieldType::ftFloat, 0}},
                       {{std::string("a\\b'c\"d\r\ne</script>"), 1.0}}});
    EXPECT_EQ(expand("<!--field=js.t#JS-->|<!--field=js.f#js-->|<!--field=js.t-->"),
              "a\\\\b\\'c\\\"d\\r\\ne<\\/script>|1.00|a\\b'c\"d\r\ne</script>");
}

TEST_F(EngineTest, ConstantFieldsAndEmptyTables) {
    // A name starting with # is first turned into the tag of that constant, which the later
    // constants step resolves. That is why the unknown main.foo comes out as a main tag and not as
    // the field tag that was written. A table without rows gives empty text instead of an error.
    EXPECT_EQ(expand("<!--field=#sessione.loggedin-->|<!--field=#main.foo-->|<!--field=offerte.titolo-->|"
                     "<!--field=offerte.nothing-->"),
              "1|<!--main=foo-->||");
}

TEST_F(EngineTest, FieldErrorsCarryEveryPrefix) {
    struct Case {
        std::string tag, message;
    };
    // Each level that passes the error on puts its own prefix in front, so the outermost comes
    // first. The text ends with an open bracket, and each case supplies the tag's content, the
    // closing bracket and the cause. For the unclosed tag that content is empty, so its message
    // starts with the bracket.
    const std::string outer = "[TKvelWebEngine.replaceFields] replaceFields (in filename:" + page +
                              ")[TKvelWebEngine.replaceFields] replaceFields in [" + page +
                              "][TKvelWebEngine.replaceFieldsInternal] (";
    for (const Case &c : {
             Case{"<!--field=prodotti-->", "prodotti)Malformed \"field\" definition prodotti"},
             Case{"<!--field=.prezzo-->",
                  ".prezzo)Arogmento non specificato in <!--field dataset o fieldname mancanti in \".prezzo\""},
             Case{"<!--field=prodotti.colore#js-->",
                  "prodotti.colore#js)Field not found \"COLORE\" in dataset:\"prodotti\""},
             Case{"<!--field=prodotti.nome", ")Malformed \"field\" definition "},
             Case{"<!--field=x y.z-->", "x y.z)[TKvelWebEngine.CreateDataSet]Invalid dataset name \"x y\": only "
                                        "letters, digits and _ are allowed"},
         }) {
        engine_.reset();
        EXPECT_EQ(errorOf(c.tag), outer + c.message) << c.tag;
    }
    EXPECT_GE(logLinesWith("Malformed \"field\" definition prodotti"), 1u);
}

// The first failure is remembered. A second use of the name on the same engine fails with another
// text, and the open count stays at 1, so a page with many fields of a broken query does not ask
// for it again and again.
TEST_F(EngineTest, AQueryThatFailedOnceIsNotAskedForAgain) {
    const std::string first = errorOf("<!--field=manca.x-->");
    EXPECT_NE(first.find("[TKvelWebEngine.CreateDataSet]errore apertura query[manca][TqnDatasetEntity.SetActive] "
                         "Error on open query: Unknown entity: manca"),
              std::string::npos)
        << first;
    EXPECT_EQ(logLinesWith("[### ERRORE ###] [TKvelWebEngine.CreateDataSet] (name:manca) "), 1u);
    const std::string second = errorOf("<!--field=manca.x-->");
    EXPECT_NE(second.find("[TKvelWebEngine.CreateDataSet]query not specified for dataset: manca"), std::string::npos)
        << second;
    EXPECT_EQ(queries.opensOf("manca"), 1u);
}

TEST_F(EngineTest, AValueThatHoldsALaterTagIsReplacedWithIt) {
    queries.add("html", {{{"a", TFieldType::ftWideString, 100}, {"b", TFieldType::ftWideString, 100}},
                         {{std::string("<!--field=filtri.cat-->"), std::string("<i><!--field=prodotti.x-->")}}});
    // The first value brings in a copy of the second tag, which the second tag then replaces;
    // the tag brought in by the third value is not one of the page's and stays (and is logged).
    EXPECT_EQ(expand("<!--field=html.a--> <!--field=filtri.cat--> <!--field=html.b-->"),
              "bio bio <i><!--field=prodotti.x-->");
    EXPECT_EQ(logLinesWith("Dataset o field non trovato : prodotti.x"), 2u);
}

TEST_F(EngineTest, AValueCompletingAnOpeningInThePageIsReplacedByALaterTag) {
    queries.add("part", {{{"a", TFieldType::ftWideString, 100}}, {{std::string("eld=filtri.cat")}}});
    // The value of part.a turns the broken opening into a complete filtri.cat tag. That tag is not
    // on the list of tags found in the page, but replacing the later filtri.cat tag changes every
    // equal piece of text, so both places show bio.
    EXPECT_EQ(expand("<!--fi<!--field=part.a-->--> <!--field=filtri.cat-->"), "bio bio");
}

TEST_F(EngineTest, LeftoverTagsAreLoggedTwicePerPage) {
    // With only filtri in the catalogue, the loop over zz is never expanded and is still there for
    // both checks for leftover tags, one before and one after the constants are filled in.
    queries.order = {"filtri"};
    session.User_Name = "<!--field=a.b-->";
    expand("<!--sessione=user_name--> <!--loop=zz&templateHTML=\"x\"-->");
    // The field tag only arrives with the constants, after the fields step: logged once.
    EXPECT_EQ(logLinesWith("[" + page + "] Dataset o field non trovato : a.b"), 1u);
    EXPECT_EQ(logLinesWith("[" + page + "] Template non trovato : zz&templateHTML=\"x\""), 2u);
}

// ---- Loops ------------------------------------------------------------------------------

TEST_F(EngineTest, InlineLoopRepeatsItsTemplatePerRow) {
    // The row template is written with double braces because a real tag inside it would bring its
    // own closing mark and end the loop tag too early. The braces become tags when a row is
    // expanded.
    EXPECT_EQ(expand("<ul><!--loop=prodotti&templateHTML=\"<li>{{#field=prodotti.nome#}}</li>\"--></ul>"),
              "<ul><li>Tè</li><li>Caffè</li></ul>");
}

TEST_F(EngineTest, EmptyLoopsVanishOrShowTheirEmptyTemplateOnce) {
    write("vuoto.html", "nessuna <!--param=q-->");
    EXPECT_EQ(expand("[<!--loop=offerte&templateHTML=\"x\"-->]"), "[]");
    // The file for the empty case is expanded like a page, so its param tag gives abc.
    EXPECT_EQ(expand("[<!--loop=offerte&templateHTML=\"x\"&emptyTemplate=vuoto.html-->]"), "[nessuna abc]");
}

TEST_F(EngineTest, RowTemplateFilesResolveAgainstThePageFolder) {
    // The include in riga.html is looked up in parts, the folder of the row file, not in that of
    // the page.
    write("parts/riga.html", "<b><!--field=prodotti.nome--></b><!--include=sub.html-->\r\n");
    write("parts/sub.html", "+");
    // Each row ends in two line breaks: one is added after sub.html, which has none of its own,
    // and the other is the CR LF at the end of riga.html, written as a single LF.
    EXPECT_EQ(expand("<!--loop=prodotti&template=parts/riga.html-->"), "<b>Tè</b>+\n\n<b>Caffè</b>+\n\n");
}

TEST_F(EngineTest, AMissingRowTemplateWritesAConsoleScriptPerRow) {
    // The editors' snippet writes the option as a quoted placeholder; the path goes into the
    // script as the tag spells it.
    const std::string out = expand("<!--loop=prodotti&template=\"nope.html\"-->");
    const std::string script = "<script>console.log(\"##### quenloxStoreServer LOOP ERROR, TEMPLATE FILE NOT FOUND "
                               "--> " +
                               site + "/\"nope.html\"\")</script>";
    EXPECT_EQ(out, script + script);
}

// Both loops walk the same cached table, which the first leaves at its end. The second has to go
// back to the first row or it would print nothing.
TEST_F(EngineTest, TwoLoopsOverOneQueryBothStartFromTheFirstRow) {
    EXPECT_EQ(expand("<!--loop=prodotti&templateHTML=\"{{#field=prodotti.nome#}}\"-->|"
                     "<!--loop=prodotti&templateHTML=\"[{{#field=prodotti.nome#}}]\"-->"),
              "TèCaffè|[Tè][Caffè]");
}

TEST_F(EngineTest, InlineParametersReopenTheQueryWithTheirOwnList) {
    // The field reference is resolved before the query is sent, so categoria becomes bio. The
    // empty a is left out, and q=mine takes the place of the request's q=abc. The session id is
    // still sent along.
    expand("<!--field=filtri.cat--><!--loop=prodotti&templateHTML=\"x\"?categoria=@filtri.cat&a=&q=mine-->");
    ASSERT_EQ(queries.opensOf("prodotti"), 2u);
    const auto &reopen = queries.opened.back();
    EXPECT_EQ(reopen.name, "prodotti");
    EXPECT_EQ(reopen.params, (TStringList{"categoria=bio", "q=mine", "session_uid=s1"}));
}

TEST_F(EngineTest, CatalogueIsAskedForMoreRowsAndItsNamesIgnoreCase) {
    queries.order = {"PRODOTTI"};
    EXPECT_EQ(expand("<!--loop=prodotti&templateHTML=\"{{#field=prodotti.nome#}}\"-->"), "TèCaffè");
    // The flag proves that the catalogue query was opened at all; without it the loop below would
    // pass even if that name never came up.
    bool catalogue = false;
    for (const auto &o : queries.opened)
        if (o.name == "q_named_q") {
            catalogue = true;
            EXPECT_EQ(o.maxRecords, 5000);
        }
    EXPECT_TRUE(catalogue);
}

TEST_F(EngineTest, LoopsOverQueriesNotInTheCatalogueStay) {
    // prodotti can be opened, as other tests show, but a loop is expanded only when the catalogue
    // lists its query. Otherwise the tag stays as written and no error is raised.
    queries.order = {"filtri"};
    EXPECT_EQ(expand("<!--loop=prodotti&templateHTML=\"x\"-->"), "<!--loop=prodotti&templateHTML=\"x\"-->");
}

TEST_F(EngineTest, LoopErrorsCarryTheThreeLoopPrefixes) {
    const std::string err = errorOf("<!--loop=prodotti&templateHTML=\"{{#field=prodotti#}}\"-->");
    // The row fails deepest, and the text passes through the loop levels numbered 1, 2 and 3 on
    // its way out, so 3 comes first. The last file name is empty because an inline template does
    // not come from a file.
    const std::string start = "[TKvelWebEngine.replaceFields] replaceFields (in filename:" + page +
                              ")[TKvelWebEngine.replaceFields] (3)loop[prodotti][TKvelWebEngine.replaceFields] "
                              "(2)loop[prodotti][TKvelWebEngine.replaceFields] (1)loop[prodotti] "
                              "[TKvelWebEngine.replaceFields] replaceFields (in filename:)";
    EXPECT_EQ(err.substr(0, start.size()), start) << err;
    EXPECT_TRUE(err.ends_with("Malformed \"field\" definition prodotti")) << err;
}

TEST_F(EngineTest, AnUnclosedLoopTagFails) {
    // An unclosed loop ends the page with an error, whereas an unclosed param or include tag is
    // left standing in the text.
    const std::string err = errorOf("<!--loop=prodotti&templateHTML=\"x\"");
    EXPECT_TRUE(err.ends_with("[TKvelWebEngine.ReplaceLoopDataSet] --> loop tag not closed: prodotti")) << err;
}

TEST_F(EngineTest, AnAccessMarkerInARowFailsWrapped) {
    session.LoggedIn = false;
    // A row is expanded as a page of its own after its braces have become tags, so here the marker
    // is checked and refuses the session. The text arrives behind the loop prefixes instead of
    // alone, as it does for a marker in the page itself.
    const std::string err = errorOf("<!--loop=prodotti&templateHTML=\"{{#@@ONLY_REGISTERED_USER#}}\"-->");
    EXPECT_TRUE(err.ends_with("(1)loop[prodotti] Non autorizzato")) << err;
}

TEST_F(EngineTest, ARowThatLoopsOverItselfEndsWithTheNestingError) {
    // Each row opens the same file again, so only the depth limit ends the recursion. The message
    // names the file that was about to be expanded.
    write("riga.html", "<!--loop=prodotti&template=riga.html-->");
    const std::string err = errorOf("<!--loop=prodotti&template=riga.html-->");
    EXPECT_NE(err.find("nested more than 32 levels deep at: " + site + "/riga.html"), std::string::npos) << err;
}

TEST_F(EngineTest, ARowReopeningTheQueryItWalksDoesNotDisturbTheWalk) {
    // The inner loop prints one dash for each of its two rows. The name in the second outer row is
    // read from the reopened table, which the inner loop left on its last row, Caffè.
    write("riga.html", "[<!--field=prodotti.nome-->"
                       "<!--loop=prodotti&templateHTML=\"-\"?x=1-->]");
    // The inner loop replaces the cached table; the outer loop goes on over the one it holds,
    // while the row's field reads the cached one where the inner loop left it.
    EXPECT_EQ(expand("<!--loop=prodotti&template=riga.html-->"), "[Tè--]\n[Caffè--]\n");
}

TEST_F(EngineTest, ALoopTagBroughtBackByItsOwnRowsIsNotExpandedAgain) {
    // The user name is filled in while a row is expanded, after the loops of the page have been
    // collected. Expanding it again would give rrrr here in place of the two tags.
    session.User_Name = "<!--loop=prodotti&templateHTML=\"r\"-->";
    const std::string out = expand("<!--loop=prodotti&templateHTML=\"{{#sessione=user_name#}}\"-->");
    EXPECT_EQ(out, session.User_Name + session.User_Name);
}

// ---- Includes ---------------------------------------------------------------------------

TEST_F(EngineTest, IncludedFilesAreExpandedAgainstTheirOwnFolder) {
    // menu.html is found because the search starts in parts, where header.html lies. Each included
    // file ends in a line break even if it had none, hence the break before the closing h1 tag.
    write("parts/header.html", "<h1><!--include=menu.html--></h1>");
    // The three leading bytes are the UTF-8 byte order mark, which must not reach the page.
    write("parts/menu.html", "\xEF\xBB\xBFmenu <!--param=q-->");
    EXPECT_EQ(expand("<!--include=parts/header.html-->|<!--include=$parts/menu.html-->"),
              "<h1>menu abc\n</h1>\n|menu abc\n");
}

TEST_F(EngineTest, ChoiceAndConditionIncludes) {
    write("area.html", "area");
    write("login.html", "login");
    write("promo.html", "promo");
    queries.add("flags",
                {{{"uno", TFieldType::ftInteger, 0}, {"zero", TFieldType::ftInteger, 0}, {"f", TFieldType::ftFloat, 0}},
                 {{std::int64_t(1), std::int64_t(0), 1.0}}});
    struct Case {
        bool loggedIn;
        std::string tag, expected;
    };
    // With two files the condition picks the first for a nonzero integer and the second otherwise;
    // with one file the tag gives that file or nothing. The float 1.0 is turned into the text
    // 1.00, which is not an integer, so it counts as false and the failed conversion is logged.
    for (const Case &c : {
             Case{true, "<!--include=area.html,login.html&#sessione.loggedin-->", "area\n"},
             Case{false, "<!--include=area.html,login.html&#sessione.loggedin-->", "login\n"},
             Case{true, "<!--include=promo.html&flags.uno-->", "promo\n"},
             Case{true, "<!--include=promo.html&flags.zero-->", ""},
             Case{true, "<!--include=promo.html&flags.f-->", ""},
             Case{true, "<!--include=area.html,login.html&flags.f-->", "login\n"},
         }) {
        session.LoggedIn = c.loggedIn;
        engine_.reset();
        EXPECT_EQ(expand(c.tag), c.expected) << c.tag;
    }
    EXPECT_GE(logLinesWith("#### ERROR TESTO INCLUDE ################ -->flags.f   promo.html&flags.f  '1.00' is "
                           "not a valid integer value"),
              1u);
}

TEST_F(EngineTest, FileNamedByAField) {
    queries.add("pagine", {{{"file", TFieldType::ftWideString, 100}}, {{std::string("parts/p.html")}}});
    write("parts/p.html", "p");
    EXPECT_EQ(expand("<!--include=$#pagine.file-->"), "p\n");
}

TEST_F(EngineTest, AMissingIncludeStaysAndWritesThreeForcedLines) {
    // A file that cannot be found does not stop the page: the tag stays in the output. The three
    // log lines are written although debug mode is off, because they are forced.
    EXPECT_EQ(expand("a<!--include=nope.html-->b"), "a<!--include=nope.html-->b");
    EXPECT_EQ(logLinesWith("##INCLUDE ERROR, FILE NOT FOUND (0): " + site + "//nope.html"), 1u);
    EXPECT_EQ(logLinesWith("##INCLUDE ERROR, FILE NOT FOUND (1) current template path: mysite/custom_template/"), 1u);
    EXPECT_EQ(logLinesWith("##INCLUDE ERROR, FILE NOT FOUND (2)Settings.path_template_store : "), 1u);
}

// A file of the template folder beside "it": the page's own tags reach it, a field's value does
// not; nothing reaches past the template folder.
TEST_F(EngineTest, FilesOutsideTheirRootAreMissing) {
    // The file lies one folder above the pages. A tag written in the page may climb that far, but
    // the same path taken from a field's value may not, so evil.file leaves its tag standing.
    std::ofstream(folder / "secret.html") << "secret";
    write("parts/p.html", "p");
    queries.add("evil", {{{"file", TFieldType::ftWideString, 100}}, {{std::string("../secret.html")}}});
    for (const std::string tag : {"<!--include=../../etc/passwd-->", "<!--include=$#evil.file-->",
                                  "<!--include=parts/../../../etc/passwd-->"}) {
        engine_.reset();
        EXPECT_EQ(expand(tag), tag);
    }
    for (const std::string tag : {"<!--include=../secret.html-->", "<!--include=parts/../../secret.html-->"}) {
        engine_.reset();
        EXPECT_EQ(expand(tag), "secret\n") << tag;
    }
}

TEST_F(EngineTest, InlineTemplatesIncludeFromTheFileSystemRootWhichIsOutside) {
    // The file does exist beside the page, yet the inline template has no file name and so no
    // folder. The include is looked up as /riga.html, counts as missing and stays in the output.
    write("riga.html", "r");
    const std::string out = expand("<!--loop=filtri&templateHTML=\"{{#include=riga.html#}}\"-->");
    EXPECT_EQ(out, "<!--include=riga.html-->");
    EXPECT_EQ(logLinesWith("##INCLUDE ERROR, FILE NOT FOUND (0): /riga.html"), 1u);
}

TEST_F(EngineTest, APageIncludingItselfEndsWithTheNestingError) {
    write("index.html", "x<!--include=index.html-->");
    const std::string err = errorOf("<!--include=index.html-->");
    EXPECT_NE(err.find("nested more than 32 levels deep at: " + site + "/index.html"), std::string::npos) << err;
}

TEST_F(EngineTest, ThirtyTwoLevelsBelowThePageExpandAndTheThirtyThirdFails) {
    // d1 ... d32 below the page (level 0) all expand.
    for (int level = 1; level < 32; ++level)
        write("d" + std::to_string(level) + ".html",
              std::to_string(level) + "<!--include=d" + std::to_string(level + 1) + ".html-->");
    write("d32.html", "32");
    std::string all;
    for (int level = 1; level <= 32; ++level)
        all += std::to_string(level);
    std::string out = expand("<!--include=d1.html-->");
    // Each of the nested files adds a line break after its text; they are removed so that only the
    // order of the numbers is compared.
    std::erase(out, '\n');
    EXPECT_EQ(out, all);

    engine_.reset();
    write("d32.html", "32<!--include=d33.html-->");
    write("d33.html", "33");
    // An error from nested includes reaches the caller with the parseHtml prefix alone; the
    // replaceFields prefixes seen with fields and loops are not added.
    EXPECT_EQ(errorOf("<!--include=d1.html-->"),
              "[TKvelWebEngine.parseHtml] templates nested more than 32 levels deep at: " + site + "/d33.html");
}

TEST_F(EngineTest, IdenticalIncludesAreReplacedByTheFirstExpansion) {
    write("n.html", "<!--defaultParams=k=1--><!--param=k-->");
    EXPECT_EQ(expand("<!--include=n.html-->|<!--include=n.html-->"), "1\n|1\n");
}

TEST_F(EngineTest, UnclosedIncludeIsAMissingEmptyName) {
    // Without a closing mark the file name is read as empty, so the logged path stops after the
    // slashes although the page says x.html.
    EXPECT_EQ(expand("<!--include=x.html"), "<!--include=x.html");
    EXPECT_EQ(logLinesWith("##INCLUDE ERROR, FILE NOT FOUND (0): " + site + "//"), 1u);
}

TEST_F(EngineTest, AttachmentIncludesFetchTheirAddressAndInsertAnyAnswer) {
    std::vector<std::string> urls;
    engine().FetchAttachment = [&](const std::string &url) {
        urls.push_back(url);
        THTTPResponse r;
        // The status is deliberately a failure: the body is inserted all the same. Its param tag
        // is still filled in, but its include tag is not followed.
        r.StatusCode = 404;
        r.Content = "<p>terms <!--param=q--> <!--include=x.html--></p>";
        r.Headers.emplace("Content-Type", "text/html; charset=utf-8");
        return r;
    };
    EXPECT_EQ(expand("<!--include=@123-->"), "<p>terms abc <!--include=x.html--></p>");
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:1/downloadattachmentpub?cid=IT123&docId=123"}));
    // Only the media type is logged; the charset part of the header is cut off.
    EXPECT_EQ(logLinesWith("#### include remote attachmente [text/html] as content text [http://127.0.0.1:1/"), 1u);
}

TEST_F(EngineTest, AttachmentIdsThatAreNotIntegersAreLocalFiles) {
    write("abc", "local");
    // The function throws so that any attempt to fetch shows up as an error. Neither abc nor 12
    // with a condition behind it is an integer, so both are looked up as files, and only the first
    // is found.
    engine().FetchAttachment = [](const std::string &) -> THTTPResponse { throw Exception("no fetch expected"); };
    EXPECT_EQ(expand("<!--include=@abc-->|<!--include=@12&#sessione.loggedin-->"),
              "local\n|<!--include=@12&#sessione.loggedin-->");
}

TEST_F(EngineTest, AFailedAttachmentFetchEndsThePage) {
    // Unlike a missing file, a fetch that throws ends the page. The cause, here refused, is added
    // to the end of the fixed text and also logged.
    engine().FetchAttachment = [](const std::string &) -> THTTPResponse { throw Exception("refused"); };
    EXPECT_EQ(errorOf("<!--include=@7-->"),
              "<b>Il file specificato per i termini di utilizzo, cookie policy, policy privacy o condizioni generali "
              "di vendita non sono in un formato valido (HTML o TESTO)<b> refused");
    EXPECT_EQ(logLinesWith("Error on include attachment as text refused"), 1u);
}

TEST_F(EngineTest, IncludesComeBeforeTheFieldsOfThePage) {
    // The loop's template is empty, so the include gives only its final line break. Had the page's
    // field been read first, it would show Tè from the first row.
    write("inc.html", "<!--loop=prodotti&templateHTML=\"\"-->");
    // The loop inside the include leaves the table on its last row for the page's field.
    EXPECT_EQ(expand("<!--include=inc.html--><!--field=prodotti.nome-->"), "\nCaffè");
}

} // namespace
} // namespace qn::test

namespace qn::test {
namespace {

// ---- Texts of the rarer failures and of the log ------------------------------------------

TEST_F(EngineTest, ACatalogueQueryThatCannotBeOpenedNamesTheDatasetAndItsQuery) {
    // The catalogue lists manca but the query itself is unknown, so the loop gets as far as
    // opening it and fails there, instead of being left in the page like a loop over an unlisted
    // name.
    queries.order = {"manca"};
    const std::string err = errorOf("<!--loop=manca&templateHTML=\"x\"-->");
    EXPECT_NE(err.find("(3)loop[manca][TKvelWebEngine.replaceFields] (2)loop[manca]Errore sul dataset [manca] : "
                       "[TKvelWebEngine.CreateDataSet]errore apertura query[manca]"),
              std::string::npos)
        << err;
    EXPECT_TRUE(err.ends_with("Unknown entity: manca\n\r<BR>query:")) << err;
}

TEST_F(EngineTest, AnEmptyDatasetNameInAnInlineValueFails) {
    // Nothing stands between the @ and the dot, so the reference has a field name but no dataset
    // name.
    const std::string err = errorOf("<!--loop=prodotti&templateHTML=\"x\"?a=@.nome-->");
    EXPECT_TRUE(err.ends_with("(1)loop[prodotti] datasetname bianco ?!?! : ")) << err;
}

TEST_F(EngineTest, DirectCallsWithEmptyNames) {
    const auto messageOf = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        // Returned when nothing was thrown, so a call that wrongly succeeds shows up as a text
        // that does not match.
        return std::string("(no error)");
    };
    EXPECT_EQ(messageOf([&] { engine().OpenQu("", nullptr, true); }), "Query non specificata");
    EXPECT_EQ(messageOf([&] { engine().ReplaceLoopDataSet(page, "<!--loop=&x-->", ""); }),
              "[TKvelWebEngine.ReplaceLoopDataSet] --> datasetName is empty");
    EXPECT_EQ(messageOf([&] { engine().CreateDataSet("", "", nullptr, true); }), "datasetname bianco ?!?! : ");
    EXPECT_EQ(engine().current_custom_template_path(), "mysite/custom_template/");
    // The table is returned only when the text holds a field tag with this dataset name and a dot,
    // in any case. Both calls must give the same cached object, while the tag without a dot gives
    // null.
    EXPECT_EQ(engine().CreateDataSetIfNeed("<!--FIELD=Prodotti.x-->", "PRODOTTI", "", nullptr, true).get(),
              engine().CreateDataSet("prodotti", "", nullptr, true).get());
    EXPECT_EQ(engine().CreateDataSetIfNeed("<!--field=prodotti-->", "prodotti", "", nullptr, true), nullptr);
    EXPECT_EQ(engine().DestroyDSet(), 1);
}

TEST_F(EngineTest, AMissingEmptyTemplateWritesTheScriptOnce) {
    const std::string out = expand("<!--loop=offerte&templateHTML=\"x\"&emptyTemplate=manca.html-->");
    // The script is written once for the whole loop, since there are no rows to repeat it for; a
    // missing row template writes it per row.
    EXPECT_EQ(out, "<script>console.log(\"##### quenloxStoreServer LOOP ERROR, EMPTYTEMPLATE FILE NOT FOUND --> " +
                       site + "/manca.html\")</script>");
}

TEST_F(EngineTest, LogLinesCarryTimeAndAliasAndOnlyErrorsAndForcedOnesWithoutDebugMode) {
    const std::exception *none = nullptr;
    const Exception boom("boom");
    TKvelWebTools::writeLog("x", "", none, false);
    // A plain line with debug mode off leaves no trace, so log[0] below belongs to the call that
    // carries the exception.
    EXPECT_TRUE(log.empty());
    TKvelWebTools::writeLog("x", "", &boom, false);
    TKvelWebTools::writeLog("y", "alias", none, true);
    debug_mode = true;
    TKvelWebTools::writeLog("z", "", none, false);
    // The flag outlives the test, so it is reset before the ASSERT, which would leave the function
    // on failure.
    debug_mode = false;
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].starts_with("[")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" - ][### ERRORE ###] x boom")) << log[0];
    EXPECT_TRUE(log[1].ends_with(" - alias]y")) << log[1];
    EXPECT_TRUE(log[2].ends_with(" - ]z")) << log[2];
}

TEST_F(EngineTest, AMissingIncludeLogsWithTheSessionAlias) {
    // The session's alias differs from the mysite used elsewhere, which shows that the log line
    // takes its alias from the session first.
    session.WebAlias = "shop";
    expand("<!--include=nope.html-->");
    EXPECT_EQ(logLinesWith(" - shop]##INCLUDE ERROR, FILE NOT FOUND (0): "), 1u);
}

} // namespace
} // namespace qn::test
