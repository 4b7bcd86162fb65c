// The data connection's cloud file services: attachment downloads through the attachment cache,
// uploads, attachment metadata, folders, and the small transport helpers they share.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <istream>
#include <iterator>
#include <streambuf>

#include <glib.h>

#include "cloud/uProviderHTTP.h"
#include "data/AnswerText.h"
#include "data/SqlText.h"
#include "data/kvelConnection.h"
#include "data/kvelFileUpload.h"
#include "data/kvelIdMultipart.h"
#include "platform/files/Digests.h"
#include "platform/files/FileIO.h"
#include "platform/text/FormatSettings.h"
#include "platform/net/HttpClient.h"
#include "platform/net/PercentEncoding.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Moves attachments between the server, the local cache and files, and keeps the database rows
// that go with them. A download's address carries the credentials and the key in its query;
// dloadFromUrl fetches it whole into memory through executeReporting, which turns transfer
// progress into the connection's work events. The methods that work by key look for a cached file
// first, and compare a fresh download with the size they were given before writing it. An upload
// goes from the file overload to the stream overload and on to PostStreamPart, and its rows are
// written only once the server has answered with a key.
constexpr std::int32_t kDownloadConnectTimeoutMs = 9000;
constexpr std::int32_t kUploadConnectTimeoutMs = 7000;
// A parent key of -1 or of this value means the folder sits at the top: stored as null.
constexpr std::int64_t kTopFolderKey = 100000000;
// How far a download may differ from the recorded size and still be saved.
constexpr std::int64_t kSizeTolerance = 10;

// Both dloadAllegatoToFile paths that download hand this text back in the place of the target
// path, so a caller has to tell it from a file name.
const char *const kWrongSize = "ERRORE: dimensione allegato diversa dal previsto";

// A connection type not named here gets the PHP address in attachmentUrl, while uploadUrl tests
// for ctHTTP_PHP and gives every other type the servlet address. A new type has to be considered
// in both places.
bool usesServlets(TConnectionType type) {
    return type == TConnectionType::ctHTTP || type == TConnectionType::ctFireDac;
}

// The credentials as the first query keys. They are percent-encoded so that none of their
// characters can split the query; plain letters and digits travel unchanged.
std::string credentialKeys(const TKvelConnection &conn) {
    return "username=" + PercentEncode(conn.userName()) + "&password=" + PercentEncode(conn.password()) +
           "&company=" + PercentEncode(conn.CompanyID());
}

// The address with the value of its password key left empty, for texts a user or a log sees.
std::string withoutPassword(const std::string &url) {
    static constexpr std::string_view key = "password=";
    std::string out = url;
    std::size_t separator = out.find('?');
    // Walks from separator to separator, looking at one key=value pair per turn. The last pair
    // sets `end` to the text's length, which ends the loop.
    while (separator != std::string::npos && separator < out.size()) {
        const std::size_t start = separator + 1;
        std::size_t end = out.find('&', start);
        if (end == std::string::npos)
            end = out.size();
        // The key has to start right after the separator, so a key that merely ends in "password="
        // keeps its value.
        if (end - start >= key.size() && SameText(std::string_view(out).substr(start, key.size()), key)) {
            out.erase(start + key.size(), end - start - key.size());
            // The erase has shortened the text, so the old end no longer points at the separator.
            // In "?password=abc&company=x" the value starts at 10 and the "&" stood at 13; after
            // the erase it stands at 10, where the search for the next pair goes on.
            end = start + key.size();
        }
        separator = end;
    }
    return out;
}

// Turns the HTTP client's body progress into the connection's work events, begun at the first
// byte and always ended once begun.
class WorkReport {
  public:
    WorkReport(TKvelConnection &conn, TWorkMode mode) : conn_(conn), mode_(mode) {}

    // Called for each chunk that arrives, so every call after the first returns at once and the
    // handler sees a single begin.
    void begin(std::int64_t max) {
        if (begun_)
            return;
        begun_ = true;
        if (conn_.OnWorkBegin)
            conn_.OnWorkBegin(&conn_, mode_, max);
    }
    // Does not look at begun_: the caller has to call begin() first for the events to come in
    // order.
    void work(std::int64_t count) {
        if (conn_.OnWork)
            conn_.OnWork(&conn_, mode_, count);
    }
    // Ends a begun report; a failure of the handler surfaces only when nothing else failed.
    void end(bool quietly) {
        if (!begun_)
            return;
        // Cleared before the handler runs. If the handler throws, the later end(true) from a catch
        // block finds nothing begun and does not raise the event a second time.
        begun_ = false;
        try {
            if (conn_.OnWorkEnd)
                conn_.OnWorkEnd(&conn_, mode_);
        } catch (...) {
            if (!quietly)
                throw;
        }
    }

  private:
    TKvelConnection &conn_;
    TWorkMode mode_;
    bool begun_ = false;
};

