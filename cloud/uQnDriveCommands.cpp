/*
 * Carries out the file and folder operations of a cloud account: downloads, uploads, file details,
 * deletions, archive import and the check for a newer application version. Folder work and
 * deletions go through a TqnDatasetEntity, while file content travels through TProviderHttp, whose
 * answers come back unjudged, so the status is weighed here. Methods working on an attachment id
 * share a cache folder whose entries are named by company and id. Failures reach the caller in two
 * ways, as an exception or inside the returned record, and which one applies differs from method
 * to method. The importer feeds each archived file to the stream form of uploadFile, and the
 * public calls take their connection parameters as arguments and leave the cache alone.
 */
#include "cloud/uQnDriveCommands.h"

#include <glib.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "cloud/qnConnection.h"
#include "cloud/qnDatasetEntity.h"
#include "cloud/uProviderHTTP.h"
#include "platform/files/Digests.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

const char *const JsonType = "application/json";
const char *const Utf8 = "utf-8";

// The whole 2xx range counts as success here. Callers that compare with 200 directly are stricter:
// an answer of 204 passes this test but raises in editBaseWebFile.
bool succeeded(const IHTTPResponse &response) { return response.StatusCode >= 200 && response.StatusCode <= 299; }

// Text that does not convert surfaces as EConvertError. The header readers catch it to leave a
// field unset, and uploadFile lets it count as a failed upload.
std::int64_t toInt64(const std::string &text) {
    std::int64_t value = 0;
    valueFromText(typeInfo<std::int64_t>(), &value, text);
    return value;
}

