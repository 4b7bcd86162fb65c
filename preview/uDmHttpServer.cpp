/*
 * Answers the preview's HTTP requests with rendered pages, files, query results and attachments.
 * The server calls the module on its connection threads, and each call builds a Request with its
 * own copy of the settings, its session and its cloud connection. The request first checks the
 * host and the origin, then picks a handler by how the path ends. Handlers that need the cloud
 * connect on demand, fill the response record and drop the connection. Settings are copied in and
 * out under a lock, so a change reaches the next request but not a running one. The server must be
 * stopped before its bindings change and before the module goes.
 */
#include "preview/uDmHttpServer.h"

#include "cloud/qnConnection.h"
#include "core/kvelLog.h"
#include "data/kvelConnection.h"
#include "platform/files/ConfinedFile.h"
#include "platform/files/Digests.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "platform/html/HtmlDocument.h"
#include "platform/files/ProgramPath.h"
#include "platform/text/Text.h"
#include "preview/EngineText.h"
#include "preview/FileBody.h"
#include "preview/uWebMorvelinREST.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr char Sep = '/';
constexpr const char *Charset = "; charset=\"UTF-8\"";
constexpr const char *AttachmentNotFound = "Errore allegato non trovato";
constexpr const char *Forbidden = "Forbidden";
// An answer this short is an error page of the cloud, not an attachment.
constexpr std::uintmax_t MinAttachmentSize = 501;

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

enum class TCommand { Logout, SavePage, Login, Attachment, Quexec, GetJson, File };

// The first test that holds decides; each asks whether the document ends with the name.
TCommand commandOf(std::string_view document) {
    // The match is on the tail and is case-sensitive: "/it/getJson" and "my-getJson" both give
    // GetJson, while "getjson" falls through to File.
    static const std::pair<std::string_view, TCommand> names[] = {
        {"logout", TCommand::Logout}, {"save-page", TCommand::SavePage},
        {"login", TCommand::Login},   {"downloadattachmentpub", TCommand::Attachment},
        {"quexec", TCommand::Quexec}, {"getJson", TCommand::GetJson},
    };
    for (const auto &[name, command] : names)
        if (endsWith(document, name))
            return command;
    return TCommand::File;
}

// The text as lines each ending with a line feed, whatever line ends it had; a UTF-8 byte order
// mark is dropped.
std::string asLines(std::string_view bytes) { return ToLines(bytes); }

// The text of a file the confinement opened; one it refused reads as missing, one it could not
// open fails the request.
std::string readTextFile(const TConfinedFile &file, const std::string &name) {
    if (!file.IsOpen())
        throw EFileError("Cannot open file \"" + name + "\": " + std::strerror(file.Error()));
    std::string text = file.ReadAll();
    ToLinesInPlace(text);
    return text;
}

// Turns "a//b///c" into "a/b/c". Dot segments stay as they are; it is the confined open that
// judges where the path leads.
std::string collapseSeparators(std::string path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path)
        if (!(c == Sep && !out.empty() && out.back() == Sep))
            out += c;
    return out;
}

// What lies at the path itself, a link not followed.
fs::file_status entryAt(const std::string &path) {
    // The error code keeps this from throwing. A path with nothing at it gives the type not_found,
    // while a failed look-up gives none, so callers can tell absence from failure.
    std::error_code ec;
    return fs::symlink_status(path, ec);
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A decimal 64-bit number with an optional sign and nothing else.
bool parseInt64(const std::string &text, std::int64_t &value) {
    // With a sign, first is 1, so a lone "-" has the same size as first and is refused, as is the
    // empty text with first at 0. Past this test the text holds at least one digit.
    const size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == first || text.find_first_not_of("0123456789", first) != std::string::npos)
        return false;
    // from_chars accepts a leading minus but no plus, so a plus is stepped over and a minus is
    // left in: "+5" is read from "5", "-7" from "-7".
    const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(begin, end, value);
    // Digits beyond the 64-bit range give an error code here and leave value unchanged, so the
    // caller sees false and not a clipped number.
    return ec == std::errc() && stop == end;
}

std::string userCacheFolder() {
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // A relative XDG_CACHE_HOME is ignored, since it would make the cache depend on the working
    // directory. An unset or empty HOME leads on to the system's temporary folder.
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.cache";
    else
        base = fs::temp_directory_path().string();
    return base + Sep + settings::PreviewAttachmentCacheFolder;
}