// Runs the request with the answer's body reported as read work. A begun report of the body
// sent (`sending`, of `sentBytes`) is completed once the answer starts: the request is sent.
THTTPResponse executeReporting(TKvelConnection &conn, THttpRequest &request, WorkReport *sending = nullptr,
                               std::int64_t sentBytes = 0) {
    WorkReport reading(conn, TWorkMode::wmRead);
    // Works once: the pointer is nulled before the report is used, so calls for later chunks, and
    // the one after Execute, do nothing.
    auto sent = [&sending, sentBytes]() {
        if (!sending)
            return;
        WorkReport *report = sending;
        sending = nullptr;
        // Brings the count up to the announced total before the end event, whatever the last chunk
        // reported while sending.
        report->work(sentBytes);
        report->end(false);
    };
    request.OnReceiveData = [&reading, &sent](std::int64_t length, std::int64_t count, bool &) {
        sent();
        // An answer without a known length is announced with a maximum of 0.
        reading.begin(length > 0 ? length : 0);
        reading.work(count);
    };
    THTTPResponse response;
    try {
        response = THttpClient::Execute(request);
    } catch (...) {
        // Ended quietly so that a failing handler cannot replace the exception being rethrown. The
        // report in `sending` is left to its owner, which ends it in its own catch block.
        reading.end(true);
        throw;
    }
    // An answer without a body never reaches OnReceiveData, so the sending report is completed
    // here.
    sent();
    reading.end(false);
    return response;
}

// Reads another stream's bytes and reports how far it has read, so that an upload reports its
// content as libcurl takes it for sending.
class CountingStreamBuf : public std::streambuf {
  public:
    CountingStreamBuf(std::streambuf &source, std::function<void(std::int64_t)> onRead)
        : source_(source), onRead_(std::move(onRead)) {}

  protected:
    // Refills the buffer with up to 65536 bytes and reports the running total, not the size of the
    // chunk. With a source that fills each request, 150000 bytes are reported as 65536, 131072 and
    // 150000.
    int_type underflow() override {
        const std::streamsize n = source_.sgetn(buffer_, sizeof buffer_);
        if (n <= 0)
            return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + n);
        read_ += n;
        onRead_(read_);
        // to_int_type keeps a 0xFF byte distinct from the end-of-file value, which matters for
        // binary content.
        return traits_type::to_int_type(buffer_[0]);
    }
    // A relative move counts from the reader's position, not from the source's. With the source at
    // 65536 and 60000 bytes still unread here, a move by 0 becomes -60000 and lands on 5536, the
    // byte the reader is at.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The source stands past what is buffered here.
        if (dir == std::ios_base::cur)
            off -= egptr() - gptr();
        return reposition(source_.pubseekoff(off, dir, std::ios_base::in));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        return reposition(source_.pubseekpos(pos, std::ios_base::in));
    }

  private:
    // The buffered bytes belong to the old position, so they are dropped and the next read refills
    // from the new one. read_ follows a successful move, so content sent again after a rewind is
    // counted from there and not added twice; a failed move leaves the count alone.
    pos_type reposition(pos_type pos) {
        setg(buffer_, buffer_, buffer_);
        if (pos != pos_type(off_type(-1)))
            read_ = pos;
        return pos;
    }

    // Borrowed, not owned: the source buffer has to outlive this object.
    std::streambuf &source_;
    std::function<void(std::int64_t)> onRead_;
    std::int64_t read_ = 0;
    char buffer_[1 << 16];
};

TMemoryStreamRef loadFile(const std::string &path) {
    auto stream = std::make_shared<TMemoryStream>();
    stream->bytes() = ReadFileBytes(path);
    return stream;
}

std::int64_t sizeOf(const TMemoryStreamRef &stream) { return stream ? static_cast<std::int64_t>(stream->size()) : 0; }

// A recorded size of 0 or less counts as unknown and accepts anything. With 1000 recorded, 990 to
// 1010 bytes pass and 1011 do not.
bool withinTolerance(std::int64_t downloaded, std::int64_t recorded) {
    return recorded <= 0 || std::llabs(downloaded - recorded) <= kSizeTolerance;
}

// Both separators count on every platform, since a stored name may come from a Windows path.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last segment of an attachment's file name: the only part written into a folder the user
// chose. A name that climbs out ("..") or starts at a root is refused.
std::string safeBaseName(const std::string &name) {
    // Builds the exception without throwing it, so that each refusal below stays a visible throw
    // at its own place.
    auto refuse = [&name]() {
        return EArgumentException("The attachment's file name cannot be written into a folder: \"" + name + "\"");
    };
    // An empty name is passed back rather than refused; the caller decides what a missing name
    // means.
    if (name.empty())
        return name;
    const bool drive =
        name.size() > 1 && g_ascii_isalpha(name[0]) && name[1] == ':' && (name.size() == 2 || isSeparator(name[2]));
    if (isSeparator(name.front()) || drive)
        throw refuse();
    std::size_t start = 0;
    std::string segment;
    // Looks at every segment, not just the last: "a/../b.pdf" is refused although it ends in a
    // plain name, while "docs/x.pdf" yields "x.pdf".
    for (;;) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        segment = name.substr(start, end - start);
        if (segment == "..")
            throw refuse();
        if (end == name.size())
            break;
        start = end + 1;
    }
    // Reached by names such as "docs/" or "docs/.", whose last segment names no file.
    if (segment.empty() || segment == ".")
        throw refuse();
    return segment;
}