// "docs/a.txt" gives "a.txt" and a bare name comes back whole. "docs/" gives an empty text, which
// is how importZipFiles tells a folder entry from a file.
std::string fileNamePart(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part without its closing separator; empty for a bare name.
std::string folderPart(const std::string &path) {
    // "a/b/c.txt" gives "a/b". A file directly under the root, "/c.txt", gives an empty text, the
    // same as a bare name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Takes the bytes by value so that callers can move them in, and sets the position to 0 so that
// the first read starts at the beginning of the content.
TMemoryStreamRef streamOf(std::string bytes) {
    auto stream = std::make_shared<TMemoryStream>();
    stream->bytes() = std::move(bytes);
    stream->position = 0;
    return stream;
}

// The starting state of every returned record: a FileSize of -1 means the size is not known, and a
// null MS means no content was received. Methods that return early rely on Downloaded being false
// already.
TRecAllegatoProp preparedResult() {
    TRecAllegatoProp result;
    result.Downloaded = false;
    result.OriginalFileName.clear();
    result.DisplayFileName.clear();
    result.FileSize = -1;
    result.MS = nullptr;
    result.CacheFileName.clear();
    result.TagObject = nullptr;
    return result;
}

// Reads the attachment headers into the result, each on its own: one that is missing or does
// not convert leaves its field as it was. Returns whether "pk_attachment" gave an id.
bool readAttachmentHeaders(const IHTTPResponse &response, TRecAllegatoProp &result) {
    result.OriginalFileName = response.HeaderValue("filename");
    const std::string path = response.HeaderValue("v_path");
    // The defaults matter to callers: a file without a revision reads as "0", which
    // ckPublicApplicationVersion turns into the number 0, so it never counts as newer than an
    // installed version.
    result.v_path = path.empty() ? "/" : path;
    const std::string revision = response.HeaderValue("v_revision");
    result.v_revision = revision.empty() ? "0" : revision;
    // The size and the id are converted in separate blocks, so an unusable size leaves FileSize at
    // -1 and still lets the id be read.
    try {
        result.FileSize = toInt64(response.HeaderValue("filesize"));
    } catch (const EConvertError &) {
    }
    try {
        // The id decides the return value because callers check that the answer is about the
        // requested file when an id is present, and let the record through without that check
        // otherwise.
        result.pk_id = toInt64(response.HeaderValue("pk_attachment"));
        return true;
    } catch (const EConvertError &) {
        return false;
    }
}

// A cache entry is written beside its place and renamed into it, so that a reader of the
// cache never sees half a file.
bool writeFileAtomically(const std::string &path, const std::string &bytes) {
    // A write error becomes a return value because losing a cache entry need not lose the content
    // in memory. The caller decides: dloadFile by id reports it, the other callers carry on.
    try {
        WriteFileAtomic(path, bytes);
        return true;
    } catch (const EFileError &) {
        return false;
    }
}

// A missing file and one that cannot be read give the same answer, so for the cache both simply
// lead to a download.
bool readWholeFile(const std::string &path, std::string &bytes) {
    if (!FileExists(path))
        return false;
    try {
        bytes = ReadFileBytes(path);
        return true;
    } catch (const EFileError &) {
        return false;
    }
}

// Keeps the characters of the Unicode number categories, as the revision parts are read.
std::string numberCharacters(const std::string &part) {
    // Works on code points but copies the original bytes, so a digit of several bytes stays
    // intact. "12b" becomes "12" and "rc3" becomes "3", while "1-2" closes up to "12".
    std::string kept;
    std::size_t pos = 0;
    while (pos < part.size()) {
        const std::size_t start = pos;
        const char32_t cp = NextCodePoint(part, pos);
        const GUnicodeType type = g_unichar_type(static_cast<gunichar>(cp));
        if (type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER)
            kept.append(part, start, pos - start);
    }
    return kept;
}

// The public service is chosen when user name and password are both empty. Having either one of
// them is enough to select the service for accounts.
std::string publicService(const TConnectionParam &params) {
    return params.userName.empty() && params.password.empty() ? "downloadattachmentpub" : "DownloadAttachment";
}

// An entry name that could put a file outside the folder the archive is imported into.
bool unsafeEntryName(const std::string &name) {
    if (name.empty())
        return false;
    // A leading slash makes the name absolute, and a backslash is a separator on some systems, so
    // it is refused anywhere in the name instead of being interpreted.
    if (name.front() == '/' || name.find('\\') != std::string::npos)
        return true;
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        // Compares whole path segments: "a/../b" is refused, whereas "a..b/c" passes because its
        // dots are part of a longer name. After a trailing slash the last segment is empty and
        // compares unequal.
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0)
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

// minizip does not open an archive without entries: just the end record, with its comment.
bool isEmptyArchive(const std::string &path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The end record of a ZIP file has 22 fixed bytes and a comment whose length is a 16-bit
    // number, so a size outside 22 to 65557 cannot be an archive without entries. The file is read
    // into memory after this test, which keeps that read small.
    if (ec || size < 22 || size > 22 + 65535)
        return false;
    std::string bytes;
    if (!readWholeFile(path, bytes) || bytes.size() != size)
        return false;
    // ZIP numbers are little-endian: the bytes 05 01 read as 5 + 256 = 261. Going through unsigned
    // char keeps a byte above 127 from turning negative.
    const auto u16 = [&bytes](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    // Both entry counts must be 0 and the comment length at offset 20 must account for everything
    // after the record: a file of 27 bytes has to declare a comment of 5. Trailing data or a
    // truncated comment therefore fails the test.
    return bytes.compare(0, 4, "PK\x05\x06") == 0 && u16(8) == 0 && u16(10) == 0 && u16(20) == size - 22;
}

// An entry's content on disk for the length of its upload.
class TempEntryFile {
  public:
    TempEntryFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qn-import-XXXXXX").string();
        // mkstemp replaces the X characters in place and creates the file, so the name is taken at
        // once and no other process can be given the same one. The descriptor is closed because
        // the importer opens the path with its own streams.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw Exception("Cannot create a temporary file for the archive import");
        ::close(fd);
        path_ = std::move(pattern);
    }
    ~TempEntryFile() {
        // The error code form of remove is used because a destructor may run while an exception is
        // already on its way, and a second one would end the program.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TempEntryFile(const TempEntryFile &) = delete;
    TempEntryFile &operator=(const TempEntryFile &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Owns a minizip handle and releases it once, which is why it cannot be copied. The handle also
// carries the position in the archive: importZipFiles moves it through get(), and the methods
// about the current entry report on wherever it stands. They need a handle that opened, so valid()
// comes first.
class ZipReader {
  public:
    explicit ZipReader(const std::string &fileName) : file_(unzOpen64(fileName.c_str())) {}
    ~ZipReader() {
        if (file_)
            unzClose(file_);
    }
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool valid() const { return file_ != nullptr; }
    unzFile get() const { return file_; }
    // False when the reader reports a failure on release.
    bool close() {
        if (!file_)
            return true;
        // The handle is cleared as it is closed, so the destructor does not close it a second
        // time. A reader that never opened an archive reports success, which is what an archive
        // without entries needs.
        const int rc = unzClose(std::exchange(file_, nullptr));
        return rc == UNZ_OK;
    }

    std::string currentName() const {
        // Asks twice: the first call gives the length of the name, the second fills a buffer of
        // exactly that length. The string's size comes from the header, so no terminating zero is
        // needed.
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw Exception("Cannot read the archive's entry list");
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(file_, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            throw Exception("Cannot read the archive's entry list");
        return name;
    }

    // The size the entry's header declares once inflated.
    std::uint64_t currentDeclaredSize() const {
        // This is the header's claim and nothing is inflated to confirm it. It serves to refuse an
        // oversized archive early; inflateCurrent measures the real size.
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw Exception("Cannot read the archive's entry list");
        return info.uncompressed_size;
    }

    // Inflates the current entry piece by piece into `sink` (when given) and returns its size,
    // or nothing as soon as it passes `room` bytes. Its content is checked against its CRC.
    std::optional<std::uint64_t> inflateCurrent(const std::string &name, std::uint64_t room,
                                                const std::function<void(const char *, std::size_t)> &sink) const {
        // The entry name is used for the error message alone; what gets inflated is the entry the
        // handle stands on.
        const std::string error = "Cannot read \"" + name + "\" from the archive";
        if (unzOpenCurrentFile(file_) != UNZ_OK)
            throw Exception(error);
        std::uint64_t size = 0;
        std::vector<char> buffer(65536);
        for (;;) {
            const int n = unzReadCurrentFile(file_, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0) {
                unzCloseCurrentFile(file_);
                throw Exception(error);
            }
            if (n == 0)
                break;
            // Counted before the piece is handed on, so the sink never receives more than `room`
            // bytes. With room for 100000, a first piece of 65536 is passed on; a second full
            // piece brings the count to 131072 and ends the call without reaching the sink. A size
            // equal to `room` is accepted.
            size += static_cast<std::uint64_t>(n);
            if (size > room) {
                unzCloseCurrentFile(file_);
                return std::nullopt;
            }
            if (sink)
                sink(buffer.data(), static_cast<std::size_t>(n));
        }
        // minizip compares the CRC when an entry that was read to its end is closed, so this
        // result is the content check. On the early exits above the entry is already given up and
        // the result does not matter.
        if (unzCloseCurrentFile(file_) != UNZ_OK)
            throw Exception(error);
        return size;
    }

  private:
    unzFile file_;
};

} // namespace

// Fetched at the start of the methods that need it, so a missing connection is reported before any
// request goes out. The public calls do not use it.
TQnConnection &TqnDriveCommands::connection() const {
    if (!FqnConnection)
        throw Exception("qnConnection is not defined");
    return *FqnConnection;
}

// An empty result means that no cache is configured, and callers skip both reading and storing.
// The folder is joined without adding a separator: "/cache/" with company "acme" and id 42 gives
// "/cache/acme_42". The company part keeps equal ids of different companies apart.
std::string TqnDriveCommands::cacheFileName(std::int64_t pk_id) const {
    const std::string &folder = connection().attchmentCachePath();
    if (folder.empty())
        return {};
    const std::string &company = connection().CompanyID();
    // The company id becomes part of a file name, so a slash or ".." in it could lead out of the
    // cache folder.
    if (company.find('/') != std::string::npos || company.find("..") != std::string::npos)
        throw Exception("Invalid company id for the attachment cache: \"" + company + "\"");
    return folder + company + "_" + std::to_string(pk_id);
}

// Answers with the folder's id instead of a yes or no, and with 0 when there is none. The creation
// parameter is sent on request alone, so a plain check asks for nothing to be created.
std::int64_t TqnDriveCommands::folderExists(const std::string &fullFolderPath, bool createIfNotExists) {
    TqnDatasetEntity table(this);
    table.SetqnConnection(&connection());
    table.SetqnParam("fullpath", fullFolderPath);
    if (createIfNotExists)
        table.SetqnParam("create_if_not_exists", "Y");
    table.SetqnEntityName("folderexists");
    table.Open();
    if (table.IsEmpty())
        return 0;
    table.First();
    // A null key reads as 0, the same as no folder.
    return table.FieldByName("pk_id").AsLargeInt();
}

// Lists the folders below one fixed parent path. `maxRecords` is passed to the dataset, and an
// empty answer gives an empty list, not an error.
std::vector<TRecFolderProp> TqnDriveCommands::getWebTemplateNames(std::int64_t maxRecords) {
    std::vector<TRecFolderProp> result;
    TqnDatasetEntity table(this);
    table.SetqnConnection(&connection());
    table.SetqnParam("FULL_PARENT_PATH", "/@web/custom_template");
    table.SetqnParam("fkparentfolder", "-1000");
    table.SetqnEntityName("folders");
    table.SetqnMaxRecords(maxRecords);
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
        TRecFolderProp folder;
        folder.PK_ID = table.FieldByName("pk_id").AsLargeInt();
        folder.FolderName = table.FieldByName("name").AsString();
        folder.FolderFullPath = table.FieldByName("FullPath").AsString();
        result.push_back(folder);
    }
    return result;
}

bool TqnDriveCommands::deleteFolder(std::int64_t pk_folder) {
    TqnDatasetEntity table(this);
    table.SetqnConnection(&connection());
    table.SetqnApplyUpdateAfterDelete(true);
    table.SetqnApplyUpdateAfterPost(true);
    // Cleared before the id is set, so that no earlier parameter narrows or widens the query for
    // this folder.
    table.qnParams().clear();
    table.SetqnParam("pk_folder", std::to_string(pk_folder));
    table.SetqnEntityName("folders");
    table.Open();
    // Only the folder asked for is deleted, whatever else the answer holds.
    table.First();
    while (!table.Eof() && table.FieldByName("pk_id").AsLargeInt() != pk_folder)
        table.Next();
    if (table.Eof())
        throw Exception("Folder not found");
    // Deletions are sent at once; a refusal raises from here.
    table.Delete();
    return true;
}

// Folder 7 with file 9 sends "pk_allegato=9". When neither id is positive the request still goes
// out, with an empty query. The answer's text is returned as it came.
std::string TqnDriveCommands::buildcustomweb(std::int64_t fk_cartella, std::int64_t fk_allegato) {
    TQnConnection &conn = connection();
    std::string query;
    if (fk_cartella > 0)
        query = "fk_cartella=" + std::to_string(fk_cartella);
    // One file is built instead of its folder when both are given.
    if (fk_allegato > 0)
        query = "pk_allegato=" + std::to_string(fk_allegato);
    const IHTTPResponse response =
        TProviderHttp::doGet(conn.ConnectionParams(), "buildcustomweb", query, JsonType, Utf8);
    if (!succeeded(response))
        throw Exception("Error on building web[" + std::to_string(response.StatusCode) +
                        "]: " + response.ContentAsString());
    return response.ContentAsString();
}

TrcdFileCartella TqnDriveCommands::editBaseWebFile(const std::string &relativeFileName) {
    TQnConnection &conn = connection();
    const IHTTPResponse response =
        TProviderHttp::doGet(conn.ConnectionParams(), "customizewebfile",
                             "filename=" + TProviderHttp::EscapeQueryValue(relativeFileName), JsonType, Utf8);
    const std::string answer = response.ContentAsString();
    if (response.StatusCode != 200)
        throw Exception("Errore [" + std::to_string(response.StatusCode) + "] operazione di edit del file [" +
                        relativeFileName + "]:" + answer);
    // The answer is a pair such as "15,8": file id 15 and folder id 8. The status has been judged
    // by now, so an error text is not mistaken for a pair.
    const auto comma = answer.find(',');
    if (comma == std::string::npos)
        throw EConvertError("'" + answer + "' is not a file and folder id pair");
    // Anything after a second comma is left out. In "15,8,x" the commas stand at 2 and 4, so the
    // folder id takes 4 - 2 - 1 = 1 character.
    const auto next = answer.find(',', comma + 1);
    TrcdFileCartella result;
    result.pk_allegato = toInt64(answer.substr(0, comma));
    result.pk_cartella =
        toInt64(answer.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1));
    return result;
}

// A cached copy is returned as found, without a request; otherwise the file is fetched into
// memory. A refused request does not raise: Downloaded stays false and MS holds the answer's text,
// so callers must look at Downloaded before using the content.
TRecAllegatoProp TqnDriveCommands::dloadFile(std::int64_t pk_id, std::int32_t, bool) {
    if (pk_id < 1)
        throw Exception("Specified attachment ID not exists");
    TQnConnection &conn = connection();
    TRecAllegatoProp result = preparedResult();
    const std::string cacheFile = cacheFileName(pk_id);

    std::string cached;
    if (!cacheFile.empty() && readWholeFile(cacheFile, cached)) {
        result.MS = streamOf(std::move(cached));
        result.CacheFileName = cacheFile;
        result.FileSize = static_cast<std::int64_t>(result.MS->size());
        result.Downloaded = true;
        return result;
    }

    const IHTTPResponse response =
        TProviderHttp::doDownload(conn.ConnectionParams(), "DownloadAttachment", "docId=" + std::to_string(pk_id),
                                  JsonType, Utf8, {nullptr, OnTransferTick});
    result.Downloaded = succeeded(response);
    result.MS = streamOf(response.ContentAsString());
    // A refused answer is kept out of the cache, or its error text would later be served as the
    // file. If the entry cannot be written, Downloaded turns false even though MS still holds the
    // content, which is stricter than dloadFileTo.
    if (!cacheFile.empty() && result.Downloaded) {
        result.CacheFileName = cacheFile;
        if (!writeFileAtomically(cacheFile, result.MS->bytes()))
            result.Downloaded = false;
    }
    return result;
}

// Streams the file to disk instead of holding it in memory. Content that fails a check comes back
// with Error set, a refused request with the answer in MS, and in both cases Downloaded is false.
// The file is committed to `localFileName` after all checks have passed, and `unverified` may be
// null when the caller does not need that detail.
TRecAllegatoProp TqnDriveCommands::dloadFileTo(std::int64_t pk_id, const std::string &localFileName,
                                               const std::string &contentSha256, std::int64_t fileSize,
                                               bool *unverified) {
    if (pk_id < 1)
        throw Exception("Specified attachment ID not exists");
    if (unverified)
        *unverified = false;
    TQnConnection &conn = connection();
    TRecAllegatoProp result = preparedResult();
    result.DestFileName = localFileName;
    const std::string cacheFile = cacheFileName(pk_id);
    // Why content is not what the cloud lists; empty when it is, or when nothing tells.
    const auto mismatch = [&](const std::string &file, std::uint64_t size) -> std::string {
        // A digest decides alone; the size is compared when there is none, and a `fileSize` of 0
        // or less means that no size is listed. With neither, nothing can be held against the
        // content and a cached copy is accepted as it is.
        if (!contentSha256.empty())
            return SameText(Sha256FileHex(file), contentSha256)
                       ? std::string()
                       : "its content does not match the SHA-256 digest the cloud lists";
        if (fileSize > 0 && size != static_cast<std::uint64_t>(fileSize))
            return "its content is " + std::to_string(size) + " bytes long, not the " + std::to_string(fileSize) +
                   " bytes the cloud lists";
        return {};
    };

    // A cache entry that does not match was cut short or damaged: it is fetched again.
    if (!cacheFile.empty() && FileExists(cacheFile)) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(cacheFile, ec);
        if (!ec && mismatch(cacheFile, size).empty()) {
            // A failed copy raises from here, because this is the file the caller asked for and
            // not just a cache entry.
            CopyFileAtomic(cacheFile, localFileName);
            result.CacheFileName = cacheFile;
            result.Downloaded = true;
            return result;
        }
    }

    // A peer that sends without end must not fill the disk: the file ends at what the cloud
    // lists, or at the limit for a file of unknown size.
    struct TooLong {};
    // A listed size of 500 gives a bound of 500; a size of 0 or -1 falls back to MaxDownloadBytes.
    // Negative limits are raised to 0 before the cast, since -1 would otherwise become an enormous
    // unsigned bound.
    const std::uint64_t bound =
        static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize > 0 ? fileSize : MaxDownloadBytes, 0));
    std::uint64_t written = 0;
    TAtomicFileWriter file(localFileName);
    IHTTPResponse response;
    try {
        response = TProviderHttp::doDownload(conn.ConnectionParams(), "DownloadAttachment",
                                             "docId=" + std::to_string(pk_id), JsonType, Utf8,
                                             {[&file, &written, bound](std::string_view bytes) {
                                                  // `written` never passes `bound`, so the subtraction
                                                  // cannot wrap, whereas adding the two sizes might
                                                  // overflow. With a bound of 500 and 400 written, a
                                                  // piece of 100 is taken and one of 101 is refused
                                                  // before any of it is stored. The local exception
                                                  // type keeps this case distinct from transport
                                                  // errors.
                                                  if (bytes.size() > bound - written)
                                                      throw TooLong{};
                                                  written += bytes.size();
                                                  file.Write(bytes);
                                              },
                                              OnTransferTick});
    } catch (const TooLong &) {
        result.Error = "its content is longer than the " + std::to_string(bound) + " bytes " +
                       (fileSize > 0 ? "the cloud lists" : "a file of unknown size may hold");
        return result;
    }
    if (!succeeded(response)) {
        result.MS = streamOf(response.ContentAsString());
        return result;
    }
    // An answer ended by closing the connection looks whole when it was cut short: only the
    // digest or the size tells.
    result.Error = mismatch(file.TempPath(), written);
    if (!result.Error.empty())
        return result;
    // Without a digest or a size, an answer that declared its own end still counts as checked. If
    // none of the three holds, the file is delivered but flagged through `unverified` and kept out
    // of the cache, so the next request fetches it again.
    const bool checked = !contentSha256.empty() || fileSize > 0 || response.EndDeclared();
    if (!checked && unverified)
        *unverified = true;
    if (!cacheFile.empty() && checked) {
        // The cache only spares a later download: a cache that cannot be written does not fail
        // the file asked for.
        try {
            // Copied from the temporary file, so this has to happen before Commit moves the
            // content to its final place.
            CopyFileAtomic(file.TempPath(), cacheFile);
            result.CacheFileName = cacheFile;
        } catch (const EFileError &) {
        }
    }
    file.Commit();
    result.Downloaded = true;
    return result;
}