// A quoted file name that cannot end the header or its quotes.
std::string dispositionName(const std::string &name) {
    std::string out;
    for (const char c : name) {
        // The cast matters where char is signed: without it the bytes of a UTF-8 name would be
        // negative, pass as below 0x20 and turn into underscores. A line break does become one, so
        // it cannot start a new header.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += '_';
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// The "boundary" parameter of a Content-Type value, unquoted.
std::string boundaryOf(const std::string &contentType) {
    // Starts at the first semicolon, so the media type itself is never taken for a parameter. A
    // value without parameters gives an empty boundary, which lastPartText refuses.
    size_t pos = contentType.find(';');
    while (pos != std::string::npos) {
        const size_t next = contentType.find(';', pos + 1);
        const std::string param = Trim(contentType.substr(pos + 1, next == std::string::npos ? next : next - pos - 1));
        const auto eq = param.find('=');
        if (eq != std::string::npos && SameText(Trim(param.substr(0, eq)), "boundary")) {
            std::string value = Trim(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"') {
                std::string unquoted;
                for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
                    // A backslash in a quoted value stands for the character after it, so that
                    // character is taken as it is, even a quote that would otherwise end the
                    // value.
                    if (value[i] == '\\' && i + 1 < value.size())
                        ++i;
                    unquoted += value[i];
                }
                return unquoted;
            }
            return value;
        }
        pos = next;
    }
    return {};
}

// The text of the last part of a multipart body, and whether the opening boundary line came.
bool lastPartText(std::string_view body, const std::string &boundary, std::string &text) {
    if (boundary.empty())
        return false;
    // The boundary line is the parameter with two dashes in front: for the boundary "B" it is
    // "--B", and "--B--" closes the body.
    const std::string opening = "--" + boundary;
    size_t pos = 0;
    // Lines before the opening boundary line are skipped.
    for (;;) {
        if (pos >= body.size())
            return false;
        size_t end = body.find('\n', pos);
        std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // The carriage return is cut off so that the opening line matches with either line end.
        // From the first part on, only CR LF is recognised.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        pos = end == std::string_view::npos ? body.size() : end + 1;
        if (line == opening)
            break;
        // A body with no part at all.
        if (line == opening + "--") {
            text.clear();
            return true;
        }
    }
    // The line break before a boundary belongs to the delimiter and not to the content. With
    // "--B", a header "N: x", a blank line, "hi" and "--B--", each on its own line, pos is 5, the
    // header ends at 9, the content runs from 13 to 15, and pos moves to 20, where "--" ends the
    // loop.
    const std::string delimiter = "\r\n--" + boundary;
    text.clear();
    while (pos < body.size()) {
        const size_t headerEnd = body.find("\r\n\r\n", pos);
        if (headerEnd == std::string_view::npos)
            break;
        const std::string_view header = body.substr(pos, headerEnd - pos);
        const size_t contentStart = headerEnd + 4;
        // The body of a part ends at the next delimiter; before the header block ends there is
        // a blank line at most, since the header has no body.
        size_t contentEnd = body.find(delimiter, contentStart);
        // A part without a closing delimiter still counts: its content runs to the end of the
        // body, and the loop stops after it.
        if (contentEnd == std::string_view::npos)
            contentEnd = body.size();
        const std::string_view firstLine = header.substr(0, header.find("\r\n"));
        // Only a part that names its disposition is text or an attachment.
        if (!Trim(firstLine).empty()) {
            const std::string_view content = body.substr(contentStart, contentEnd - contentStart);
            // Each part overwrites the text of the one before, which is how the last one wins. A
            // part with an empty first header line leaves the earlier text in place.
            text = content.empty() ? std::string() : asLines(content);
        }
        if (contentEnd >= body.size())
            break;
        pos = contentEnd + delimiter.size();
        if (body.substr(pos, 2) == "--")
            break;
        // Whatever else stands on the delimiter line is skipped, so the next part's header starts
        // right after its line break.
        const size_t lineEnd = body.find("\r\n", pos);
        if (lineEnd == std::string_view::npos)
            break;
        pos = lineEnd + 2;
    }
    // True from here on means only that the opening boundary was found; the text is empty if no
    // part could be read.
    return true;
}

// The data connection's attachment download.
class TKvelAttachmentConnection : public TAttachmentConnection {
  public:
    explicit TKvelAttachmentConnection(const TDataBaseConnectionParam &p) : FConnection(nullptr, p) {}
    TRecAllegatoProp dloadAllegato(std::int64_t pk_id, std::int64_t aspSize, bool retriveInformation,
                                   const std::string &ForcedCacheFileName) override {
        return FConnection.dloadAllegato(pk_id, aspSize, retriveInformation, ForcedCacheFileName);
    }
    void Close() override { FConnection.Close(); }

  private:
    TKvelConnection FConnection;
};

void connectWith(const TCredential &result, std::unique_ptr<TQnConnection> &conn) {
    // The object is stored in the caller's pointer before the connection is tried. If connecting
    // throws, the caller still holds it and releases it through destroyConnection.
    if (!conn)
        conn = std::make_unique<TQnConnection>();
    // An object that is used again is disconnected first, so the new parameters are not applied to
    // a live connection.
    if (conn->Connected())
        conn->SetConnected(false);
    TConnectionParam p;
    p.ServerAddress = result.CONNECTION_URL;
    p.companyId = result.companyID;
    p.userName = result.userName;
    p.password = result.password;
    p.connectionTimeOut = 20000;
    p.readTimeOut = 30000;
    conn->applyConnParams(p);
    conn->Connect();
}

} // namespace