// Upper-cases accented letters too when the text is valid UTF-8. Other text is not something
// g_utf8_strup may be given, so it falls back to the ASCII conversion.
std::string upperText(const std::string &text) {
    gchar *upper = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
                       ? g_utf8_strup(text.data(), static_cast<gssize>(text.size()))
                       : nullptr;
    if (!upper)
        return AsciiUpper(text);
    std::string out(upper);
    // g_utf8_strup returns memory the caller owns, so it is released once copied into the string.
    g_free(upper);
    return out;
}

// The result goes into SQL without quotes: 42 gives "42", while -1 and the top folder key give the
// keyword null. getCartellaId compares with that same word to choose its condition.
std::string folderParentText(std::int64_t fk_cartella) {
    return fk_cartella == kTopFolderKey || fk_cartella == -1 ? "null" : std::to_string(fk_cartella);
}

} // namespace

// Sends a POST whose parameters all travel in the address, and holds the whole answer in memory.
// Only a status from 200 to 299 yields a stream; any standard exception, including one from a
// progress handler, is rethrown with this method's name and the address.
TMemoryStreamRef TKvelConnection::dloadFromUrl(const std::string &url) {
    try {
        THttpRequest request;
        request.Method = "POST";
        request.Url = EncodeUrlQueryForWire(url);
        request.ConnectionTimeoutMs = kDownloadConnectTimeoutMs;
        request.ReadTimeoutMs = FReadTimeout;
        request.FileTransfer = true;
        THTTPResponse response = executeReporting(*this, request);
        // Thrown inside the try so that a refused status gets the same prefix and address as a
        // transport failure.
        if (response.StatusCode < 200 || response.StatusCode > 299)
            throw Exception("Http Response code " + std::to_string(response.StatusCode));
        auto stream = std::make_shared<TMemoryStream>();
        stream->bytes() = std::move(response.Content);
        return stream;
    } catch (const std::exception &e) {
        throw Exception("[TKvelConnection.dloadFromUrl] : " + std::string(e.what()) + " - " + withoutPassword(url));
    }
}