// The cache is not consulted first because its entries are named by id, and the id is known only
// from the answer's headers. Unlike the form that takes an id, a status other than 200 raises
// here.
TRecAllegatoProp TqnDriveCommands::dloadFile(const std::string &fileName, std::int32_t, bool) {
    TQnConnection &conn = connection();
    TRecAllegatoProp result = preparedResult();
    const IHTTPResponse response = TProviderHttp::doDownload(conn.ConnectionParams(), "DownloadAttachment",
                                                             "fname=" + TProviderHttp::EscapeQueryValue(fileName),
                                                             JsonType, Utf8, {nullptr, OnTransferTick});
    if (response.StatusCode != 200)
        throw Exception("Error downloading file:" + fileName + response.ContentAsString());
    result.MS = streamOf(response.ContentAsString());
    result.Downloaded = true;
    try {
        result.pk_id = toInt64(response.HeaderValue("pk_attachment"));
    } catch (const EConvertError &) {
        return result; // no id: nothing names a cache file
    }
    const std::string cacheFile = cacheFileName(result.pk_id);
    if (!cacheFile.empty()) {
        result.CacheFileName = cacheFile;
        writeFileAtomically(cacheFile, result.MS->bytes());
    }
    return result;
}

// Asks with HEAD and does not judge the status: the headers tell what was found. An answer without
// a usable id yields a record with the defaults still in place, while one naming a different id
// raises.
TRecAllegatoProp TqnDriveCommands::getFileInfo(std::int64_t pk_id) {
    if (pk_id < 1)
        throw Exception("Specified attachment ID not exists");
    TQnConnection &conn = connection();
    TRecAllegatoProp result = preparedResult();
    const IHTTPResponse response = TProviderHttp::doHead(conn.ConnectionParams(), "DownloadAttachment",
                                                         "docId=" + std::to_string(pk_id), JsonType, Utf8);
    if (readAttachmentHeaders(response, result) && result.pk_id != pk_id)
        throw Exception("Wrong file info");
    // An HTTP answer to HEAD normally has no body, so MS usually stays null and the cache is left
    // untouched.
    if (!response.ContentAsString().empty()) {
        result.MS = streamOf(response.ContentAsString());
        const std::string cacheFile = cacheFileName(pk_id);
        if (!cacheFile.empty()) {
            result.CacheFileName = cacheFile;
            writeFileAtomically(cacheFile, result.MS->bytes());
        }
    }
    return result;
}