TAttachmentConnectionFactory TdmHttpServer::DataConnectionAttachments() {
    // The lambda captures nothing, so the factory stays valid wherever it is copied. Each call
    // makes a separate connection, owned by the caller.
    return [](const TDataBaseConnectionParam &p) -> std::unique_ptr<TAttachmentConnection> {
        return std::make_unique<TKvelAttachmentConnection>(p);
    };
}

// ---- One request -------------------------------------------------------------------------

struct TdmHttpServer::Request {
    // The three references are borrowed from the call that made this request, so a Request must
    // not outlive it.
    TdmHttpServer &module;
    const TIdHTTPRequestInfo &req;
    TIdHTTPResponseInfo &res;
    // Taken once at the start of run. Handlers read this copy, so a request never mixes old and
    // new settings.
    TCredential settings;
    TSession session;
    std::string sessionId;
    std::string filter;
    // The Italian template folder with a separator at the end: the base folder "/srv/site" gives
    // "/srv/site/it/". File names are appended to it directly.
    std::string templatePath;
    std::string document;
    // Empty means that the type follows from the file name; downloadAttachment sets it before it
    // serves the cached file.
    std::string forcedContentType;
    TStringList params;
    std::unique_ptr<TQnConnection> conn;

    Request(TdmHttpServer &m, const TIdHTTPRequestInfo &rq, TIdHTTPResponseInfo &rs)
        : module(m), req(rq), res(rs), params(rq.Params) {}
    // The connection goes before the answer of a failed request is made.
    ~Request() {
        try {
            // destroyConnection may throw while it disconnects. An exception leaving a destructor
            // would end the program, hence the catch around it.
            destroyConnection(conn);
        } catch (...) {
        }
    }

    // The request's cloud connection, connected with the settings the request started with.
    const TCredential &connect() {
        connectWith(settings, conn);
        return settings;
    }

    void setText(std::string text, int status) {
        // A type that is already set is kept. As run sets text/html first, a handler that wants
        // plain text or JSON must assign the type before it calls this.
        if (res.ContentType.empty())
            res.ContentType = std::string("text/plain") + Charset;
        res.ResponseNo = status;
        res.ContentText = std::move(text);
        // A file takes precedence over text when the response is sent, so it is dropped for the
        // text to go out.
        res.ContentFile.reset();
    }

