#pragma once
// The template engine of the preview and the tools it opens its tables and writes its log with.
// One engine expands the pages of one request: it reads named cloud queries once each into its
// cache, takes the request's parameter list, the preview credential and the session, and
// re-enters its own pipeline for every included file and loop row.

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/uProviderHTTP.h"
#include "core/uWebMorvelinTypes.h"
#include "platform/files/ConfinedFile.h"
#include "platform/data/DataSet.h"
#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"
#include "platform/net/HttpClient.h"

namespace qn {

class TQnConnection;

// ---- Request parameter lists -------------------------------------------------------------
// Ordered "name=value" lines; a line's name is the text before its first "=", and look-ups
// ignore the case of ASCII letters. Setting a value goes through SetListValue of the entity
// table (replace the first line of that name, append, or delete it for an empty value).

// Position of the first line named `name`, or -1. Lines without "=" have no name.
int ParamIndexOfName(const TStringList &list, std::string_view name);
// The value of the first line named `name`; empty when there is none.
std::string ParamValue(const TStringList &list, std::string_view name);
// The name and the value of one line.
std::string ParamLineName(const std::string &line);
std::string ParamLineValue(const std::string &line);

// Names of named queries are sent to the cloud as entity names: nothing but letters, digits and
// "_" may reach it, so that page text can never carry a statement.
bool IsValidDatasetName(std::string_view name);

// ---- Where tables come from --------------------------------------------------------------

// Opens named queries as tables. The cloud's entity table in the program; tables in memory in
// tests.
class TNamedQuerySource {
  public:
    virtual ~TNamedQuerySource() = default;
    // A new open table of the named query `name`, asked for with `params` as its custom
    // parameters and at most `maxRecords` rows. Raises when it cannot be opened.
    virtual std::unique_ptr<TDataSet> OpenTable(const std::string &name, const TStringList &params,
                                                std::int64_t maxRecords) = 0;
};

// Named queries read through the cloud entity table ("jdataset") of a borrowed connection.
class TCloudQuerySource : public TNamedQuerySource {
  public:
    explicit TCloudQuerySource(TQnConnection *conn) : conn_(conn) {}
    std::unique_ptr<TDataSet> OpenTable(const std::string &name, const TStringList &params,
                                        std::int64_t maxRecords) override;
    TQnConnection *Connection() const { return conn_; }

  private:
    TQnConnection *conn_;
};

// ---- Tools -------------------------------------------------------------------------------

// When on, every engine log line is written; when off, only error lines and forced lines.
inline std::atomic<bool> debug_mode{false};

class TKvelWebTools {
  public:
    // The number of rows a named query asks the cloud for.
    static constexpr std::int64_t DefaultMaxRecords = 10;

    // A new open table of the named query `Qu`, with a copy of `Params` (none: no lines) as its
    // custom parameters. Fields of the float, currency, BCD and extended kinds get
    // `NumericDisplayFormat`; plain string fields wider than 40 report a display width of 40.
    // A failure is logged (debug mode only) and raised as "errore apertura query[" + Qu + "]"
    // followed by its message. `AutoOpen` and `LocaleSettings` play no part.
    static std::unique_ptr<TDataSet> OpenQu(TNamedQuerySource &FDConn, const std::string &Qu, const TStringList *Params,
                                            bool AutoOpen, const std::string &LocaleSettings,
                                            const std::string &NumericDisplayFormat,
                                            std::int64_t maxRecords = DefaultMaxRecords);
    static std::unique_ptr<TDataSet> OpenQu(TQnConnection *FDConn, const std::string &Qu, const TStringList *Params,
                                            bool AutoOpen, const std::string &LocaleSettings,
                                            const std::string &NumericDisplayFormat);

    // "[" + local date and time + " - " + webAlias + "]" + the message; with an error the message
    // is "[### ERRORE ###] " + messaggio + " " + the error's message and the line is always
    // written, otherwise only when forced or in debug mode.
    static void writeLog(const std::string &messaggio, const std::string &webAlias, const std::exception *e,
                         bool forcedWrite);
    static void flushlogNow();
    // Named statements are not kept in this program: no text for any name.
    static std::string getDatasetquery(TNamedQuerySource *conn, const std::string &name, std::int64_t fk_custom_report);
    // Single-value statements are not run: always empty.
    static std::string quReadFirstField(TNamedQuerySource *conn, const std::string &statement, bool flag);

    // ---- Entry points of the preview server. Each creates and frees one engine per call and
    // only borrows the connection; the defaults the request lacks are added to `Params` and stay.