TRecAllegatoProp TqnDriveCommands::getFileInfo(const std::string &fname) {
    if (fname.empty())
        throw Exception("Filename not specified");
    TQnConnection &conn = connection();
    TRecAllegatoProp result = preparedResult();
    const IHTTPResponse response =
        TProviderHttp::doHead(conn.ConnectionParams(), "DownloadAttachment",
                              "fname=" + TProviderHttp::EscapeQueryValue(fname), JsonType, Utf8);
    const bool gotId = readAttachmentHeaders(response, result);
    // Compared with `fname` as given, including any folder in it, whereas getPublicFileInfo
    // compares the last part of the path. Case is ignored for ASCII letters.
    if (gotId && AsciiLower(result.OriginalFileName) != AsciiLower(fname))
        throw Exception("Wrong file info");
    if (!response.ContentAsString().empty()) {
        result.MS = streamOf(response.ContentAsString());
        const std::string cacheFile = gotId ? cacheFileName(result.pk_id) : std::string();
        if (!cacheFile.empty()) {
            result.CacheFileName = cacheFile;
            writeFileAtomically(cacheFile, result.MS->bytes());
        }
    }
    return result;
}

// Returns the new attachment's id. A failure inside the try block raises or gives -1, depending on
// ARaiseException, but a missing connection or a null stream raises either way.
std::int64_t TqnDriveCommands::uploadFile(std::istream *AFileStream, const std::string &AObject_name,
                                          std::int32_t AFk_directory, const std::string &ARelTableName,
                                          std::int64_t ARelPk_ID, std::int32_t AAttachment_type,
                                          const std::string &ADescription, std::int32_t, std::int32_t AAccesslevel,
                                          std::int64_t AForced_PK_ID, bool ARaiseException,
                                          const std::string &AFullPath, const std::string &ACustomProtocol) {
    TQnConnection &conn = connection();
    if (!AFileStream)
        throw Exception("content stream is empty");
    std::int64_t result = -1;
    // Declared outside the try block so that the handler can quote what the cloud said. It is
    // empty when the failure came before an answer.
    std::string answer;
    try {
        // An error state left by earlier reading would make the seek below do nothing.
        AFileStream->clear();
        TMultipartFormData form;
        // A stream that knows its length is sent as it is read, so a large file is never held
        // whole; any other is read first.
        const std::streampos end = AFileStream->seekg(0, std::ios::end).tellg();
        // A stream that cannot seek is now in a failed state, which would spoil the rewind as
        // well. The length is used only if it was found and the rewind worked; otherwise the
        // stream is read to its end.
        AFileStream->clear();
        AFileStream->seekg(0);
        if (end != std::streampos(-1) && !AFileStream->fail()) {
            form.AddStream("allegato", *AFileStream, static_cast<std::int64_t>(end), AObject_name);
        } else {
            AFileStream->clear();
            std::string content{std::istreambuf_iterator<char>(*AFileStream), std::istreambuf_iterator<char>()};
            if (AFileStream->bad())
                throw Exception("Cannot read the content stream");
            form.AddBytes("allegato", content, AObject_name);
        }

        // The record's visible members become the query parameters, so renaming a member changes
        // what is sent to the cloud.
        TUploadAttachmentParams query;
        query.filename = fileNamePart(AObject_name);
        query.action = "newfile";
        query.userid = conn.LastValidateAccountData().UserId;
        query.fk_users = conn.LastValidateAccountData().UserId;
        query.fk_cartella = AFk_directory;
        query.forcedpkid = AForced_PK_ID;
        query.rel_tb_name = ARelTableName;
        query.rel_pk_id = ARelPk_ID;
        query.attachment_type = AAttachment_type;
        query.description = ADescription;
        query.accesslevel = AAccesslevel;
        query.Forced_pk_id = AForced_PK_ID;
        query.fullpath = AFullPath;
        query.custom_protocol = ACustomProtocol;

        const IHTTPResponse response =
            TProviderHttp::doPostMultiPart(conn.ConnectionParams(), "UploadAttachment", query, form,
                                           "multipart/form-data", Utf8, {nullptr, OnTransferTick});
        answer = response.ContentAsString();
        if (response.StatusCode < 200 || response.StatusCode > 300)
            throw Exception("[TKvelConnection.uploadAllegato] ERRORE: " + answer);
        // A successful status with a text that is not a number raises here and so counts as a
        // failed upload.
        result = toInt64(answer);
    } catch (const std::exception &e) {
        if (ARaiseException)
            throw Exception("[TqnDriveCommands.uploadFile] Error: " + answer + "-->" + e.what());
        result = -1;
    }
    return result;
}