    void run() {
        settings = module.Settings();
        res.ContentType = std::string("text/html") + Charset;
        // Tested before the session, the files or the cloud are touched, so a refused request
        // costs nothing more than its answer.
        if (!loopbackHost()) {
            // Another host name for our address is a page that rebound its name to the loopback
            // to read the account through the preview.
            setText(Forbidden, 403);
            return;
        }
        filter = AsciiUpper(ParamValue(params, "q"));
        module.validateSession(req, sessionId, session);
        templatePath = settings.baseTemplateFolder + Sep + "it" + Sep;
        document = req.Document;
        // Only one leading separator goes: "/index.html" becomes "index.html". Any further ones
        // are collapsed once the full file name is built.
        if (!document.empty() && document[0] == Sep)
            document.erase(0, 1);

        // A page of another site open in the user's browser may send requests here, or send the
        // browser itself here: a page it opens runs its scripts in the preview's origin, which
        // reads the account. What the user opens and the site's own links are served.
        if (fromAnotherSite()) {
            setText(Forbidden, 403);
            return;
        }
        switch (commandOf(document)) {
        case TCommand::Logout:
            setText("procedura \"logout\" In implementazione", 501);
            break;
        case TCommand::SavePage:
            savePage();
            break;
        case TCommand::Login:
            login();
            break;
        case TCommand::Attachment:
            downloadAttachment();
            break;
        case TCommand::Quexec:
            quexec();
            break;
        case TCommand::GetJson:
            getJson();
            break;
        case TCommand::File:
            serveDocument();
            break;
        }
    }

    bool loopbackHost() const {
        // The port must be given and must be the one the request came in on: with port 9999,
        // "LOCALHOST:9999" passes, while "localhost" and "localhost:8080" do not.
        const std::string host = AsciiLower(req.Host);
        const std::string port = ":" + std::to_string(req.LocalPort);
        return host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port;
    }

    // The browser names the site of the page that made a request in Sec-Fetch-Site (another
    // port of the loopback is the same site, not the same origin); an older one names its origin
    // in Origin.
    bool fromAnotherSite() const {
        const std::string site = AsciiLower(Trim(req.RawHeader("Sec-Fetch-Site")));
        // When Sec-Fetch-Site is present it decides alone: "same-origin" and "none", which stands
        // for an address the user opened, are let through.
        if (!site.empty())
            return site == "cross-site" || site == "same-site";
        const std::string origin = AsciiLower(Trim(req.RawHeader("Origin")));
        // A request with neither header counts as not coming from another site. An Origin of
        // "null" matches none of the three names below and so does count as foreign.
        if (origin.empty())
            return false;
        const std::string port = ":" + std::to_string(req.LocalPort);
        return origin != "http://localhost" + port && origin != "http://127.0.0.1" + port &&
               origin != "http://[::1]" + port;
    }

    void savePage() {
        std::string text;
        // The stream test comes first, so a request without a body is not parsed at all; a missing
        // boundary or opening line gives the same answer.
        if (!req.HasPostStream || !lastPartText(req.PostBody, boundaryOf(req.ContentType), text)) {
            setText("non \xC3\xA8 arrivato nulla", 500);
            return;
        }
        setText("salvato correttamente (" + text + ")", 200);
    }

    void login() {
        const std::string user = ParamValue(params, "userName");
        const std::string pw = ParamValue(params, "pw");
        try {
            // The name and password to try go into a copy, so a login attempt changes neither this
            // request's settings nor the module's.
            TCredential login = settings;
            login.userName = user;
            login.password = pw;
            connectWith(login, conn);
            setText("bentornato " + htmlEscape(user), 200);
        } catch (const std::exception &e) {
            setText(std::string("Errore: ") + e.what(), 401);
        }
        // The answer is already made at this point; a failure while disconnecting is swallowed so
        // that it cannot replace it.
        try {
            destroyConnection(conn);
        } catch (...) {
        }
    }

    void quexec() {
        try {
            connectWith(settings, conn);
            // The source works through the raw pointer, so conn must stay connected until the
            // statement has been looked up and run.
            TCloudQuerySource source(conn.get());
            const std::string statement = TKvelWebTools::getDatasetquery(&source, AsciiUpper(ParamValue(params, "qu")),
                                                                         settings.fk_custom_report);
            const bool ran = TKvelWebTools::ExecQu(conn.get(), statement, true, params);
            // Set before setText, which would otherwise keep the text/html that run put there.
            res.ContentType = std::string("text/plain") + Charset;
            setText(ran ? "OK" : "ERRORE", ran ? 200 : 500);
        } catch (const std::exception &e) {
            res.ContentType = std::string("text/plain") + Charset;
            setText(e.what(), 500);
        }
        destroyConnection(conn);
    }

