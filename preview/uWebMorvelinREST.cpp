// The engine object, its pipeline, request parameters, system constants and the dataset cache.
#include "preview/uWebMorvelinREST.h"

#include <algorithm>
#include <filesystem>

#include "cloud/qnDatasetEntity.h"
#include "platform/text/Text.h"
#include "preview/EngineText.h"

namespace qn {

using namespace engine;

namespace {

// Counts one level of nesting for as long as an expansion runs.
class NestingLevel {
  public:
    explicit NestingLevel(int &depth) : depth_(depth) { ++depth_; }
    // Runs on return and on an exception alike, so a failed expansion leaves the counter as it
    // found it.
    ~NestingLevel() { --depth_; }
    // A copy would lower the counter a second time when it goes out of scope, so copying is ruled
    // out.
    NestingLevel(const NestingLevel &) = delete;
    NestingLevel &operator=(const NestingLevel &) = delete;

  private:
    int &depth_;
};

} // namespace

// The connection is wrapped in a source that the engine owns, and source_ points at it. The
// credential and the session are copied, so later changes to the caller's objects are not seen,
// while aParams stays the caller's own list.
TKvelWebEngine::TKvelWebEngine(TQnConnection *aConn, TStringList &aParams, const TCredential &Credential,
                               const TSession &aSessione, std::int64_t aFk)
    : conn(aConn), Params(aParams), Credentials(Credential), Sessione(aSessione), fk_custom_report(aFk),
      ownSource_(std::make_unique<TCloudQuerySource>(aConn)) {
    source_ = ownSource_.get();
    init();
}

// Here the source is borrowed: conn stays null, ownSource_ stays empty, and aSource must outlive
// the engine.
TKvelWebEngine::TKvelWebEngine(TNamedQuerySource &aSource, TStringList &aParams, const TCredential &Credential,
                               const TSession &aSessione, std::int64_t aFk)
    : Params(aParams), Credentials(Credential), Sessione(aSessione), fk_custom_report(aFk), source_(&aSource) {
    init();
}

void TKvelWebEngine::init() {
    // Params is a reference, so this writes into the caller's list and replaces a value the
    // request itself sent under that name. An empty session uid deletes the line instead.
    SetListValue(Params, "session_uid", Sessione.Session_UID);
    // Numbers show "." as decimal separator whatever locale the desktop set.
    numberFormat_ = FormatSettings();
    numberFormat_.DecimalSeparator = ".";
    numberFormat_.ThousandSeparator = ",";
    // A default that can be assigned over after construction. It gives up after 10 seconds without
    // a connection or 30 seconds without data, so one slow attachment cannot hold a page
    // indefinitely.
    FetchAttachment = [](const std::string &url) {
        THttpRequest request;
        request.Url = EncodeUrlQueryForWire(url);
        request.ConnectionTimeoutMs = 10000;
        request.ReadTimeoutMs = 30000;
        return THttpClient::Execute(request);
    };
}

// An exception leaving a destructor would end the program, so whatever closing the tables raises
// is dropped here.
TKvelWebEngine::~TKvelWebEngine() {
    try {
        DestroyDSet();
    } catch (...) {
    }
}

// ---- Pipeline ----------------------------------------------------------------------------

std::string TKvelWebEngine::parseHtml(const std::string &baseFileName, const std::string &htmlString,
                                      const std::string & /*artFilter*/) {
    // The page is level 0: an included file or row template at level MaxNesting still expands.
    if (depth_ > MaxNesting)
        throw Exception("[TKvelWebEngine.parseHtml] templates nested more than " + std::to_string(MaxNesting) +
                        " levels deep at: " + std::filesystem::path(baseFileName).lexically_normal().string());
    // Taken after the check, so a refused level is never counted. The page enters with depth_ 0
    // and the 32nd nested level with 32, which still passes; the 33rd finds 33 and raises.
    NestingLevel level(depth_);

    // The given text is read as it is until a step changes it. A step with nothing to do is
    // skipped without a copy of the page: what the steps may find is known from one pass, made
    // again after a step that changed the text.
    std::string text;
    const std::string *current = &htmlString;
    // Copies the page into text on first use and returns that same buffer afterwards. Steps that
    // edit in place go through it, because htmlString belongs to the caller.
    const auto owned = [&]() -> std::string & {
        if (current != &text) {
            text = *current;
            current = &text;
        }
        return text;
    };
    // For steps that return a new string. The argument is complete before text is overwritten, so
    // a step may read *current even when that is text itself.
    const auto set = [&](std::string next) {
        text = std::move(next);
        current = &text;
    };
    unsigned kinds = TagKinds(htmlString);
    // The access check comes first, so a refused page stops before its defaults reach Params or a
    // table is opened for it.
    if (kinds & HasAccessMarker) {
        if (!autorized(baseFileName, owned()))
            throw ENotAuthorized();
        kinds = TagKinds(text);
    }
    // Tags may also be written as [[#...#]]. They become ordinary comment tags before the steps
    // below look for them, and the kinds are counted again because the rewrite can reveal tags
    // that the first pass did not see.
    if (Contains(*current, "[[#") || Contains(*current, "#]]")) {
        ReplaceAllInPlace(owned(), "[[#", "<!--");
        ReplaceAllInPlace(text, "#]]", "-->");
        kinds = TagKinds(text);
    }
    // Defaults go into Params before includes and parameters are expanded, so both steps already
    // find them there.
    if (kinds & HasDefaultParams) {
        set(setDefaultParameters(*current));
        kinds = TagKinds(text);
    }
    if (kinds & HasInclude) {
        set(replaceIncludes(baseFileName, *current));
        kinds = TagKinds(text);
    }
    if (kinds & HasParam) {
        set(ReplaceParams(*current));
        kinds = TagKinds(text);
    }
    set(replaceFields(baseFileName, current == &text ? std::move(text) : htmlString, kinds));
    // replaceFields received kinds by reference and left in it what its result holds, so no new
    // pass is needed. Constants come after fields, which means a constant tag brought in by a
    // field's value is replaced too.
    if (kinds & (HasMain | HasSessione)) {
        ReplaceSystemConstants(text);
        kinds = TagKinds(text);
    }
    // Field and loop tags still present at this point matched no dataset or template. They are
    // only logged; the text is returned with them in it.
    if (kinds & (HasField | HasLoop))
        LogTagOrfani(baseFileName, text);
    return text;
}

bool TKvelWebEngine::autorized(const std::string & /*fileName*/, std::string &htmlString) {
    if (!Contains(htmlString, AccessMarker))
        return true;
    // The marker is cut out whatever the answer, so it does not show in a page that is let
    // through. Text without the marker needs no login.
    ReplaceAllInPlace(htmlString, AccessMarker, "");
    return Sessione.LoggedIn;
}

// Reads name=value pairs separated by "&" from the first default block and adds those the request
// lacks. With "a=1&b=2" and a request carrying b=7, a becomes 1 and b stays 7. A text without a
// closed block comes back unchanged.
std::string TKvelWebEngine::setDefaultParameters(const std::string &htmlString) {
    const std::size_t start = Find(htmlString, DefaultParamsOpen);
    if (start == std::string::npos)
        return htmlString;
    const std::size_t from = start + DefaultParamsOpen.size();
    const std::size_t end = Find(htmlString, TagClose, from);
    if (end == std::string::npos)
        return htmlString;
    const std::string paramText = htmlString.substr(from, end - from);
    for (const std::string &piece : engine::Split(paramText, '&')) {
        const auto parts = engine::Split(piece, '=');
        // A piece that does not split into exactly a name and a value is skipped, so "x=a=b" sets
        // nothing.
        if (parts.size() != 2)
            continue;
        if (ParamIndexOfName(Params, parts[0]) < 0)
            SetListValue(Params, parts[0], parts[1]);
    }
    std::string text = htmlString;
    // Copies of the block with the same text go as well; a block with other text stays and its
    // values are not read.
    ReplaceAllInPlace(text, std::string(DefaultParamsOpen) + paramText + std::string(TagClose), "");
    return text;
}

std::string TKvelWebEngine::ReplaceParams(const std::string &HtmlDoc) {
    if (!Contains(HtmlDoc, ParamOpen))
        return HtmlDoc;
    std::string text = HtmlDoc;
    // Lines are applied in list order. When a name occurs twice the first line takes the tags, and
    // a value holding the tag of a later parameter has that tag expanded in its turn.
    for (const std::string &line : Params)
        ReplaceAllInPlace(text, std::string(ParamOpen) + ParamLineName(line) + std::string(TagClose),
                          ParamLineValue(line));
    // Tags of parameters the request does not carry expand to nothing: each time the first tag
    // left is cut out, up to its first "-->". Cutting one out can join the text around it into a
    // new tag; the text before a cut holds no whole opening, so a new one starts in its last
    // characters. The kept text is built as the cuts go.
    const std::size_t reach = ParamOpen.size() - 1;
    std::string kept;
    std::size_t pos = 0; // what of `text` is not yet kept
    for (;;) {
        // An opening across the edge of what is kept and what follows.
        const std::size_t tail = std::min(reach, kept.size());
        // The edge joins at most reach characters from each side. Neither side alone can hold a
        // whole opening, so a match here must cross the cut.
        std::string edge = kept.substr(kept.size() - tail);
        edge.append(text, pos, reach);
        const std::size_t across = Find(edge, ParamOpen);
        const bool straddles = across != std::string::npos && across < tail;
        std::size_t start; // where the tag's opening ends in `text`
        std::size_t open = pos;
        if (straddles) {
            // Skips only the part of the opening that lies in text. For an opening of 10
            // characters with a tail of 9 and a match at 6, 3 characters are in kept and 7 in
            // text, so start is pos + 7.
            start = pos + (ParamOpen.size() - (tail - across));
        } else {
            open = Find(text, ParamOpen, pos);
            if (open == std::string::npos)
                break;
            start = open + ParamOpen.size();
        }
        const std::size_t end = Find(text, TagClose, start);
        // An unclosed tag leaves the rest of the text as it is.
        if (end == std::string::npos)
            break;
        if (straddles)
            kept.resize(kept.size() - (tail - across));
        else
            kept.append(text, pos, open - pos);
        pos = end + TagClose.size();
    }
    // Nothing was cut, so text is returned without building a second copy.
    if (pos == 0)
        return text;
    kept.append(text, pos, std::string::npos);
    return kept;
}

void TKvelWebEngine::ReplaceSystemConstants(std::string &text) {
    if (!Contains(text, "<!--main=") && !Contains(text, "<!--sessione="))
        return;
    // The alias comes from the session, then from the credential, and last from the company id, so
    // the tag is empty only when all three are.
    std::string alias = Sessione.WebAlias;
    if (alias.empty())
        alias = Credentials.webAlias;
    if (alias.empty())
        alias = Credentials.companyID;
    ReplaceAllInPlace(text, "<!--main=company_id-->", Credentials.companyID);
    ReplaceAllInPlace(text, "<!--main=id_logo-->", std::to_string(Credentials.IdLogo));
    ReplaceAllInPlace(text, "<!--main=web_alias-->", engine::LocaleLower(alias));
    ReplaceAllInPlace(text, "<!--main=att_url-->", Credentials.attachment_url);
    ReplaceAllInPlace(text, "<!--sessione=user_id-->", std::to_string(Sessione.User_Id));
    ReplaceAllInPlace(text, "<!--sessione=user_level-->", std::to_string(Sessione.UserLevel));
    ReplaceAllInPlace(text, "<!--sessione=user_name-->", Sessione.User_Name);
    ReplaceAllInPlace(text, "<!--sessione=last_order_fe-->", Sessione.Last_doc_nr_fe);
    ReplaceAllInPlace(text, "<!--sessione=last_order_iddoc-->", Sessione.Last_iddoc);
    ReplaceAllInPlace(text, "<!--sessione=uid-->", Sessione.Session_UID);
    ReplaceAllInPlace(text, "<!--sessione=current_language-->", Sessione.current_Lang);
    ReplaceAllInPlace(text, "<!--sessione=last_pp_payed_order_id-->", Sessione.LastPP_PayedOrder);
    // The lookup goes through the named query source, so it is made only when the page holds the
    // tag.
    if (Contains(text, "<!--main=paypal-client-id-->"))
        ReplaceAllInPlace(text, "<!--main=paypal-client-id-->", getPaypalClientID(nullptr));
    if (Contains(text, "<!--main=google-site-verification-->"))
        ReplaceAllInPlace(text, "<!--main=google-site-verification-->", getGoogleSiteVerification(nullptr));
    if (Contains(text, "<!--main=social_sso_enabled-->"))
        ReplaceAllInPlace(text, "<!--main=social_sso_enabled-->", Credentials.Social_SSO_Enabled ? "1" : "0");
    ReplaceAllInPlace(text, "<!--sessione=loggedin-->", Sessione.LoggedIn ? "1" : "0");
}

void TKvelWebEngine::LogTagOrfani(const std::string &docFile, const std::string &htmlString) {
    auto scan = [&](std::string_view open, const std::string &what) {
        std::size_t pos = Find(htmlString, open);
        while (pos != std::string::npos) {
            const std::size_t from = pos + open.size();
            const std::size_t end = Find(htmlString, TagClose, from);
            std::string tag;
            std::size_t next = from;
            if (end != std::string::npos) {
                tag = htmlString.substr(from, end - from);
                // Scanning goes on from the closing mark. For an unclosed tag it goes on just
                // after the opening, since starting at the opening again would find the same tag
                // forever.
                next = end;
            }
            TKvelWebTools::writeLog("[" + docFile + "] " + what + tag, "", nullptr, true);
            pos = Find(htmlString, open, next);
        }
    };
    scan(FieldOpen, "Dataset o field non trovato : ");
    scan(LoopOpen, "Template non trovato : ");
}

// ---- Dataset cache -----------------------------------------------------------------------

std::shared_ptr<TDataSet> TKvelWebEngine::CreateDataSet(const std::string &DataSetName, const std::string &query,
                                                        const TStringList *customParams, bool AutoOpen,
                                                        TNamedQuerySource *CustomConn) {
    if (DataSetName.empty())
        throw Exception("datasetname bianco ?!?! : " + DataSetName + query);
    // Entries are matched by lower-case name, so "Orders" and "ORDERS" share one table.
    const std::string key = engine::LocaleLower(DataSetName);
    try {
        auto it =
            std::find_if(TSDataSets.begin(), TSDataSets.end(), [&](const TCacheEntry &e) { return e.key == key; });
        if (it == TSDataSets.end()) {
            // The entry is stored before its table opens. If opening raises, the entry stays with
            // no table, and the next request for the name takes the branch below, which needs a
            // query text. The query argument is not used on this first open.
            TSDataSets.push_back({key, DataSetName, nullptr});
            std::shared_ptr<TDataSet> table = OpenQu(DataSetName, customParams, AutoOpen, CustomConn);
            // The cache may have grown while the table opened; find the entry again.
            for (TCacheEntry &e : TSDataSets)
                if (e.key == key) {
                    e.table = table;
                    break;
                }
            return table;
        }
        if (!it->table) {
            std::string q = query;
            if (q.empty())
                q = TKvelWebTools::getDatasetquery(CustomConn, DataSetName, fk_custom_report);
            if (q.empty())
                throw Exception("query not specified for dataset: " + DataSetName);
            std::shared_ptr<TDataSet> table = OpenQu(q, customParams, AutoOpen, CustomConn);
            it->table = table;
            it->name = q;
            return table;
        }
        // Without own parameters, or when the table is not active, the cached table is handed back
        // as it stands, including its current row.
        if (customParams && it->table->Active()) {
            // A loop with its own parameters reads the query again with them. A loop still
            // walking the old table keeps it alive through its own reference.
            const std::string name = it->name;
            it->table.reset();
            std::shared_ptr<TDataSet> table = OpenQu(name, customParams, true, nullptr);
            it->table = table;
            return table;
        }
        return it->table;
    } catch (const std::exception &e) {
        TKvelWebTools::writeLog("[TKvelWebEngine.CreateDataSet] (name:" + DataSetName + ")", "", &e, false);
        throw Exception(std::string("[TKvelWebEngine.CreateDataSet]") + e.what());
    }
}

std::unique_ptr<TDataSet> TKvelWebEngine::OpenQu(const std::string &QuName, const TStringList *customParams,
                                                 bool AutoOpen, TNamedQuerySource *customConn) {
    if (QuName.empty())
        throw Exception("Query non specificata");
    if (!IsValidDatasetName(QuName))
        throw Exception("Invalid dataset name \"" + QuName + "\": only letters, digits and _ are allowed");
    // The catalogue of named queries may return 5000 rows; other names get the default of 10.
    const std::int64_t maxRecords =
        SameText(QuName, CatalogueName) ? CatalogueMaxRecords : TKvelWebTools::DefaultMaxRecords;
    // Custom parameters take the place of the request's list and are not merged with it, so a
    // caller must pass every value the query needs.
    return TKvelWebTools::OpenQu(source(customConn), QuName, customParams ? customParams : &Params, AutoOpen, "it",
                                 "0.00", maxRecords);
}

std::shared_ptr<TDataSet> TKvelWebEngine::CreateDataSetIfNeed(const std::string &HtmlDoc,
                                                              const std::string &DataSetName, const std::string &query,
                                                              const TStringList *customParams, bool AutoOpen) {
    try {
        const std::string name = LocaleLower(DataSetName);
        // The "." and "&" after the name keep a dataset called "ord" from matching tags of
        // "orders". A null result means the text does not use the dataset, not that opening
        // failed.
        if (FindIgnoringCase(HtmlDoc, std::string(FieldOpen) + name + ".") == std::string::npos &&
            FindIgnoringCase(HtmlDoc, std::string(LoopOpen) + name + "&") == std::string::npos)
            return nullptr;
    } catch (const std::exception &e) {
        throw Exception("Errore sul dataset [" + DataSetName + "] : " + e.what() + "\n\r<BR>query:" + query);
    }
    return openUsedDataSet(DataSetName, query, customParams, AutoOpen);
}

std::shared_ptr<TDataSet> TKvelWebEngine::openUsedDataSet(const std::string &DataSetName, const std::string &query,
                                                          const TStringList *customParams, bool AutoOpen) {
    try {
        return CreateDataSet(DataSetName, query, customParams, AutoOpen, nullptr);
    } catch (const std::exception &e) {
        throw Exception("Errore sul dataset [" + DataSetName + "] : " + e.what() + "\n\r<BR>query:" + query);
    }
}

int TKvelWebEngine::DestroyDSet() {
    int count = 0;
    while (!TSDataSets.empty()) {
        try {
            // Tables are closed even if another holder still has a reference to them. A failing
            // close is ignored so that the entry is still removed and the loop ends.
            if (TSDataSets.back().table && TSDataSets.back().table->Active())
                TSDataSets.back().table->Close();
        } catch (...) {
        }
        TSDataSets.pop_back();
        ++count;
    }
    return count;
}

std::string TKvelWebEngine::getPaypalClientID(TNamedQuerySource * /*myconn*/) {
    return TKvelWebTools::quReadFirstField(source_, "select valore from impostazioni where costante = 'PP_USER'",
                                           false);
}

std::string TKvelWebEngine::getGoogleSiteVerification(TNamedQuerySource *myconn) {
    return TKvelWebTools::quReadFirstField(
        myconn ? myconn : source_, "select valore from impostazioni where costante = 'GOOGLE-SITE-VERIFICATION'",
        false);
}

std::string TKvelWebEngine::current_custom_template_path() const {
    const std::string sep(1, std::filesystem::path::preferred_separator);
    // No separator is added after path_custom_store, so that setting must end with one.
    return Settings.path_custom_store + engine::LocaleLower(Credentials.webAlias) + sep + "custom_template" + sep;
}

std::string TKvelWebEngine::TemplateRoot() const { return Credentials.baseTemplateFolder + "/it/"; }

std::string TKvelWebEngine::TemplateFolderRoot() const {
    // An empty folder would make the root of the file system the template's folder.
    if (Credentials.baseTemplateFolder.find_first_not_of('/') == std::string::npos)
        return TemplateRoot();
    return Credentials.baseTemplateFolder + "/";
}

std::string TKvelWebEngine::fieldText(const TField &field) const {
    if (field.IsNull())
        return {};
    // Date fields are left out because their display format is not a number pattern. For numbers,
    // 1234.5 with "0.00" gives "1234.50" in any locale.
    if (!field.DisplayFormat().empty() && !IsDateTimeFieldType(field.DataType()))
        return FormatFloat(field.DisplayFormat(), field.AsFloat(), numberFormat_);
    return field.DisplayText();
}

} // namespace qn