std::int64_t TqnDriveCommands::uploadFile(const std::string &fileName, const std::string &LogicalFileName,
                                          std::int64_t fk_folder, const std::string &Description,
                                          const std::string &AFullPath, const std::string &ACustomProtocol) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        throw Exception("Cannot open file \"" + fileName + "\"");
    // The logical name is what the cloud stores. Without one, "/tmp/a.txt" is uploaded as "a.txt".
    // Errors are requested as exceptions, so a failure does not come back as -1.
    const std::string name = LogicalFileName.empty() ? fileNamePart(fileName) : LogicalFileName;
    return uploadFile(&file, name, static_cast<std::int32_t>(fk_folder), "", -1, -1, Description,
                      static_cast<std::int32_t>(connection().UserId()), -1, -1, true, AFullPath, ACustomProtocol);
}

// Posts a deletion mark for the id, where deleteFolder opens the rows and deletes one. The result
// is true whenever the post returns, so a failure can show itself only as an exception.
bool TqnDriveCommands::deleteFile(std::int64_t pk_allegato) {
    TqnDatasetEntity table(this);
    table.SetqnConnection(&connection());
    table.SetqnEntityName("files");
    TStringList params;
    SetListValue(params, "PK_ID", std::to_string(pk_allegato));
    SetListValue(params, "DELETED", "S");
    SetListValue(params, "qnEntity", "files");
    table.customPost(&params, nullptr);
    return true;
}