    void getJson() {
        try {
            const std::string qu = ParamValue(params, "qu");
            // Checked before anything reaches the cloud: only a plain name is a query.
            if (!qu.empty() && !IsValidDatasetName(qu))
                throw Exception("[getJSON Servlet] the qu parameter is not a query name (letters, digits and _ only)");
            const TCredential &credential = connect();
            const std::string json =
                TKvelWebTools::getJSON(conn.get(), credential, &params, session, settings.fk_custom_report);
            // Set only once the JSON exists. If connecting or the query throws, the handler below
            // makes the answer plain text instead.
            res.ContentType = std::string("application/json") + Charset;
            setText(json, 200);
        } catch (const std::exception &e) {
            res.ContentType = std::string("text/plain") + Charset;
            setText(e.what(), 500);
        }
        destroyConnection(conn);
    }

    void downloadAttachment() {
        std::int64_t id = 0;
        if (!parseInt64(ParamValue(params, "docId"), id)) {
            setText(AttachmentNotFound, 500);
            return;
        }
        const std::string cacheRoot = settings.cachePath.empty() ? userCacheFolder() : settings.cachePath;
        // One name in the cache folder: an account id with a separator would name another folder.
        const std::string cacheName = settings.companyID + "_" + std::to_string(id);
        // The length 2 is needed for the NUL to be among the characters searched for; without it
        // the view would end there and only the slash would be tested.
        if (cacheName.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
            setText(AttachmentNotFound, 500);
            return;
        }
        const std::string cacheFile = collapseSeparators(cacheRoot + Sep + cacheName);
        TConfinedFile cached = TConfinedFile::Open(cacheRoot, cacheFile);
        // The download runs only when nothing at all lies at the path. A link, even a dangling
        // one, or an entry that cannot be opened is left alone, and serveOpened answers for it.
        if (!cached.IsOpen() && entryAt(cacheFile).type() == fs::file_type::not_found) {
            try {
                if (!fetchAttachment(id, cacheRoot, cacheFile))
                    return;
            } catch (const std::exception &e) {
                setText(std::string("Errore durante l'aggiornamento dell'immagine o lo scaricamento dell'allegato:") +
                            e.what(),
                        500);
                return;
            }
            // The first open came before the download and holds no file, so the entry is opened
            // again, under the same confinement.
            cached = TConfinedFile::Open(cacheRoot, cacheFile);
        }
        // A cache name such as "77_5" has no extension to derive a type from. With this type
        // serveStatic also skips its text branch and sends the bytes unaltered.
        forcedContentType = "image/png";
        serveOpened(cacheFile, std::move(cached));
    }

    // False when the answer is made already.
    bool fetchAttachment(std::int64_t id, const std::string &cacheRoot, const std::string &cacheFile) {
        TDataBaseConnectionParam p;
        p.companyId = settings.companyID;
        p.connection_protocol = TConnectionProtocols::cpDudiVozad;
        p.ServerAddress = settings.CONNECTION_URL;
        p.userName = settings.userName;
        p.password = settings.password;
        p.attachmentCachePath = cacheRoot;
        p.readTimeOut = 30000;
        p.connectionTimeOut = 30000;
        p.ConnectionType = TConnectionType::ctHTTP;
        // Both an empty factory and one that returns null end here as an exception, which
        // downloadAttachment turns into a 500 answer.
        if (!module.CreateAttachmentConnection)
            throw Exception("attachments cannot be downloaded by this program yet");
        std::unique_ptr<TAttachmentConnection> data = module.CreateAttachmentConnection(p);
        if (!data)
            throw Exception("attachments cannot be downloaded by this program yet");
        // Declared after data and so destroyed before it: the connection is closed while it still
        // exists, on every way out, and a failing Close does not hide the result.
        struct Closer {
            TAttachmentConnection &c;
            ~Closer() {
                try {
                    c.Close();
                } catch (...) {
                }
            }
        } closer{*data};
        TRecAllegatoProp result = data->dloadAllegato(id, -1, false, "");
        std::error_code ec;
        // The attachment comes back either as bytes, which are written to the cache here, or
        // without them, in which case the connection may have left the file there itself.
        if (result.MS) {
            const std::string bytes = result.MS->bytes();
            // 500 bytes are still refused and 501 are accepted.
            if (bytes.size() < MinAttachmentSize) {
                // The data connection may have cached the error page it got under our name.
                fs::remove(cacheFile, ec);
                setText(AttachmentNotFound, 500);
                return false;
            }
            // Its error is not looked at here; without the folder it is the write below that has
            // to deal with it.
            fs::create_directories(cacheRoot, ec);
            WriteFileAtomic(cacheFile, bytes);
        } else if (fs::is_regular_file(entryAt(cacheFile)) && fs::file_size(cacheFile, ec) < MinAttachmentSize) {
            // A cached file that is too short is removed so that the next request downloads again.
            // The result is still true, and the caller's second open then decides the answer.
            fs::remove(cacheFile, ec);
        }
        return true;
    }