    // By the file name's lower-case extension; never fails. The result has no character set.
    static std::string getContentTypeByFileName(const std::string &FileName);
    static std::string parseHtml(const std::string &baseFileName, const std::string &htmlString,
                                 const TCredential &Credential, const std::string &artFilter, TQnConnection *conn,
                                 TStringList &Params, const TSession &Sessione, std::int64_t fk_custom_report);
    static std::string parseHtml(const std::string &baseFileName, const std::string &htmlString,
                                 const TCredential &Credential, const std::string &artFilter, TNamedQuerySource &source,
                                 TStringList &Params, const TSession &Sessione, std::int64_t fk_custom_report);
    // The rows of the named query "qu" (upper-cased) as ASCII-only JSON {"dataset":[...]}; empty
    // without a list. Raises when "qu" is missing or is not a plain name.
    static std::string getJSON(TQnConnection *conn, const TCredential &Credential, TStringList *Params,
                               const TSession &Sessione, std::int64_t fk_custom_report);
    static std::string getJSON(TNamedQuerySource &source, const TCredential &Credential, TStringList *Params,
                               const TSession &Sessione, std::int64_t fk_custom_report);
    // Statements are not run here: always false, nothing happens.
    static bool ExecQu(TQnConnection *conn, const std::string &statement, bool flag, const TStringList &Params);
    static TStringList QuReadFirstRecord(TQnConnection *conn, const std::string &statement, const TStringList &Params);
    // A new connection on the credential's account and service address, not connected.
    static std::unique_ptr<TQnConnection> CreaKvelConn(const TCredential &credential, bool flag);

    // User look-ups: a user that is not found, or whose level is above 1001, gives User_ID -1
    // and level 10000. Texts from the caller travel as parameters, never inside the statement.
    static TUserProperty getUserProperty(TNamedQuerySource &FDConn, const std::string &username,
                                         const std::string &password);
    static TUserProperty getUserProperty(TNamedQuerySource &FDConn, const std::string &user_uid);
    static TUserProperty getUserProperty(TNamedQuerySource &FDConn, std::int64_t user_id);
    // Users and sessions are not kept by the preview: these answer empty and change nothing.
    static TUserProperty ActivateUser(TQnConnection *conn, const std::string &text);
    static TNewUser newUser(TQnConnection *conn, const std::string &a, const std::string &b, const std::string &c,
                            const std::string &d, const std::string &e);
    static std::string ChangeUserPwd(TQnConnection *conn, const std::string &a, const std::string &b);
    static void loadSession(TQnConnection *conn, TSession &session);
    static void updateSession(TQnConnection *conn, TSession &session);
    static void deleteSession(TQnConnection *conn, TSession &session);
    static void deleteSessionBySid(const std::string &sid, TQnConnection *conn);

    // Where every line of the engine and its tools goes: the process log unless a test or a
    // window sets another writer (an empty one restores the process log). Called from the
    // preview's connection threads, so a writer must take lines from several threads.
    using TLogWriter = std::function<void(const std::string &line)>;
    static void SetLogWriter(TLogWriter writer);
    // A line as it is, without the engine's prefix.
    static void writeProcessLog(const std::string &line);
};

// A reserved page asked for by a session that is not logged in; the text is "Non autorizzato".
class ENotAuthorized : public Exception {
  public:
    ENotAuthorized() : Exception("Non autorizzato") {}
};

// ---- The engine --------------------------------------------------------------------------

class TKvelWebEngine {
  public:
    // Included files and row templates nest at most this deep below the page; deeper fails the
    // expansion, naming the file that went too deep.
    static constexpr int MaxNesting = 32;
    // Rows asked of the catalogue of named queries (the row limit of the publish window's
    // tables): with the default 10, loops over the 11th query would never expand.
    static constexpr std::int64_t CatalogueMaxRecords = 5000;
    static constexpr const char *CatalogueName = "q_named_q";

    // Borrows `conn` and `Params` until destroyed; sets "session_uid" in `Params`.
    TKvelWebEngine(TQnConnection *conn, TStringList &Params, const TCredential &Credential, const TSession &Sessione,
                   std::int64_t fk_custom_report);
    TKvelWebEngine(TNamedQuerySource &source, TStringList &Params, const TCredential &Credential,
                   const TSession &Sessione, std::int64_t fk_custom_report);
    ~TKvelWebEngine();
    TKvelWebEngine(const TKvelWebEngine &) = delete;
    TKvelWebEngine &operator=(const TKvelWebEngine &) = delete;

    // The whole pipeline; raises ENotAuthorized for a reserved page and a session that is not
    // logged in, and the wrapped errors of the steps.
    std::string parseHtml(const std::string &baseFileName, const std::string &htmlString,
                          const std::string &artFilter = "");
    bool autorized(const std::string &fileName, std::string &htmlString);
    std::string setDefaultParameters(const std::string &htmlString);
    std::string ReplaceParams(const std::string &HtmlDoc);
    void ReplaceSystemConstants(std::string &text);
    void LogTagOrfani(const std::string &docFile, const std::string &htmlString);