// Walks the archive three times: names and declared sizes, then real sizes, then the uploads.
// Returns the number of files uploaded, folder entries not counted. An upload that fails in the
// last walk raises and stops the import, and files sent before it stay in the cloud. EndDload is
// called only when the import reaches its end.
std::int64_t TqnDriveCommands::importZipFiles(const std::string &ParentFolder, const std::string &ArcFileName,
                                              std::vector<std::string> *LogLines, const TProgressProc &progrFunc,
                                              const TBeforeDownload &beforeDload, const TEndDownload &EndDload) {
    if (LogLines)
        LogLines->push_back("##### START ON BASE DIR " + ParentFolder + "#####");
    ZipReader zip(ArcFileName);
    if (!zip.valid() && !isEmptyArchive(ArcFileName))
        throw Exception("Cannot open the archive \"" + ArcFileName + "\"");
    // A limit of 0 or less is taken as 0, which refuses every archive whose entries hold any
    // content.
    const std::uint64_t limit = MaxArchiveExpandedSize > 0 ? static_cast<std::uint64_t>(MaxArchiveExpandedSize) : 0;
    const auto tooLarge = [&] {
        return Exception("The archive \"" + ArcFileName + "\" expands to more than " + std::to_string(limit) +
                         " bytes");
    };

    // Every name and size is checked before anything is uploaded, so a refused archive leaves
    // no part of itself in the cloud.
    struct Entry {
        std::string name;
        std::uint64_t size = 0;
    };
    std::vector<Entry> entries;
    std::uint64_t declared = 0;
    int rc = zip.valid() ? unzGoToFirstFile(zip.get()) : UNZ_END_OF_LIST_OF_FILE;
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        entries.push_back({zip.currentName()});
        if (unsafeEntryName(entries.back().name))
            throw Exception("The archive \"" + ArcFileName + "\" holds an entry outside its folder: \"" +
                            entries.back().name + "\"");
        const std::uint64_t size = zip.currentDeclaredSize();
        // `declared` never exceeds `limit`, so the subtraction cannot wrap, while adding a huge
        // declared size to the sum could. With a limit of 1000 and 900 declared, an entry of 100
        // still fits and one of 101 does not.
        if (size > limit - declared)
            throw tooLarge();
        declared += size;
    }
    // The walk also stops on a read error. Going on would import the entries seen so far as if
    // they were the whole archive.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        throw Exception("Cannot read the archive \"" + ArcFileName + "\"");
    // A header may understate what its entry inflates to: each entry is inflated and counted
    // (and its CRC checked) before the first upload, and no further than the limit allows.
    std::uint64_t expanded = 0;
    rc = entries.empty() ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip.get());
    // Entries are matched by position, as each walk follows the archive's own order. Should this
    // one find more entries than the first, `rc` is still UNZ_OK at the end and the check below
    // refuses the archive.
    for (auto entry = entries.begin(); rc == UNZ_OK && entry != entries.end(); rc = unzGoToNextFile(zip.get())) {
        const auto size = zip.inflateCurrent(entry->name, limit - expanded, nullptr);
        if (!size)
            throw tooLarge();
        // The measured size replaces the initial 0 and becomes the exact amount the upload walk
        // expects.
        entry->size = *size;
        expanded += *size;
        ++entry;
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        throw Exception("Cannot read the archive \"" + ArcFileName + "\"");
    if (beforeDload)
        beforeDload(ArcFileName, static_cast<std::int64_t>(entries.size()));

    std::int64_t uploaded = 0;
    std::int64_t index = 0;
    for (rc = entries.empty() ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip.get());
         rc == UNZ_OK && index < static_cast<std::int64_t>(entries.size()); rc = unzGoToNextFile(zip.get()), ++index) {
        const Entry &entry = entries[static_cast<std::size_t>(index)];
        const std::string &fname = entry.name;
        const std::string fsize = std::to_string(entry.size);
        // A name ending in "/" has no file part. Such a folder entry is logged and reported as
        // progress, but nothing is uploaded for it.
        const std::string VFNAME = fileNamePart(fname);
        const std::string VPATH = folderPart(fname);
        if (!VFNAME.empty()) {
            // Inflated to disk and sent from there as it is read: memory stays the same
            // whatever the entry's size.
            TempEntryFile temp;
            {
                std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
                const auto size = zip.inflateCurrent(fname, entry.size, [&out](const char *bytes, std::size_t n) {
                    out.write(bytes, static_cast<std::streamsize>(n));
                });
                // Closed before the test because buffered bytes may fail to reach the disk only at
                // this point.
                out.close();
                if (!out)
                    throw Exception("Cannot write \"" + fname + "\" from the archive to a temporary file");
                // An entry that now inflates to more gives an empty optional, which also compares
                // unequal, so both a longer and a shorter result stop the import.
                if (size != entry.size)
                    throw Exception("Cannot read \"" + fname + "\" from the archive");
            }
            std::ifstream stream(temp.path(), std::ios::binary);
            if (!stream)
                throw Exception("Cannot read \"" + fname + "\" back from its temporary file");
            // Entry "a/b/c.txt" imported into "/docs" is sent as "c.txt" with the full path
            // "/docs/a/b". An entry at the top of the archive gets "/docs/".
            const std::int64_t id =
                uploadFile(&stream, VFNAME, -1, "", -1, -1, "", -1, -1, -1, true, ParentFolder + "/" + VPATH, "");
            ++uploaded;
            if (LogLines)
                LogLines->push_back("[" + std::to_string(id) + "]" + fname + " --> " + fsize + "bytes");
        } else if (LogLines) {
            LogLines->push_back("### " + fname + " --> " + fsize + "bytes");
        }
        if (progrFunc)
            progrFunc(index, 0);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE && rc != UNZ_OK)
        throw Exception("Cannot read the archive \"" + ArcFileName + "\"");
    if (LogLines)
        LogLines->push_back("##### END " + ParentFolder + "#####");
    // Closed here instead of in the destructor because the result is reported: EndDload receives
    // 200 for a clean release and 401 otherwise. The count of uploaded files is returned in both
    // cases.
    const bool released = zip.close();
    if (EndDload)
        EndDload(released ? 200 : 401);
    return uploaded;
}