    void serveDocument() {
        std::string root;
        std::string fileName;
        // Names under "contenttools/" come from the program's folder, all others from the template
        // folder. The root passed to the open is that subfolder and not the whole program folder,
        // so dot segments cannot widen it.
        if (document.starts_with(std::string("contenttools") + Sep)) {
            root = ProgramFolder() + "contenttools" + Sep;
            fileName = ProgramFolder() + document;
        } else {
            root = templatePath;
            fileName = templatePath + document;
        }
        fileName = collapseSeparators(fileName);
        TConfinedFile file = TConfinedFile::Open(root, fileName);
        // Only a refusal is answered here. A file that could not be opened goes on, and the page
        // or static branch reports the system's error.
        if (file.Refusal() == TConfinedFile::TRefusal::Refused) {
            missing(fileName);
            return;
        }
        // Lower-cased so that "INDEX.HTML" is rendered like "index.html" and not sent with its
        // markers unreplaced.
        const std::string ext = AsciiLower(fs::path(fileName).extension().string());
        if (ext == ".html" || ext == ".htm" || ext == ".php" || ext == ".qncss" || ext == ".qnjs")
            servePage(fileName, file);
        else
            serveStatic(fileName, std::move(file));
    }

    void serveOpened(const std::string &fileName, TConfinedFile file) {
        // The same test as in serveDocument, needed here because the attachment path opens its
        // file without going through that method.
        if (file.Refusal() == TConfinedFile::TRefusal::Refused) {
            missing(fileName);
            return;
        }
        serveStatic(fileName, std::move(file));
    }

    // The name comes from the request: shown as text, never as markup of the preview's origin.
    void missing(const std::string &fileName) {
        setText("Error--> file: [" + settings.baseTemplateFolder + Sep + "it" + Sep + templatePath + "] not found (" +
                    EscapeHtmlText(fileName) + ")",
                404);
    }

    void servePage(const std::string &fileName, const TConfinedFile &file) {
        // Connecting and reading happen outside the try below. A failure there leaves run as an
        // exception, the destructor releases the connection, and the server answers 500.
        const TCredential &credential = connect();
        res.ContentType = TKvelWebTools::getContentTypeByFileName(fileName) + Charset;
        std::string page = readTextFile(file, fileName);
        if (page.find("<!--$$basepage$$-->") != std::string::npos) {
            const std::string basePage = templatePath + "basepage.html";
            const TConfinedFile baseFile = TConfinedFile::Open(templatePath, basePage);
            // A base page that is refused is left out and the page is served alone; one that
            // cannot be opened fails the request in readTextFile.
            if (baseFile.Refusal() != TConfinedFile::TRefusal::Refused) {
                std::string base =
                    TKvelWebTools::parseHtml(basePage, readTextFile(baseFile, basePage), credential, filter, conn.get(),
                                             params, session, settings.fk_custom_report);
                // The base page is parsed before the page goes in, so the page's own markers are
                // handled just once, in the parse below. That parse sees the finished base text a
                // second time.
                engine::ReplaceAllInPlace(base, "<!--$$content$$-->", page);
                page = std::move(base);
            }
        }
        try {
            setText(TKvelWebTools::parseHtml(fileName, page, credential, filter, conn.get(), params, session,
                                             settings.fk_custom_report),
                    200);
        } catch (const ENotAuthorized &) {
            // Handlers are tried in order, so this one has to stay ahead of the general one to
            // keep its 403.
            setText("E' necessario essere loggati per eseguire l'operazione", 403);
        } catch (const std::exception &e) {
            // The message may quote the request's parameters.
            setText("Errore Server " + EscapeHtmlText(e.what()), 500);
        }
        destroyConnection(conn);
    }