    // The cached table of a named query, opened on first use.
    std::shared_ptr<TDataSet> CreateDataSet(const std::string &DataSetName, const std::string &query,
                                            const TStringList *customParams, bool AutoOpen,
                                            TNamedQuerySource *CustomConn = nullptr);
    std::unique_ptr<TDataSet> OpenQu(const std::string &QuName, const TStringList *customParams, bool AutoOpen,
                                     TNamedQuerySource *customConn = nullptr);
    // The table when the text uses the dataset in a field or loop tag, otherwise none.
    std::shared_ptr<TDataSet> CreateDataSetIfNeed(const std::string &HtmlDoc, const std::string &DataSetName,
                                                  const std::string &query, const TStringList *customParams,
                                                  bool AutoOpen);
    int DestroyDSet();
    std::string getPaypalClientID(TNamedQuerySource *myconn);
    std::string getGoogleSiteVerification(TNamedQuerySource *myconn);
    std::string current_custom_template_path() const;

    // Fields and loops.
    std::string replaceFields(const std::string &currentFileName, const std::string &htmlString);
    std::string replaceFieldsInternal(const std::string &htmlString);
    void getDataFieldByParam(const std::string &parametro, std::string &myStr);
    std::string ReplaceLoopDataSet(const std::string &baseFileName, const std::string &HtmlDoc,
                                   const std::string &DataSetName);

    // Includes.
    std::string replaceIncludes(const std::string &baseFileName, const std::string &htmlString);
    void includeFileContent(std::string &Result, const std::string &startStr, const std::string &endStr,
                            const std::string &parametro, std::string &myStr, const std::string &fileDaIncludere,
                            std::int64_t fk_custom_report);

    // Fetches a cloud attachment for an "@" include; a plain GET without credentials unless a
    // test sets another. Answers with an error status are answers, not failures.
    using TAttachmentFetcher = std::function<THTTPResponse(const std::string &url)>;
    TAttachmentFetcher FetchAttachment;

    // The folder every file named by data must lie in: the credential's template folder +
    // "/it/", the folder the preview serves.
    std::string TemplateRoot() const;
    // The folder that includes and row templates written in the pages may reach: the credential's
    // template folder, where shared parts sit beside the language folders. Without a template
    // folder it is TemplateRoot().
    std::string TemplateFolderRoot() const;

    TQnConnection *conn = nullptr;
    TStringList &Params;
    TCredential Credentials;
    TSettings Settings;
    TSession Sessione;
    std::int64_t fk_custom_report = 0;

  private:
    struct TCacheEntry {
        std::string key;  // the name in lower case
        std::string name; // the name the table was opened with
        std::shared_ptr<TDataSet> table;
    };

    void init();
    // ReplaceLoopDataSet on the text in place.
    // replaceFields on a text whose kinds of tags are known, telling those its result holds.
    std::string replaceFields(const std::string &currentFileName, std::string htmlString, unsigned &kinds);
    // With `replacedTags`: how many tags were replaced by text that leaves the names the other
    // tags use as they were, or -1 when the text must be read again to know them.
    void replaceLoopsIn(const std::string &baseFileName, std::string &text, const std::string &DataSetName,
                        int *replacedTags = nullptr);
    // The loop step for a dataset from `from` on, each tag in turn replacing every copy of its
    // text.
    void continueLoops(const std::string &folder, std::string &text, const std::string &name,
                       const std::string &DataSetName, std::size_t from);
    // The output of one loop tag: its rows, or its empty-result template.
    std::string expandLoopTag(const std::string &folder, const std::string &tagText, const std::string &DataSetName);
    // CreateDataSetIfNeed for a dataset the text is known to use.
    std::shared_ptr<TDataSet> openUsedDataSet(const std::string &DataSetName, const std::string &query,
                                              const TStringList *customParams, bool AutoOpen);
    TNamedQuerySource &source(TNamedQuerySource *custom) const { return custom ? *custom : *source_; }
    // The display text of a field, numbers with "." as decimal separator whatever the locale.
    std::string fieldText(const TField &field) const;
    // Who named a file the engine reads: the page's author, in a tag, or data (a field's value).
    enum class TNamedBy { Author, Data };
    // The text of a file the engine may read, or nothing when the confinement refuses it: to
    // TemplateFolderRoot() for a name the author wrote, the project file excepted, and to
    // TemplateRoot() for a name that came from data.
    bool readSiteFile(const std::string &path, std::string &text, bool asLines, TNamedBy namedBy) const;
    mutable std::unique_ptr<TConfinedRoot> siteRoot_;
    mutable std::unique_ptr<TConfinedRoot> folderRoot_;
    std::string fetchRemoteInclude(const std::string &address);
    // What one include tag is replaced by: the expanded file, the attachment's text, or nothing
    // when it is not wanted; none when its file is missing and the tag stays.
    std::optional<std::string> expandInclude(const std::string &folder, const std::string &spec);
    // The included file expanded by the pipeline; false, with the log lines of a missing file,
    // when it cannot be read.
    bool expandIncludedFile(const std::string &fileDaIncludere, std::string &myStr,
                            TNamedBy namedBy = TNamedBy::Author);

    std::unique_ptr<TNamedQuerySource> ownSource_;
    TNamedQuerySource *source_ = nullptr;
    std::vector<TCacheEntry> TSDataSets;
    int depth_ = 0;
    // Where the loops of each nesting level put their text together.
    std::deque<std::string> loopBuffers_;
    TFormatSettings numberFormat_;
};

} // namespace qn