namespace {

// credentialKeys supplies the first keys without a trailing "&", so each key appended after it
// brings its own.
std::string attachmentUrl(const TKvelConnection &conn, std::int64_t pk_id) {
    return conn.GetServiceUrl() +
           (usesServlets(conn.ConnectionType()) ? "/DownloadAttachment?" : "/download_attachment.php?") +
           credentialKeys(conn) + "&docId=" + std::to_string(pk_id);
}

// The attachment cache file of the key: the destination name without an extension. Empty
// without a cache folder.
std::string attachmentCacheFile(const TKvelConnection &conn, std::int64_t pk_id) {
    if (conn.attchmentCachePath().empty())
        return {};
    // The record stays blank so that the cache name depends on the key alone. The file can then be
    // looked up and stored by callers that have not read the attachment's metadata.
    TRecAllegatoProp noName;
    conn.getAttachDestFileName(pk_id, noName);
    return noName.DestFileName;
}

// Keeps the content in the attachment cache unless the cache cannot take it.
bool keepInCache(const std::string &cacheFile, const std::string &bytes) {
    // False covers both a missing cache folder and a failed write. Neither is an error for the
    // caller, which still holds the content in memory.
    if (cacheFile.empty())
        return false;
    try {
        WriteFileAtomic(cacheFile, bytes);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

// Takes the content from the first source that has it: the forced file, the attachment cache, then
// the server. MS holds the bytes and CacheFileName names the file they were read from or written
// to. With neither a forced name nor a cache folder, MS is filled but no file is named and
// Downloaded is left untouched.
TRecAllegatoProp TKvelConnection::dloadAllegato(std::int64_t pk_id, std::int64_t aspSize, bool retriveInformation,
                                                const std::string &ForcedCacheFileName) {
    TRecAllegatoProp result;
    result.FileSize = -1;
    // Runs before the key is checked and replaces the whole record. It also makes an attachment
    // without a row an error, since the lookup is told to raise.
    if (retriveInformation)
        result = getAllegatoProperty(pk_id, true);
    if (pk_id < 1)
        return result;

    // An existing forced file is taken as it stands; aspSize is compared only with content fresh
    // from the server.
    if (!ForcedCacheFileName.empty() && FileExists(ForcedCacheFileName)) {
        result.MS = loadFile(ForcedCacheFileName);
        result.CacheFileName = ForcedCacheFileName;
        result.FileSize = sizeOf(result.MS);
        result.Downloaded = true;
        return result;
    }
    const std::string cacheFile = attachmentCacheFile(*this, pk_id);
    if (!cacheFile.empty() && FileExists(cacheFile)) {
        result.MS = loadFile(cacheFile);
        result.CacheFileName = cacheFile;
        // The forced file does not exist yet, so it is written from the cache and the result
        // points at it. Unlike keepInCache, a failed write here reaches the caller, who asked for
        // that very file.
        if (!ForcedCacheFileName.empty()) {
            WriteFileAtomic(ForcedCacheFileName, result.MS->bytes());
            result.CacheFileName = ForcedCacheFileName;
        }
        result.FileSize = sizeOf(result.MS);
        result.Downloaded = true;
        return result;
    }

    TMemoryStreamRef content = dloadFromUrl(attachmentUrl(*this, pk_id));
    // Here the size has to match exactly, without kSizeTolerance; -1 means the caller does not
    // know it. The test comes before both writes below, so a mismatch leaves no file behind.
    if (aspSize != -1 && aspSize != sizeOf(content))
        throw Exception("Errore il file che hai scaricato non sembra della dimensione corretta!!!");
    result.MS = content;
    // A forced name takes the place of the attachment cache: the content is written there only,
    // and a later call without that name does not find it in the cache.
    if (!ForcedCacheFileName.empty()) {
        result.CacheFileName = ForcedCacheFileName;
        WriteFileAtomic(ForcedCacheFileName, content->bytes());
        result.Downloaded = true;
    } else if (!cacheFile.empty()) {
        result.CacheFileName = cacheFile;
        result.Downloaded = keepInCache(cacheFile, content->bytes());
    }
    result.MS->position = 0;
    return result;
}

// Looks the attachment up by name on the server. With no key there is no cache file to consult, so
// each call downloads.
TMemoryStreamRef TKvelConnection::dloadAllegatobyName(const std::string &filename) {
    TMemoryStreamRef stream = dloadFromUrl(GetServiceUrl() + "/DownloadAttachment?" + credentialKeys(*this) +
                                           "&fname=" + PercentEncode(filename));
    stream->position = 0;
    return stream;
}

// Splits the list at the caller's separator and joins the keys again with ";". With "," as
// separator, "12,15,20" is sent as "12;15;20".
TRecAllegatoProp TKvelConnection::dloadZipArchive(const std::string &IDAttachmentCommaList,
                                                  const std::string &CommaSeparator) {
    TRecAllegatoProp result;
    result.FileSize = -1;
    if (IDAttachmentCommaList.empty())
        throw Exception("No AttachmentID specified on [TKvelConnection.dloadZipArchive] ");
    if (!usesServlets(FConnectionType))
        throw Exception("Serice \"DownloadAttachmentMulti\" not supported on CT_PHP_HTTP on dudiVozad ");
    // Each key is encoded on its own so that only the separators the service reads stay bare.
    std::string keys;
    std::size_t start = 0;
    for (;;) {
        // An empty separator would match at every position without moving forward, so the whole
        // list is taken as one key instead.
        const std::size_t end =
            CommaSeparator.empty() ? std::string::npos : IDAttachmentCommaList.find(CommaSeparator, start);
        // For the last key `end` is npos; the length is then far too large and substr cuts it at
        // the end of the list.
        keys += PercentEncode(std::string_view(IDAttachmentCommaList).substr(start, end - start));
        if (end == std::string::npos)
            break;
        keys += ';';
        start = end + CommaSeparator.size();
    }
    result.MS = dloadFromUrl(GetServiceUrl() + "/DownloadAttachmentMulti?" + credentialKeys(*this) + "&docIds=" + keys);
    result.MS->position = 0;
    return result;
}

// Reads the attachment's row into a record. When there is no row and no exception is wanted, the
// record comes back with pk_id -1, which is how a caller tells a missing attachment from a found
// one.
TRecAllegatoProp TKvelConnection::getAllegatoProperty(std::int64_t pk_id, bool raiseExceptionOnNotFound) {
    TRecAllegatoProp result;
    if (pk_id == -1)
        return result;
    result.pk_id = -1;
    std::unique_ptr<TDataSet> dataSet =
        OpenQu("select * from allegati where pk_id =" + std::to_string(pk_id), false, "", nullptr, nullptr, "", "");
    // Closes and frees the dataset on both ways out. It swallows its own failures, so it can run
    // in the catch block without hiding the error about to be reported.
    auto closeQuietly = [&dataSet]() {
        try {
            if (dataSet && dataSet->Active())
                dataSet->Close();
        } catch (...) {
            // The record is read; a dataset that does not close cleanly changes nothing.
        }
        dataSet.reset();
    };
    try {
        if (!dataSet || dataSet->IsEmpty()) {
            // Raised inside the try, so the message gets the method's prefix and the dataset is
            // closed first.
            if (raiseExceptionOnNotFound)
                throw Exception("Allegato non trovato nel sistema");
        } else {
            dataSet->First();
            result.OriginalFileName = dataSet->FieldByName("LOGICAL_FILENAME").AsString();
            result.DisplayFileName = dataSet->FieldByName("NOME_FILE_ORIGINALE").AsString();
            // Read at 64 bits: an attachment may pass 2 GB.
            result.FileSize = dataSet->FieldByName("file_size").AsLargeInt();
            result.pk_id = pk_id;
        }
    } catch (const std::exception &e) {
        closeQuietly();
        throw Exception("[TKvelConnection.getAllegatoProperty] ERRORE: " + std::string(e.what()));
    }
    closeQuietly();
    return result;
}

// Writes the attachment under its own name into `Path` and returns the full target path. An empty
// string means there was no usable key or no name; a download of the wrong size returns kWrongSize
// instead of a path.
std::string TKvelConnection::dloadAllegatoToFile(std::int64_t pk_id, const std::string &Path) {
    if (pk_id < 1)
        return {};
    const TRecAllegatoProp meta = getAllegatoProperty(pk_id, false);
    std::string clean = meta.OriginalFileName;
    // These characters are removed before the name is checked, not after: ".?." turns into ".."
    // and has to be refused in that form.
    std::erase(clean, '?');
    std::erase(clean, '*');
    clean = safeBaseName(clean);
    // Without a name there is nothing to write the content to.
    if (clean.empty())
        return {};
    const std::string target = Path + "/" + clean;
    const std::string cacheFile = attachmentCacheFile(*this, pk_id);
    if (FileExists(cacheFile)) {
        if (!SameText(Path, FattchmentCachePath)) {
            try {
                CopyFileAtomic(cacheFile, target);
            } catch (const std::exception &) {
                // The target is named all the same, as when it was copied before.
            }
        }
        return target;
    }
    // The target is replaced only once the new content is whole, so a failed download keeps it.
    TMemoryStreamRef content = dloadFromUrl(attachmentUrl(*this, pk_id));
    // Tested before either write, so a download of the wrong size reaches neither the cache nor
    // the target.
    if (!withinTolerance(sizeOf(content), meta.FileSize))
        return kWrongSize;
    // A cache that cannot take the content is ignored, while a failed write of the target on the
    // next line is thrown: the target is what the caller asked for.
    keepInCache(cacheFile, content->bytes());
    WriteFileAtomic(target, content->bytes());
    return target;
}

// Reads the metadata without raising on a missing row and leaves the work to the overload taking a
// record, which refuses one without an original file name.
TRecAllegatoProp TKvelConnection::dloadAllegatoToFile(std::int64_t pk_id) {
    TRecAllegatoProp result;
    result.Downloaded = false;
    if (pk_id < 1)
        return result;
    if (FattchmentCachePath.empty())
        throw Exception("ERRORE TKvelConnection.dloadAllegatoToFile [PK_ID-->" + std::to_string(pk_id) +
                        "] directory attchmentCachePath non impostata");
    return dloadAllegatoToFile(pk_id, getAllegatoProperty(pk_id, false));
}

// A DestFileName already set in the record is a forced target; otherwise the name is worked out
// inside the cache. The cache folder has to be set in both cases. The content is left on disk
// only, which is why MS is reset before returning from the copy or the download.
TRecAllegatoProp TKvelConnection::dloadAllegatoToFile(std::int64_t pk_id, const TRecAllegatoProp &recAllegatoProp) {
    if (pk_id < 1)
        return recAllegatoProp;
    if (FattchmentCachePath.empty())
        throw Exception("ERRORE TKvelConnection.dloadAllegatoToFile [PK_ID-->" + std::to_string(pk_id) +
                        "] directory attchmentCachePath non impostata");
    TRecAllegatoProp result = recAllegatoProp;
    if (result.OriginalFileName.empty())
        throw Exception("ERRORE TKvelConnection.dloadAllegatoToFile --> original filename is EMPTY");
    const bool forced = !result.DestFileName.empty();
    if (!forced)
        getAttachDestFileName(pk_id, result);
    writelog("TKvelConnection.dloadAllegatoToFile [Controllo se in cache] : " + result.DestFileName);
    // Only a target worked out here counts as already downloaded when it exists. A forced one is
    // written again, since an existing file there need not hold this attachment.
    if (!forced && FileExists(result.DestFileName)) {
        result.Downloaded = true;
        return result;
    }
    const std::string cacheFile = attachmentCacheFile(*this, pk_id);
    // The cache file carries the key's name without an extension, so it can exist when the named
    // target does not. A failed copy is reported through Downloaded and does not lead to a
    // download.
    if (FileExists(cacheFile)) {
        try {
            CopyFileAtomic(cacheFile, result.DestFileName);
            result.Downloaded = true;
        } catch (const std::exception &) {
            result.Downloaded = false;
        }
        result.MS.reset();
        return result;
    }
    // Checked before the cache keeps it, so that a download of the wrong size never becomes a
    // cache file that later calls would take as the attachment.
    TMemoryStreamRef content = dloadFromUrl(attachmentUrl(*this, pk_id));
    if (!withinTolerance(sizeOf(content), result.FileSize)) {
        // The error text takes the place of the path, and nothing has been written.
        result.DestFileName = kWrongSize;
    } else {
        keepInCache(cacheFile, content->bytes());
        WriteFileAtomic(result.DestFileName, content->bytes());
        result.Downloaded = true;
    }
    result.MS.reset();
    return result;
}

// Opens the file and hands it to the stream overload. A pk_id of -2 means the file does not exist
// and -1 any other failure. The server receives the name from object_name, not the local fileName.
TRecUploadAllegatoResult TKvelConnection::uploadAllegato(const std::string &fileName, const std::string &object_name,
                                                         std::int64_t fk_cartella, const std::string &relTableName,
                                                         std::int64_t relPk_ID, std::int64_t fk_Tipo_Allegati,
                                                         const std::string &descrizione_libera,
                                                         std::int64_t user_id_owner, std::int32_t accesslevel,
                                                         std::int64_t Forced_PK_ID, bool RaiseException) {
    TRecUploadAllegatoResult result;
    result.pk_id = -1;
    if (!FileExists(fileName)) {
        result.Error = "TKvelConnection.uploadAllegato [" + fileName + "] File NOT FOUND!!";
        result.pk_id = -2;
        if (RaiseException)
            throw Exception(result.Error);
        return result;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        result.Error = "Cannot open \"" + fileName + "\"";
        if (RaiseException)
            throw Exception("Errore " + result.Error);
        return result;
    }
    // Replaces the whole result, so nothing set above survives an upload that was tried.
    result = uploadAllegato(in, object_name, fk_cartella, relTableName, relPk_ID, fk_Tipo_Allegati, descrizione_libera,
                            user_id_owner, accesslevel, Forced_PK_ID, RaiseException);
    // The upload may have left error or end-of-file bits behind. Cleared first, fail() after
    // close() speaks of the close alone, which is logged and does not change the upload's result.
    in.clear();
    in.close();
    if (in.fail())
        writelog("ERRORE [TKvelConnection.uploadAllegato] -->Cannot close \"" + fileName + "\"");
    return result;
}

namespace {

std::string uploadUrl(const TKvelConnection &conn, const std::string &object_name, std::int64_t fk_cartella,
                      const std::string &relTableName, std::int64_t relPk_ID, std::int64_t user_id_owner,
                      std::int32_t accesslevel, std::int64_t Forced_PK_ID) {
    // Only the last segment is sent, with either separator: "C:\docs\a.pdf" becomes "a.pdf".
    const std::size_t slash = object_name.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? object_name : object_name.substr(slash + 1);
    std::string url =
        conn.GetServiceUrl() +
        (conn.ConnectionType() == TConnectionType::ctHTTP_PHP ? "/upload_attachment.php?" : "/UploadAttachment?") +
        credentialKeys(conn) + "&filename=" + TKvelConnection::EncodeStringToUrl(name) + "&action=newfile";
    // Optional keys are added only for values that mean something. Owner, access level and related
    // record count from 1, while -1 stands for no folder and no forced key.
    if (user_id_owner > 0)
        url += "&userid=" + std::to_string(user_id_owner) + "&fk_users=" + std::to_string(user_id_owner);
    if (accesslevel > 0)
        url += "&accesslevel=" + std::to_string(accesslevel);
    if (fk_cartella != -1)
        url += "&fk_cartella=" + std::to_string(fk_cartella);
    if (Forced_PK_ID != -1)
        url += "&forcedpkid=" + std::to_string(Forced_PK_ID);
    if (!relTableName.empty())
        url += "&rel_tb_name=" + PercentEncode(relTableName);
    if (relPk_ID > 0)
        url += "&rel_pk_id=" + std::to_string(relPk_ID);
    return url;
}

} // namespace

// Sends the whole stream, from its start whatever its position, as one multipart field. The stream
// has to be seekable, because its length is found by seeking to the end. `size` is set before
// sending, so the caller has it even when the request fails. The status is returned unjudged.
THTTPResponse PostStreamPart(TKvelConnection &conn, const std::string &url, std::istream &stream,
                             const std::string &fileName, const std::string &contentType, std::int32_t connectTimeoutMs,
                             std::int64_t &size) {
    WorkReport writing(conn, TWorkMode::wmWrite);
    try {
        // A failure bit left by an earlier read would make both seeks below fail.
        stream.clear();
        stream.seekg(0, std::ios::end);
        const std::streamoff length = stream.tellg();
        stream.seekg(0, std::ios::beg);
        if (length < 0 || stream.fail())
            throw Exception("The content to upload cannot be read");
        size = length;

        // The field points at `counted`, which reads through `counting`, which reports to
        // `writing`; the request points at `form`. All of them are locals, so the request has to
        // be finished before this function returns.
        CountingStreamBuf counting(*stream.rdbuf(), [&writing](std::int64_t sent) { writing.work(sent); });
        std::istream counted(&counting);
        TKvelIdMultiPartFormDataStream multipart;
        TKvelIdFormDataField &field = multipart.addFFields();
        field.FieldName = "allegato";
        field.FileName = fileName;
        field.FieldStream = &counted;
        field.FieldSize = length;
        field.ContentType = contentType;
        field.SetInternalAssigned();
        // The progress maximum counts the field's content, not the multipart headers around it.
        multipart.TotalSize += field.FieldSize;
        const TMultipartFormData form = multipart.Form();

        THttpRequest request;
        request.Method = "POST";
        request.Url = EncodeUrlQueryForWire(url);
        request.Form = &form;
        request.ConnectionTimeoutMs = connectTimeoutMs;
        request.ReadTimeoutMs = conn.ReadTimeout();
        request.FileTransfer = true;
        // Begun before the request runs, because reading the content for sending already raises
        // work events.
        writing.begin(multipart.TotalSize);
        return executeReporting(conn, request, &writing, multipart.TotalSize);
    } catch (...) {
        // Does nothing if the report was never begun or executeReporting has already ended it.
        writing.end(true);
        throw;
    }
}

// The server answers an upload with the new attachment's key as plain text. Without RaiseException
// a failure comes back as pk_id -1 with the message in Error; http_status_code and FileSize keep
// what was learnt before it.
TRecUploadAllegatoResult TKvelConnection::uploadAllegato(std::istream &fileStream, const std::string &object_name,
                                                         std::int64_t fk_cartella, const std::string &relTableName,
                                                         std::int64_t relPk_ID, std::int64_t fk_Tipo_Allegati,
                                                         const std::string &descrizione_libera,
                                                         std::int64_t user_id_owner, std::int32_t accesslevel,
                                                         std::int64_t Forced_PK_ID, bool RaiseException) {
    TRecUploadAllegatoResult result;
    result.pk_id = -1;
    try {
        const THTTPResponse response =
            PostStreamPart(*this,
                           uploadUrl(*this, object_name, fk_cartella, relTableName, relPk_ID, user_id_owner,
                                     accesslevel, Forced_PK_ID),
                           fileStream, object_name, "pdf", kUploadConnectTimeoutMs, result.FileSize);
        result.http_status_code = response.StatusCode;
        if (response.StatusCode < 200 || response.StatusCode > 299)
            throw Exception("Http Response code " + std::to_string(response.StatusCode));
        result.pk_id = StrToInt64(response.Content);
    } catch (const std::exception &e) {
        result.Error = e.what();
        result.pk_id = -1;
        if (RaiseException)
            throw Exception("Errore " + result.Error);
    }
    // The rows that describe the upload are written only for an attachment that exists.
    if (!result.Completed())
        return result;
    // A relation needs both a table name and a record key; with only one of them no row is
    // written.
    if (!relTableName.empty() && relPk_ID > 0) {
        try {
            ExecQu("insert into ALLEGATI_RELATIONS (fk_allegati,table_name,fk_pk,fk_tipo_allegati) values (" +
                       std::to_string(result.pk_id) + "," + QuotedSQLString(relTableName) + "," +
                       std::to_string(relPk_ID) + "," + std::to_string(fk_Tipo_Allegati) + ")",
                   false);
        } catch (const std::exception &) {
            // The attachment is stored; a missing relation row does not undo it.
        }
    }
    // One statement sets both columns, so giving only the description also writes -1 as the type,
    // and giving only the type also overwrites the description.
    if (!descrizione_libera.empty() || fk_Tipo_Allegati != -1) {
        try {
            ExecQu("update allegati set Descrizione = " + QuotedSQLString(descrizione_libera) + ",fk_tipo_allegati = " +
                       std::to_string(fk_Tipo_Allegati) + " where pk_id = " + std::to_string(result.pk_id),
                   false);
        } catch (const std::exception &) {
            // As above: the upload stands without its description.
        }
    }
    return result;
}

// Draws the key from the Firebird generator before the insert, so it can be returned without
// reading the row back. A failed insert leaves a gap in the keys, as a generator does not go back.
std::int64_t TKvelConnection::creaNuovaCartella(std::int64_t fk_cartella, const std::string &nome_cartella) {
    try {
        const std::string parent = folderParentText(fk_cartella);
        const std::int64_t key = StrToInt64(QuReadFirstField("select gen_id(GEN_CARTELLE_ID,1) from rdb$database", ""));
        // A refused insert leaves the new key naming no folder: that is a failure, not a folder.
        if (!ExecQu("insert into CARTELLE (PK_ID,NOME_CARTELLA,FK_CARTELLA,TIPO_CARTELLA) values (" +
                        std::to_string(key) + "," + QuotedSQLString(nome_cartella) + "," + parent + ",1)",
                    false))
            throw Exception(getLastQueryError().empty() ? std::string("the folder was not created")
                                                        : getLastQueryError());
        return key;
    } catch (const std::exception &e) {
        throw Exception("[TKvelConnection.creaNuovaCartella] Error: " + std::string(e.what()));
    }
}

// Finds a folder by parent and name, ignoring case: the name is upper-cased here and the column by
// the database. Returns -1 when there is none.
std::int64_t TKvelConnection::getCartellaId(std::int64_t fk_cartella, const std::string &nome_cartella) {
    // Folders at the top are stored with a null parent, which "=" never matches.
    const std::string parent = folderParentText(fk_cartella);
    // Parent 42 gives "fk_cartella = 42"; -1 or the top folder key gives "fk_cartella is null".
    const std::string answer = QuReadFirstField(
        "select pk_id from CARTELLE where upper(trim(nome_cartella)) = " + QuotedSQLString(upperText(nome_cartella)) +
            " and fk_cartella " + (parent == "null" ? std::string("is null") : "= " + parent),
        "");
    if (Trim(answer).empty())
        return -1;
    const std::int64_t key = StrToInt64(answer);
    // Keys start at 1, so anything lower is reported like a missing folder.
    return key < 1 ? -1 : key;
}

// Unlike dloadFromUrl it does not judge the status: a 404 returns normally, with its code and body
// for the caller to look at. It throws only when the request itself fails. No work events are
// raised.
void TKvelConnection::httpGet(const std::string &url, TMemoryStreamRef &ResponseStream, std::string &outText,
                              std::int32_t &httpRespCode) {
    // A stream passed in is emptied and reused, so other holders of it see the new content; a null
    // one is created.
    if (!ResponseStream)
        ResponseStream = std::make_shared<TMemoryStream>();
    ResponseStream->bytes().clear();
    ResponseStream->position = 0;
    try {
        THttpRequest request;
        request.Method = "GET";
        request.Url = EncodeUrlQueryForWire(url);
        request.ReadTimeoutMs = FReadTimeout;
        request.ConnectionTimeoutMs = FConnectionTimeout;
        THTTPResponse response = THttpClient::Execute(request);
        // The text has to be taken from the answer before its content is moved into the stream
        // below.
        outText = AnswerText(response);
        httpRespCode = response.StatusCode;
        ResponseStream->bytes() = std::move(response.Content);
    } catch (const std::exception &e) {
        // After a failure the caller's reference is null, so an emptied stream cannot pass for an
        // empty answer.
        ResponseStream.reset();
        throw Exception("[TKvelConnection.httpGet] : " + std::string(e.what()));
    }
    ResponseStream->position = 0;
}

std::string TKvelConnection::GetProtoAndHost(const std::string &URI) { return TProviderHttp::getDomain(URI); }

// Texts that differ only in which non-ASCII character stands at a place get the same hash: "caffè"
// and "caffé" are both hashed as "caff?".
std::string TKvelConnection::String2MD5(const std::string &str) {
    // Each character outside 7-bit ASCII counts as one "?", whatever its UTF-8 length.
    std::string ascii;
    ascii.reserve(str.size());
    for (std::size_t i = 0; i < str.size();) {
        const auto c = static_cast<unsigned char>(str[i]);
        if (c < 0x80) {
            ascii += static_cast<char>(c);
            ++i;
            continue;
        }
        ascii += '?';
        // The lead byte tells how long the character should be: "è" is C3 A8, so the length is 2.
        // A stray continuation byte counts as a character of its own.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::size_t next = i + 1;
        // Stops at the first byte that is no continuation, so a sequence cut short does not
        // swallow the character after it.
        while (next < i + length && next < str.size() && (static_cast<unsigned char>(str[next]) & 0xC0) == 0x80)
            ++next;
        i = next;
    }
    return AsciiUpper(Md5Hex(ascii));
}

// Hashes the stream from its start, whatever its position, and leaves it at its end. The content
// is held in memory at once. An empty stream still gives a hash; an empty string stands for a
// failure.
std::string TKvelConnection::MakeHash256(std::istream &SS) {
    try {
        SS.clear();
        SS.seekg(0, std::ios::beg);
        const std::string content{std::istreambuf_iterator<char>(SS), std::istreambuf_iterator<char>()};
        if (SS.bad())
            return {};
        SS.clear();
        SS.seekg(0, std::ios::end);
        return AsciiUpper(Sha256Hex(content));
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace qn