    void serveStatic(const std::string &fileName, TConfinedFile file) {
        // Edits show at once in the preview: the browser asks again each time.
        res.CustomHeaders.emplace_back("Cache-Control", "no-cache");
        if (!file.IsOpen()) {
            res.ContentType = std::string("text/plain") + Charset;
            setText("Cannot open " + fileName + ": " + std::strerror(file.Error()), 500);
            return;
        }
        res.CustomHeaders.emplace_back("Content-Disposition",
                                       "inline; filename=\"" + dispositionName(fs::path(fileName).filename()) + "\"");
        const std::string type =
            forcedContentType.empty() ? TKvelWebTools::getContentTypeByFileName(fileName) : forcedContentType;
        // HTML and CSS are read into memory, because their line ends are normalised and a charset
        // is added to the type. Other types go out byte for byte.
        if (type.starts_with("text/html") || type.starts_with("text/css")) {
            std::string text = file.ReadAll();
            ToLinesInPlace(text);
            res.ContentType = type + Charset;
            setText(std::move(text), 200);
            return;
        }
        // The server sends the file straight from the page cache.
        res.ResponseNo = 200;
        res.ContentType = type;
        res.ContentText.clear();
        // The size is taken while the file still holds its descriptor; the next line gives the
        // descriptor away.
        res.ContentLength = file.Size();
        // The descriptor passes to the shared TOpenFile, so the file remains open after this
        // request object is gone, for as long as the response keeps it.
        res.ContentFile = std::make_shared<TOpenFile>(file.ReleaseFd());
    }
};

// ---- The module --------------------------------------------------------------------------

TdmHttpServer::TdmHttpServer() : CreateAttachmentConnection(DataConnectionAttachments()) {
    DataModuleCreate();
    // The handler keeps a pointer to the module, so the module must stay at its address while the
    // server runs. It is set here, before the server is first activated.
    IdHTTPSrv.OnCommandGet = [this](const TIdHTTPRequestInfo &rq, TIdHTTPResponseInfo &rs) {
        IdHTTPSrvCommandGet(rq, rs);
    };
}

void TdmHttpServer::DataModuleCreate() {
    LastActivation = TDateTime(NowLocal() - 1.0);
    thLog.store(nullptr);
}

// The connection threads use the module: they end before it goes.
TdmHttpServer::~TdmHttpServer() { IdHTTPSrv.SetActive(false); }

TCredential TdmHttpServer::Settings() const {
    // Returns a copy made under the lock; a reference would let connection threads read the
    // strings while SetSettings replaces them.
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return FSettings;
}

void TdmHttpServer::SetSettings(const TCredential &value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FSettings = value;
}

bool TdmHttpServer::ActivateWebServer(const std::string &bindip) {
    // Stopped first, since the new port and bindings are read only on start and running handlers
    // should end before the switch.
    IdHTTPSrv.SetActive(false);
    int port = Settings().Port;
    IdHTTPSrv.DefaultPort = port;
    IdHTTPSrv.Bindings = {{bindip, port}};
    // Throws when the address or port cannot be bound. The server is then inactive, the old
    // listener is gone, and LastActivation keeps its earlier value.
    IdHTTPSrv.SetActive(true);
    LastActivation = TDateTime(NowLocal());
    return true;
}

void TdmHttpServer::IdHTTPSrvCommandGet(const TIdHTTPRequestInfo &ARequestInfo, TIdHTTPResponseInfo &AResponseInfo) {
    // The temporary lives until the end of this statement, so its connection is released before
    // the server gets control back, also when run throws.
    Request(*this, ARequestInfo, AResponseInfo).run();
}

void TdmHttpServer::validateSession(const TIdHTTPRequestInfo &ARequestInfo, std::string &sessionId,
                                    TSession &session) const {
    const std::string host = ARequestInfo.Host;
    sessionId = Md5Hex(host + SessionSalt);
    session = TSession{};
    session.Session_UID = sessionId;
    // No look-up takes place: every request that gets this far is treated as found and logged in,
    // with -1 as its user id.
    session.Found = true;
    session.LoggedIn = true;
    session.WebAlias = SessionWebAlias;
    session.User_Id = -1;
    session.Host = host;
}

void TdmHttpServer::destroyConnection(std::unique_ptr<TQnConnection> &conn) {
    // An empty pointer is accepted, so the destructor can call this again after a handler has
    // already released the connection.
    if (!conn)
        return;
    // If disconnecting throws, the reset is not reached and the pointer stays set; the request's
    // destructor then tries once more.
    conn->SetConnected(false);
    conn.reset();
}

} // namespace qn