// Works without a connection object and stores nothing in the cache. The cloud is asked by full
// path, but the name it reports is compared with the last part alone, so
// "/applications/public/app.zip" matches "app.zip".
TRecAllegatoProp TqnDriveCommands::getPublicFileInfo(const TConnectionParam &ConnectionParams,
                                                     const std::string &fname) {
    if (fname.empty())
        throw Exception("Filename not specified");
    TRecAllegatoProp result = preparedResult();
    const IHTTPResponse response =
        TProviderHttp::doHead(ConnectionParams, publicService(ConnectionParams),
                              "fname=" + TProviderHttp::EscapeQueryValue(fname), JsonType, Utf8);
    if (readAttachmentHeaders(response, result) &&
        AsciiLower(result.OriginalFileName) != AsciiLower(fileNamePart(fname)))
        throw Exception("Wrong file info");
    if (!response.ContentAsString().empty())
        result.MS = streamOf(response.ContentAsString());
    return result;
}

TRecAllegatoProp TqnDriveCommands::dloadPublicFile(const TConnectionParam &ConnectionParams,
                                                   const std::string &fileName, bool,
                                                   const TReceiveDataEvent &OnReceiveData) {
    TRecAllegatoProp result = preparedResult();
    const IHTTPResponse response = TProviderHttp::doDownload(ConnectionParams, publicService(ConnectionParams),
                                                             "fname=" + TProviderHttp::EscapeQueryValue(fileName),
                                                             "application/x-binary", "", {}, OnReceiveData);
    // The answer's text is left out of the message here. On success the content is in MS and
    // Downloaded keeps its initial false, so the version check sets it itself.
    if (response.StatusCode != 200)
        throw Exception("Error downloading file:" + fileName);
    result.MS = streamOf(response.ContentAsString());
    return result;
}

TUpdateApplicationInfo TqnDriveCommands::ckPublicApplicationVersion(
    const TConnectionParam &ConnectionParams, const std::string &filename, const std::string &currentVersion,
    bool autoDownloadIfNewVer, const TBeforeDownloadMethod &BeforeDownload, const TReceiveDataEvent &onReciveData) {
    TUpdateApplicationInfo info;
    info.local_version = currentVersion;
    info.updateAvailable = false;
    // A bare name such as "app.zip" is looked up as "/applications/public/app.zip"; a name with a
    // slash anywhere is used as given.
    const std::string name = filename.find('/') == std::string::npos ? "/applications/public/" + filename : filename;
    info.RecAllegatoProp = getPublicFileInfo(ConnectionParams, name);
    info.prod_version = info.RecAllegatoProp.v_revision;
    info.updateAvailable = revisionToAbsoluteNumber(info.prod_version) > revisionToAbsoluteNumber(currentVersion);
    // Dropped so that a non-null MS in the result means the new version was downloaded, and not
    // that the information request happened to carry a body.
    info.RecAllegatoProp.MS = nullptr;
    if (autoDownloadIfNewVer && info.updateAvailable) {
        // The callback can decline the download by returning false. The result then still says
        // that an update is available, with MS null. Without a callback the download goes ahead.
        if (BeforeDownload && !BeforeDownload(name, info.local_version, info.prod_version))
            return info;
        info.RecAllegatoProp.MS = dloadPublicFile(ConnectionParams, name, false, onReciveData).MS;
        info.RecAllegatoProp.Downloaded = true;
    }
    return info;
}

// Turns a dotted revision into one number for comparison, with each part weighing a million times
// the next. "1.10" gives 1e36 + 1e31 and "1.9" gives 1e36 + 9e30, so the first is newer, where a
// text comparison would say the opposite. The order holds while parts stay below 1000000.
Extended TqnDriveCommands::revisionToAbsoluteNumber(const std::string &revisionString) {
    if (revisionString.empty())
        return 0;
    // Every part must read as a number, also those past the seventh, which add nothing.
    std::vector<std::int32_t> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = revisionString.find('.', start);
        const std::string part =
            revisionString.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part, as in "1..2", stays 0 instead of being converted.
        std::int32_t number = 0;
        if (!part.empty())
            valueFromText(typeInfo<std::int32_t>(), &number, numberCharacters(part));
        parts.push_back(number);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    static const Extended weights[] = {1e36L, 1e30L, 1e24L, 1e18L, 1e12L, 1e6L, 1.0L};
    Extended value = 0;
    // Missing parts count as 0, so "1.2" and "1.2.0" compare equal.
    for (std::size_t i = 0; i < std::size(weights); ++i)
        value += static_cast<Extended>(i < parts.size() ? parts[i] : 0) * weights[i];
    return value;
}

} // namespace qn
