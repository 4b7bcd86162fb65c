/*
 * Tests how TKvelConnection downloads, caches, uploads and hashes attachments, and how it finds
 * and creates folders. Most tests share the FileServices fixture: content travels over HTTP to a
 * FakeCloud, while SQL goes to a RowProvider that records the statements and answers from a
 * RowScript. A test fills the script and the cloud, calls the connection, then compares the
 * result, the recorded request, the statements and the files left in a temporary folder. Stopping
 * the cloud or counting its requests shows whether an answer came from disk. The last test sends
 * the SQL through the cloud as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "data/kvelConnection.h"
#include "platform/files/Digests.h"
#include "platform/files/FileIO.h"
#include "platform/data/MemDataSet.h"
#include "platform/text/Text.h"
#include "tests/core/TempFolder.h"
#include "tests/data/FailureText.h"
#include "tests/fake_cloud/DataFileServices.h"
#include "tests/fake_cloud/DataServices.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::failureOf;
using test::FakeAccount;
using test::FakeCloud;
using test::FakeFile;
using test::FakeFileService;
using test::RecordedRequest;
using test::TempFolder;

// What the statements of the file services meet: rows of `allegati` by key, the first field of
// any other query, and the outcome of executions. Every statement is recorded.
struct RowScript {
    std::vector<std::string> statements;
    // Column names and one row of texts per key; a key absent is no row.
    std::vector<std::string> columns = {"PK_ID", "LOGICAL_FILENAME", "NOME_FILE_ORIGINALE", "FILE_SIZE"};
    // The texts are matched to `columns` by position, so a test that shortens one list shortens
    // the other with it.
    std::map<std::int64_t, std::vector<std::string>> attachments;
    std::vector<std::string> firstFields; // answered in order, then ""
    bool execResult = true;
    std::string execError;
};

// Replaces the database behind the connection. The script is shared with the fixture, so a test
// can change the answers after the connection exists and read back what was asked.
class RowProvider : public TBaseProvider {
  public:
    explicit RowProvider(std::shared_ptr<RowScript> script) : script_(std::move(script)) {}

  protected:
    bool DoBuildConnection(const std::string &, const std::string &, const std::string &, const std::string &,
                           std::int32_t) override {
        return true;
    }
    // The columns are built before the statement is looked at, so an unknown key or another query
    // still gives an open dataset with fields and no rows. That is how a missing attachment looks
    // to the caller.
    std::unique_ptr<TDataSet> DoOpenQu(const std::string &Qu, bool, const std::string &, TComponent *,
                                       const TStringList *, const std::string &, const std::string &) override {
        script_->statements.push_back(Qu);
        auto ds = std::make_unique<TMemDataSet>();
        for (const auto &c : script_->columns)
            ds->FieldDefs().Add(c, TFieldType::ftString, 200);
        ds->CreateDataSet();
        // The prefix must match the connection's text to the letter, including the absent space
        // after "=". The rest is the key: "pk_id =12" leaves "12", which stoll turns into 12.
        const std::string prefix = "select * from allegati where pk_id =";
        if (Qu.starts_with(prefix)) {
            const auto row = script_->attachments.find(std::stoll(Qu.substr(prefix.size())));
            if (row != script_->attachments.end())
                ds->AppendRecord(std::vector<TFieldValue>(row->second.begin(), row->second.end()));
        }
        // Appending moves the cursor, so the dataset is put on its first record before it is
        // handed over.
        ds->First();
        return ds;
    }
    std::string DoQuReadFirstField(const std::string &Qu, const std::string &) override {
        script_->statements.push_back(Qu);
        if (script_->firstFields.empty())
            return {};
        // The answer is copied out before the erase, which would destroy the element it came from.
        std::string answer = script_->firstFields.front();
        script_->firstFields.erase(script_->firstFields.begin());
        return answer;
    }
    // The error text is set on successful executions too, where it is empty unless the test says
    // otherwise. A refusal is reported by the return value, not by an exception.
    bool DoExecQu(const std::string &Qu, bool) override {
        script_->statements.push_back(Qu);
        SetLastQueryError(script_->execError);
        return script_->execResult;
    }

  private:
    std::shared_ptr<RowScript> script_;
};

constexpr std::int64_t kWideId = 5000000000; // past 32 bits

class FileServices : public ::testing::Test {
  protected:
    // The address is read after the cloud has started. The account registered here and the
    // credentials set on the connection must agree, since the expected request targets spell them
    // out.
    void SetUp() override {
        FakeAccount account;
        account.companyId = "C1";
        account.userName = "u";
        account.password = "p";
        cloud.addAccount(account);
        cloud.start();
        // Drops the last character of the base address, so that expectations can append
        // "/DownloadAttachment?..." without doubling the slash.
        service = cloud.baseUrl().substr(0, cloud.baseUrl().size() - 1);
        conn.SetConnectionString(service);
        conn.SetServiceURL(service);
        conn.SetuserName("u");
        conn.Setpassword("p");
        conn.SetCompanyID("C1");
        conn.SetignoreValidateAccount(true);
        conn.SetattchmentCachePath(cache);
        conn.SetReadTimeout(30000);
    }

    std::int64_t addFile(std::int64_t id, const std::string &name, const std::string &content) {
        FakeFile f;
        f.id = id;
        f.companyId = "C1";
        f.name = name;
        f.content = content;
        return cloud.addFile(f);
    }
    // Cache entries are named by company and key, without an extension: key 11 of company C1 is
    // "C1_11".
    std::string cacheFileOf(std::int64_t id) const { return cache + "/C1_" + std::to_string(id); }
    // The folder must exist, because directory_iterator throws otherwise. The names are sorted
    // since the order of iteration is unspecified, and subfolders are listed along with files.
    std::vector<std::string> filesIn(const std::string &folder) const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of declaration matters: `cache` is built from `temp`, and `files` refers to
    // `cloud`. `conn` comes last, so it is destroyed first, while the rows and the cloud it uses
    // still exist.
    TempFolder temp;
    std::string cache = temp / "cache";
    FakeCloud cloud;
    FakeFileService files{cloud};
    std::string service;
    std::shared_ptr<RowScript> rows = std::make_shared<RowScript>();
    // The lambda reads `rows` when the connection asks for a provider, not when the fixture is
    // built, and gives the provider a share in the same script.
    TKvelConnection conn{nullptr, [this](TConnectionType) { return std::make_unique<RowProvider>(rows); }};
};

// Key 0 means no attachment: the record comes back with its defaults and without an exception.
TEST_F(FileServices, KeyZeroSendsNothing) {
    const TRecAllegatoProp r = conn.dloadAllegato(0, -1, false, "");
    EXPECT_FALSE(r.Downloaded);
    EXPECT_EQ(r.FileSize, -1);
    EXPECT_EQ(r.MS, nullptr);
    EXPECT_EQ(cloud.requestCount(), 0u);
}

// The road of the preview server: no metadata, any size, no forced file, a cache folder.
TEST_F(FileServices, DownloadKeepsTheAnswerInTheCacheAndServesItFromThereNextTime) {
    addFile(kWideId, "logo.png", "PNG bytes");
    const TRecAllegatoProp first = conn.dloadAllegato(kWideId, -1, false, "");
    const RecordedRequest req = cloud.lastRequest();
    EXPECT_EQ(req.method, "POST");
    // The whole key has to arrive. Cut to 32 bits, 5000000000 would be sent as 705032704.
    EXPECT_EQ(req.target, "/DownloadAttachment?username=u&password=p&company=C1&docId=5000000000");
    EXPECT_EQ(req.body, "");
    ASSERT_NE(first.MS, nullptr);
    EXPECT_EQ(first.MS->bytes(), "PNG bytes");
    EXPECT_EQ(first.MS->position, 0u);
    EXPECT_TRUE(first.Downloaded);
    // The size stays at the -1 passed in, although nine bytes have arrived. Only the later answer
    // from the cache reports 9, the size of the file it read.
    EXPECT_EQ(first.FileSize, -1);
    // Compared as paths, because a doubled separator makes two strings differ but not two paths.
    EXPECT_EQ(std::filesystem::path(first.CacheFileName), std::filesystem::path(cacheFileOf(kWideId)));
    EXPECT_EQ(ReadFileBytes(cacheFileOf(kWideId)), "PNG bytes");
    EXPECT_EQ(filesIn(cache), std::vector<std::string>{"C1_5000000000"});

    // With the cloud stopped, the second call can succeed only from the cache file, and the
    // request count stays at 1.
    cloud.stop();
    const TRecAllegatoProp second = conn.dloadAllegato(kWideId, -1, false, "");
    ASSERT_NE(second.MS, nullptr);
    EXPECT_EQ(second.MS->bytes(), "PNG bytes");
    EXPECT_TRUE(second.Downloaded);
    EXPECT_EQ(second.FileSize, 9);
    EXPECT_EQ(cloud.requestCount(), 1u);
}

// The connection type changes the address of the service, while the query keys and their order
// stay the same.
TEST_F(FileServices, ThePhpConnectionAsksTheScript) {
    addFile(7, "a.txt", "seven");
    conn.SetConnectionType(TConnectionType::ctHTTP_PHP);
    EXPECT_EQ(conn.dloadAllegato(7, -1, false, "").MS->bytes(), "seven");
    EXPECT_EQ(cloud.lastRequest().target, "/download_attachment.php?username=u&password=p&company=C1&docId=7");
}

TEST_F(FileServices, AWrongSizeGivesNoContentAndNoCacheFile) {
    addFile(8, "a.bin", std::string(99, 'x'));
    // A size given by the caller is compared exactly here: 99 bytes against 100 is a failure. The
    // refused content must not reach the cache, or the next call with the right size would not
    // prove a fresh download.
    EXPECT_EQ(failureOf([&] { conn.dloadAllegato(8, 100, false, ""); }),
              "Errore il file che hai scaricato non sembra della dimensione corretta!!!");
    EXPECT_TRUE(filesIn(cache).empty());
    EXPECT_EQ(conn.dloadAllegato(8, 99, false, "").MS->size(), 99u);
}

TEST_F(FileServices, AFailedDownloadNamesTheAddressWithoutThePassword) {
    // The failure text keeps the key "password=" and drops its value, so the rest of the address
    // remains readable.
    EXPECT_EQ(failureOf([&] { conn.dloadAllegato(77, -1, false, ""); }),
              "[TKvelConnection.dloadFromUrl] : Http Response code 404 - " + service +
                  "/DownloadAttachment?username=u&password=&company=C1&docId=77");
    EXPECT_TRUE(filesIn(cache).empty());

    // A password of any characters reaches the service whole and leaves no trace in the text.
    FakeAccount other;
    other.companyId = "C1";
    other.userName = "v";
    // The characters "&", "=", "#", "+", space and "%" all have a meaning in a query string.
    // Unencoded, "&" would end the value after "s3cr" and "#" would cut off the company and docId
    // that follow.
    other.password = "s3cr&t=#+ %";
    cloud.addAccount(other);
    conn.SetuserName("v");
    conn.Setpassword(other.password);
    const std::string text = failureOf([&] { conn.dloadAllegato(78, -1, false, ""); });
    EXPECT_EQ(text, "[TKvelConnection.dloadFromUrl] : Http Response code 404 - " + service +
                        "/DownloadAttachment?username=v&password=&company=C1&docId=78");
    EXPECT_EQ(cloud.lastRequest().param("password"), other.password);
    EXPECT_EQ(cloud.lastRequest().param("docId"), "78");
}

TEST_F(FileServices, ARefusedConnectionIsWrappedLikeAnyFailure) {
    cloud.stop();
    const std::string text = failureOf([&] { conn.dloadAllegato(77, -1, false, ""); });
    // The middle of the text comes from the transport and may vary, so only the method prefix and
    // the address at the end are compared.
    EXPECT_TRUE(text.starts_with("[TKvelConnection.dloadFromUrl] : ")) << text;
    EXPECT_TRUE(text.ends_with(" - " + service + "/DownloadAttachment?username=u&password=&company=C1&docId=77"))
        << text;
}

TEST_F(FileServices, WithoutCacheOrForcedFileTheContentIsOnlyInMemory) {
    addFile(9, "a.txt", "nine");
    conn.SetattchmentCachePath("");
    const TRecAllegatoProp r = conn.dloadAllegato(9, -1, false, "");
    EXPECT_EQ(r.MS->bytes(), "nine");
    // Downloaded tells of a file on disk, not of content received: the bytes are in MS, yet the
    // flag is false because nothing was written.
    EXPECT_FALSE(r.Downloaded);
    EXPECT_EQ(r.CacheFileName, "");
    EXPECT_TRUE(filesIn(cache).empty());
}

TEST_F(FileServices, AForcedFileIsWrittenInsteadOfTheCacheAndServedLater) {
    addFile(10, "a.txt", "ten");
    const std::string forced = temp / "forced.bin";
    const TRecAllegatoProp r = conn.dloadAllegato(10, -1, false, forced);
    EXPECT_TRUE(r.Downloaded);
    EXPECT_EQ(r.CacheFileName, forced);
    EXPECT_EQ(ReadFileBytes(forced), "ten");
    EXPECT_TRUE(filesIn(cache).empty());

    // The file is altered on disk to show that the second call reads it without asking the
    // service. FileSize is then the length of "changed", 7, and not that of the served "ten".
    WriteFileAtomic(forced, "changed");
    const TRecAllegatoProp again = conn.dloadAllegato(10, -1, false, forced);
    EXPECT_EQ(again.MS->bytes(), "changed");
    EXPECT_EQ(again.FileSize, 7);
    EXPECT_EQ(cloud.requestCount(), 1u);
}

// The cloud has no file 11, so a request would fail with a 404. The content can only come from the
// cache entry, and CacheFileName names the copy, not that entry.
TEST_F(FileServices, ACacheHitIsCopiedToTheForcedFile) {
    WriteFileAtomic(cacheFileOf(11), "cached");
    const std::string forced = temp / "copy.bin";
    const TRecAllegatoProp r = conn.dloadAllegato(11, -1, false, forced);
    EXPECT_EQ(r.CacheFileName, forced);
    EXPECT_EQ(ReadFileBytes(forced), "cached");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(FileServices, MetadataIsReadBeforeTheDownloadWhenAsked) {
    // LOGICAL_FILENAME fills OriginalFileName and NOME_FILE_ORIGINALE fills DisplayFileName, so
    // the two names must differ here to show which column went where. The size 4 is the length of
    // "%PDF".
    rows->attachments[12] = {"12", "report.pdf", "Report.pdf", "4"};
    addFile(12, "report.pdf", "%PDF");
    const TRecAllegatoProp r = conn.dloadAllegato(12, -1, true, "");
    EXPECT_EQ(r.OriginalFileName, "report.pdf");
    EXPECT_EQ(r.DisplayFileName, "Report.pdf");
    EXPECT_EQ(r.FileSize, 4);
    EXPECT_EQ(r.MS->bytes(), "%PDF");
    EXPECT_EQ(rows->statements, std::vector<std::string>{"select * from allegati where pk_id =12"});
    // Key 13 has no row. A download that asks for metadata fails then, where getAllegatoProperty
    // with false returns an empty record.
    EXPECT_EQ(failureOf([&] { conn.dloadAllegato(13, -1, true, ""); }),
              "[TKvelConnection.getAllegatoProperty] ERRORE: Allegato non trovato nel sistema");
}

TEST_F(FileServices, MetadataOfAMissingRowOrColumn) {
    // Two values of pk_id tell the outcomes apart: -1 after a query that found no row, 0 when the
    // key is -1 and no query was made. The statement count of 1 below confirms the second case.
    TRecAllegatoProp none = conn.getAllegatoProperty(14, false);
    EXPECT_EQ(none.pk_id, -1);
    EXPECT_EQ(none.OriginalFileName, "");
    EXPECT_EQ(conn.getAllegatoProperty(-1, true).pk_id, 0); // untouched, nothing asked
    EXPECT_EQ(rows->statements.size(), 1u);
    // The dataset now lacks two columns. A missing column is a failure even with false as the
    // second argument, which excuses only a missing row.
    rows->columns = {"PK_ID", "LOGICAL_FILENAME"};
    rows->attachments[15] = {"15", "a.txt"};
    EXPECT_EQ(failureOf([&] { conn.getAllegatoProperty(15, false); }),
              "[TKvelConnection.getAllegatoProperty] ERRORE: Field 'NOME_FILE_ORIGINALE' not found");
}

// Path and name travel as one encoded value: "/" becomes %2F, the space %20 and "&" %26. Left
// bare, "&" would end the value after "a b".
TEST_F(FileServices, DownloadByNameEncodesTheName) {
    FakeFile f;
    f.companyId = "C1";
    f.name = "a b&c.css";
    f.path = "/@web/x/";
    f.content = "css";
    cloud.addFile(f);
    EXPECT_EQ(conn.dloadAllegatobyName("/@web/x/a b&c.css")->bytes(), "css");
    EXPECT_EQ(cloud.lastRequest().target,
              "/DownloadAttachment?username=u&password=p&company=C1&fname=%2F%40web%2Fx%2Fa%20b%26c.css");
}

// The second argument is the separator of the incoming list, so "1,2,3" is split at the commas and
// sent as "1;2;3". The archive is compared byte for byte, so the order of the entries counts as
// well.
TEST_F(FileServices, ZipDownloadJoinsTheKeysWithSemicolons) {
    addFile(1, "one.txt", "1");
    addFile(2, "two.txt", "22");
    addFile(3, "three.txt", "333");
    const TRecAllegatoProp r = conn.dloadZipArchive("1,2,3", ",");
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachmentMulti?username=u&password=p&company=C1&docIds=1;2;3");
    EXPECT_EQ(r.MS->bytes(), test::StoredZip({{"one.txt", "1"}, {"two.txt", "22"}, {"three.txt", "333"}}));
    EXPECT_FALSE(r.Downloaded);
    EXPECT_EQ(r.FileSize, -1);

    // An empty list and the PHP connection are both refused before anything is sent, which the
    // request count of 1 at the end shows.
    EXPECT_EQ(failureOf([&] { conn.dloadZipArchive("", ","); }),
              "No AttachmentID specified on [TKvelConnection.dloadZipArchive] ");
    conn.SetConnectionType(TConnectionType::ctHTTP_PHP);
    EXPECT_EQ(failureOf([&] { conn.dloadZipArchive("1,2", ","); }),
              "Serice \"DownloadAttachmentMulti\" not supported on CT_PHP_HTTP on dudiVozad ");
    EXPECT_EQ(cloud.requestCount(), 1u);
}

TEST_F(FileServices, DownloadToAFolderWritesTheBaseNameOnly) {
    const std::string out = temp / "out";
    std::filesystem::create_directories(out);
    struct Case {
        std::string logicalName;
        std::string written; // empty: refused
    };
    // Slashes and backslashes both separate folders, and "?" is dropped from the name. Refused are
    // names that climb with "..", start at a root or a drive, or end without a file name. Joined
    // to the folder as it stands, "../escape.txt" would land in temp, which is why temp is listed
    // at the end too.
    const Case cases[] = {
        {"report?.pdf", "report.pdf"}, {"sub/dir/deep.txt", "deep.txt"},
        {"win\\path\\w.txt", "w.txt"}, {"../escape.txt", ""},
        {"/etc/abs.txt", ""},          {"a/../../up.txt", ""},
        {"C:\\drive.txt", ""},         {"dir/", ""},
    };
    std::int64_t id = 100;
    for (const Case &c : cases) {
        // A fresh key per case keeps the cache entry of one case from answering the next.
        ++id;
        rows->attachments[id] = {std::to_string(id), c.logicalName, "", "5"};
        addFile(id, "x", "12345");
        if (c.written.empty()) {
            // failureOf returns "(no failure)" when nothing was thrown, so any other text proves
            // the refusal without tying the test to its wording.
            EXPECT_NE(failureOf([&] { conn.dloadAllegatoToFile(id, out); }), "(no failure)") << c.logicalName;
            continue;
        }
        const std::string target = conn.dloadAllegatoToFile(id, out);
        EXPECT_EQ(target, out + "/" + c.written);
        EXPECT_EQ(ReadFileBytes(target), "12345");
    }
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"deep.txt", "report.pdf", "w.txt"}));
    // Nothing beside the folder either.
    EXPECT_EQ(filesIn(temp.path().string()), (std::vector<std::string>{"cache", "out"}));
}

// Walks the edge of the tolerance: 110 bytes against a recorded 100 differ by 10 and pass, 111
// differ by 11 and are refused. The refusal comes back as the returned text in place of a path, so
// a caller has to tell the two apart.
TEST_F(FileServices, DownloadToAFolderHoldsTheSizeToTheRecordWithinTenBytes) {
    const std::string out = temp / "out";
    std::filesystem::create_directories(out);
    rows->attachments[20] = {"20", "near.txt", "", "100"};
    addFile(20, "near.txt", std::string(110, 'n'));
    EXPECT_EQ(conn.dloadAllegatoToFile(20, out), out + "/near.txt");
    rows->attachments[21] = {"21", "far.txt", "", "100"};
    addFile(21, "far.txt", std::string(111, 'f'));
    EXPECT_EQ(conn.dloadAllegatoToFile(21, out), "ERRORE: dimensione allegato diversa dal previsto");
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"near.txt"});
    // The refused download is not kept for later calls to take as the attachment.
    EXPECT_EQ(filesIn(cache), std::vector<std::string>{"C1_20"});
    // A recorded size of 0 accepts any size.
    rows->attachments[22] = {"22", "any.txt", "", "0"};
    addFile(22, "any.txt", std::string(500, 'a'));
    EXPECT_EQ(conn.dloadAllegatoToFile(22, out), out + "/any.txt");
}

// The cloud does not know key 23, so the copy must come from the cache; its six bytes agree with
// the recorded size. Key 0 gives an empty path and no failure.
TEST_F(FileServices, DownloadToAFolderCopiesACachedAttachment) {
    const std::string out = temp / "out";
    std::filesystem::create_directories(out);
    rows->attachments[23] = {"23", "c.txt", "", "6"};
    WriteFileAtomic(cacheFileOf(23), "cached");
    EXPECT_EQ(conn.dloadAllegatoToFile(23, out), out + "/c.txt");
    EXPECT_EQ(ReadFileBytes(out + "/c.txt"), "cached");
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_EQ(conn.dloadAllegatoToFile(0, out), "");
}

TEST_F(FileServices, DownloadToTheDestinationFile) {
    // The "*" is dropped from the extension, so "photo.jp*g" gives ".jpg". The destination is the
    // cache entry's name plus that extension.
    rows->attachments[30] = {"30", "photo.jp*g", "Photo", "5"};
    addFile(30, "photo.jpg", "JPEG!");
    const TRecAllegatoProp r = conn.dloadAllegatoToFile(30);
    EXPECT_EQ(std::filesystem::path(r.DestFileName), std::filesystem::path(cache + "/C1_30.jpg"));
    EXPECT_TRUE(r.Downloaded);
    EXPECT_EQ(r.MS, nullptr);
    EXPECT_EQ(ReadFileBytes(r.DestFileName), "JPEG!");
    // Two files remain: the cache entry without extension and the destination copied from it. The
    // forced call below relies on the first.
    EXPECT_EQ(filesIn(cache), (std::vector<std::string>{"C1_30", "C1_30.jpg"}));

    // Present and not forced: left as it is, without a request.
    WriteFileAtomic(r.DestFileName, "older");
    // "older" and "JPEG!" both have five bytes, the recorded size, so only the content shows
    // whether the file was rewritten.
    EXPECT_TRUE(conn.dloadAllegatoToFile(30).Downloaded);
    EXPECT_EQ(ReadFileBytes(r.DestFileName), "older");
    // Forced: rewritten from the attachment cache.
    TRecAllegatoProp forced = r;
    const TRecAllegatoProp again = conn.dloadAllegatoToFile(30, forced);
    EXPECT_TRUE(again.Downloaded);
    EXPECT_EQ(ReadFileBytes(r.DestFileName), "JPEG!");
    // One request serves all three calls, so the forced rewrite took its bytes from the entry
    // "C1_30".
    EXPECT_EQ(cloud.requestsFor("DownloadAttachment").size(), 1u);
}

TEST_F(FileServices, DownloadToTheDestinationFileRefusesAWrongSize) {
    // The caller supplies the record, so no row is needed. 61 bytes against 50 differ by 11, one
    // past the tolerance, and the refusal is reported in DestFileName with Downloaded false.
    TRecAllegatoProp rec;
    rec.OriginalFileName = "big.bin";
    rec.FileSize = 50;
    addFile(31, "big.bin", std::string(61, 'b'));
    const TRecAllegatoProp r = conn.dloadAllegatoToFile(31, rec);
    EXPECT_EQ(r.DestFileName, "ERRORE: dimensione allegato diversa dal previsto");
    EXPECT_FALSE(r.Downloaded);
    EXPECT_TRUE(filesIn(cache).empty());

    TRecAllegatoProp unnamed;
    EXPECT_EQ(failureOf([&] { conn.dloadAllegatoToFile(31, unnamed); }),
              "ERRORE TKvelConnection.dloadAllegatoToFile --> original filename is EMPTY");
    conn.SetattchmentCachePath("");
    // Key 31 has no row in the script, yet the failure names the cache folder: that setting is
    // checked ahead of the metadata. The overload that takes a record gives the same text.
    EXPECT_EQ(failureOf([&] { conn.dloadAllegatoToFile(31); }),
              "ERRORE TKvelConnection.dloadAllegatoToFile [PK_ID-->31] directory attchmentCachePath non impostata");
    EXPECT_EQ(failureOf([&] { conn.dloadAllegatoToFile(31, rec); }),
              "ERRORE TKvelConnection.dloadAllegatoToFile [PK_ID-->31] directory attchmentCachePath non impostata");
}

TEST_F(FileServices, UploadSendsOnePartAndTheConditionalKeysInOrder) {
    const std::string source = temp / "in.pdf";
    WriteFileAtomic(source, "%PDF-1.4 body");
    // After the name come the folder 44, the related table and its key, the attachment type 3, the
    // description, the user 12, the access level 2 and the forced key 777. The last argument
    // chooses between throwing and returning an error in the record.
    const TRecUploadAllegatoResult r =
        conn.uploadAllegato(source, "docs/My file#1.pdf", 44, "ORDERS", 9, 3, "it's new", 12, 2, 777, true);
    const RecordedRequest req = cloud.lastRequest();
    EXPECT_EQ(req.method, "POST");
    // The query carries the base name, encoded, while the part keeps the name as given with its
    // folder. User 12 is sent under two keys, and the type and description do not appear because
    // they are stored by SQL afterwards.
    EXPECT_EQ(req.target, "/UploadAttachment?username=u&password=p&company=C1&filename=My%20file%231.pdf"
                          "&action=newfile&userid=12&fk_users=12&accesslevel=2&fk_cartella=44&forcedpkid=777"
                          "&rel_tb_name=ORDERS&rel_pk_id=9");
    ASSERT_EQ(req.parts.size(), 1u);
    EXPECT_EQ(req.parts[0].name, "allegato");
    EXPECT_EQ(req.parts[0].filename, "docs/My file#1.pdf");
    EXPECT_EQ(req.parts[0].contentType, "pdf");
    EXPECT_EQ(req.parts[0].content, "%PDF-1.4 body");
    EXPECT_EQ(r.pk_id, 777);
    EXPECT_EQ(r.http_status_code, 200);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.FileSize, 13);
    EXPECT_EQ(cloud.file(777)->content, "%PDF-1.4 body");
    // The rows are written with the key of the upload, the relation first and then the description
    // and type. The quote in "it's new" is doubled, or it would end the SQL text.
    EXPECT_EQ(rows->statements,
              (std::vector<std::string>{
                  "insert into ALLEGATI_RELATIONS (fk_allegati,table_name,fk_pk,fk_tipo_allegati) values "
                  "(777,'ORDERS',9,3)",
                  "update allegati set Descrizione = 'it''s new',fk_tipo_allegati = 3 where pk_id = 777"}));
}

TEST_F(FileServices, UploadLeavesOutTheKeysThatAreNotSet) {
    std::istringstream content("plain");
    conn.SetConnectionType(TConnectionType::ctHTTP_PHP);
    // -1, 0 and the empty string mean "not set" for these arguments. Their keys are missing from
    // the address altogether, and without a table, type or description no statement is run.
    const TRecUploadAllegatoResult r = conn.uploadAllegato(content, "a.txt", -1, "", 0, -1, "", 0, 0, -1, false);
    EXPECT_EQ(cloud.lastRequest().target,
              "/upload_attachment.php?username=u&password=p&company=C1&filename=a.txt&action=newfile");
    EXPECT_GT(r.pk_id, 0);
    EXPECT_TRUE(r.Completed());
    EXPECT_TRUE(rows->statements.empty());
    // The caller's stream is read from its start, whatever its position.
    content.clear();
    // The clear() before this matters: seekg does nothing on a stream whose failbit is set by an
    // earlier read to the end. From position 3 an upload without rewinding would send "in" and not
    // "plain".
    content.seekg(3);
    conn.uploadAllegato(content, "b.txt", -1, "", 0, -1, "", 0, 0, -1, false);
    EXPECT_EQ(cloud.lastRequest().parts.at(0).content, "plain");
}

// A missing source gives -2, apart from the -1 of a failed upload. With true as the last argument
// the same text is thrown, here without the "Errore " prefix that a failed answer gets.
TEST_F(FileServices, AMissingFileIsNeverSent) {
    const std::string missing = temp / "nope.pdf";
    const TRecUploadAllegatoResult r = conn.uploadAllegato(missing, "nope.pdf", -1, "T", 5, 2, "d", 0, 0, -1, false);
    EXPECT_EQ(r.pk_id, -2);
    EXPECT_EQ(r.Error, "TKvelConnection.uploadAllegato [" + missing + "] File NOT FOUND!!");
    EXPECT_EQ(failureOf([&] { conn.uploadAllegato(missing, "nope.pdf", -1, "", 0, -1, "", 0, 0, -1, true); }), r.Error);
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_TRUE(rows->statements.empty());
}

TEST_F(FileServices, AnUploadAnswerThatIsNoKeyFailsAndWritesNoRows) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // The third body would be a valid key, so that case shows that the status is judged before the
    // text. An empty answer counts as an invalid number and not as key 0.
    const Case cases[] = {
        {200, "abc", "'abc' is not a valid integer value"},
        {200, "", "'' is not a valid integer value"},
        {500, "12", "Http Response code 500"},
    };
    for (const Case &c : cases) {
        cloud.script("POST", "UploadAttachment", Answer::text(c.status, c.body));
        std::istringstream content("x");
        // A table, a type and a description are given on purpose: on success they would cause two
        // statements, so the empty list at the end means something.
        const TRecUploadAllegatoResult r = conn.uploadAllegato(content, "a.txt", -1, "T", 5, 2, "d", 0, 0, -1, false);
        EXPECT_EQ(r.pk_id, -1) << c.body;
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.http_status_code, c.status);
        content.clear();
        EXPECT_EQ(failureOf([&] { conn.uploadAllegato(content, "a.txt", -1, "T", 5, 2, "d", 0, 0, -1, true); }),
                  "Errore " + c.error);
    }
    EXPECT_TRUE(rows->statements.empty());
}

TEST_F(FileServices, ProgressIsReportedForTheBodyReadAndSent) {
    addFile(40, "big.bin", std::string(200000, 'z'));
    std::vector<std::string> events;
    std::int64_t lastCount = -1;
    std::int64_t lastRead = -1;
    conn.OnWorkBegin = [&](TComponent *sender, TWorkMode mode, std::int64_t max) {
        EXPECT_EQ(sender, &conn);
        events.push_back(std::string(mode == TWorkMode::wmRead ? "read" : "write") + " begin " + std::to_string(max));
    };
    conn.OnWork = [&](TComponent *, TWorkMode mode, std::int64_t count) {
        if (mode == TWorkMode::wmRead) {
            // The counts are running totals, not the size of the last piece, so they may not fall.
            EXPECT_GE(count, lastRead);
            lastRead = count;
        }
        lastCount = count;
    };
    // The end event carries no count of its own, so the last reported one is added to show that
    // the total was reached. The callbacks refer to locals of this test, so no transfer may run on
    // the connection once they are gone.
    conn.OnWorkEnd = [&](TComponent *, TWorkMode mode) {
        events.push_back(std::string(mode == TWorkMode::wmRead ? "read" : "write") + " end " +
                         std::to_string(lastCount));
    };
    conn.dloadAllegato(40, -1, false, "");
    EXPECT_EQ(events, (std::vector<std::string>{"read begin 200000", "read end 200000"}));

    // The content is reported as it is taken for sending, before the answer is read.
    events.clear();
    // Sending is checked through the separate steps: at least three reports, the first below the
    // total, rising to exactly 300000. The count covers the content alone, without the multipart
    // framing.
    std::vector<std::int64_t> sent;
    conn.OnWork = [&](TComponent *, TWorkMode mode, std::int64_t count) {
        if (mode == TWorkMode::wmWrite)
            sent.push_back(count);
        lastCount = count;
    };
    std::istringstream content(std::string(300000, 'u'));
    conn.uploadAllegato(content, "u.bin", -1, "", 0, -1, "", 0, 0, -1, true);
    // Reading the answer may add events after these two, so only the first two are compared.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "write begin 300000");
    EXPECT_EQ(events[1], "write end 300000");
    ASSERT_GE(sent.size(), 3u);
    EXPECT_LT(sent.front(), 300000);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.back(), 300000);
    EXPECT_EQ(cloud.lastRequest().parts.at(0).content.size(), 300000u);
}

TEST_F(FileServices, NewFolderTakesAGeneratedKeyAndANullParentAtTheTop) {
    struct Case {
        std::int64_t parent;
        std::string stored;
    };
    // Both -1 and 100000000 stand for the top level and are stored as null; 17 is stored as it is.
    // The key is fetched from the generator before the insert, since the insert needs it and the
    // method returns it.
    for (const Case &c : {Case{-1, "null"}, Case{100000000, "null"}, Case{17, "17"}}) {
        rows->statements.clear();
        rows->firstFields = {"501"};
        EXPECT_EQ(conn.creaNuovaCartella(c.parent, "O'Brien"), 501);
        EXPECT_EQ(rows->statements,
                  (std::vector<std::string>{"select gen_id(GEN_CARTELLE_ID,1) from rdb$database",
                                            "insert into CARTELLE (PK_ID,NOME_CARTELLA,FK_CARTELLA,TIPO_CARTELLA) "
                                            "values (501,'O''Brien'," +
                                                c.stored + ",1)"}));
    }
    rows->firstFields = {"502"};
    rows->execResult = false;
    rows->execError = "violation of PRIMARY or UNIQUE KEY";
    EXPECT_EQ(failureOf([&] { conn.creaNuovaCartella(-1, "x"); }),
              "[TKvelConnection.creaNuovaCartella] Error: violation of PRIMARY or UNIQUE KEY");
    // execResult is still false, yet the failure names the text: the key is converted before the
    // insert is tried.
    rows->firstFields = {"not a key"};
    EXPECT_EQ(failureOf([&] { conn.creaNuovaCartella(-1, "x"); }),
              "[TKvelConnection.creaNuovaCartella] Error: 'not a key' is not a valid integer value");
}

TEST_F(FileServices, FindFolderLooksForANullParentAtTheTop) {
    // One answer per call, in order: a key, no row, a zero and a text that is no number. No row
    // and zero both give -1, while the last is a failure.
    rows->firstFields = {"33", "", "0", "x1"};
    EXPECT_EQ(conn.getCartellaId(-1, "città's"), 33);
    // The name is upper-cased to match upper() in the query, beyond ASCII too: "à" becomes "À".
    // The top level needs "is null", because "= null" is never true in SQL.
    EXPECT_EQ(rows->statements.back(),
              "select pk_id from CARTELLE where upper(trim(nome_cartella)) = 'CITTÀ''S' and fk_cartella is null");
    EXPECT_EQ(conn.getCartellaId(100000000, "a"), -1);
    EXPECT_EQ(rows->statements.back(),
              "select pk_id from CARTELLE where upper(trim(nome_cartella)) = 'A' and fk_cartella is null");
    EXPECT_EQ(conn.getCartellaId(8, "a"), -1);
    EXPECT_EQ(rows->statements.back(),
              "select pk_id from CARTELLE where upper(trim(nome_cartella)) = 'A' and fk_cartella = 8");
    EXPECT_EQ(failureOf([&] { conn.getCartellaId(8, "a"); }), "'x1' is not a valid integer value");
}

// A 404 is not a failure here, unlike in a download. The text is converted to UTF-8, so the byte
// E9 becomes C3 A9, while the stream keeps the bytes as they came.
TEST_F(FileServices, HttpGetTakesAnyStatusAndDecodesTheCharacterSet) {
    Answer latin = Answer::text(404, "caf\xe9");
    latin.contentType = "text/plain; charset=ISO-8859-1";
    cloud.script("GET", "registeraccount", latin);
    TMemoryStreamRef stream;
    std::string text;
    std::int32_t status = 0;
    conn.httpGet(service + "/registeraccount?a=1", stream, text, status);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(text, "caf\xc3\xa9");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->bytes(), "caf\xe9");

    cloud.stop();
    EXPECT_TRUE(failureOf([&] {
                    conn.httpGet(service + "/registeraccount", stream, text, status);
                }).starts_with("[TKvelConnection.httpGet] : "));
    // The stream held the earlier answer, so null shows that a failed call does not leave old
    // content behind.
    EXPECT_EQ(stream, nullptr);
}

TEST(FileServiceDigests, Md5OfAsciiTextAndSha256OfAStream) {
    // The text holds characters of two, three and four bytes after the "a", and gives three
    // question marks, not nine. The last one would be two units in UTF-16 and still counts once.
    EXPECT_EQ(TKvelConnection::String2MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // A character outside ASCII counts as one "?", whatever its UTF-8 length.
    EXPECT_EQ(TKvelConnection::String2MD5("a\xc3\xa8\xe2\x82\xac\xf0\x9f\x98\x80"), AsciiUpper(Md5Hex("a???")));
    std::istringstream stream("abc");
    // The hash covers the whole "abc" although the stream stands at 2, and afterwards the stream
    // stands at its end. tellg would return -1 if the read had left it failed.
    stream.seekg(2);
    EXPECT_EQ(TKvelConnection::MakeHash256(stream), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(stream.tellg(), 3);
    EXPECT_EQ(TKvelConnection::GetProtoAndHost("https://h.example:8443/a/b?c=1"), "https://h.example/");
}

} // namespace
} // namespace qn

namespace qn {
namespace {

// Metadata and rows through the cloud's data service, content through its file services.
TEST(FileServicesOverTheDataService, MetadataRowsAndContentMeet) {
    // The cloud is declared before the services that refer to it, so it is destroyed after them.
    test::FakeCloud cloud;
    test::FakeDataService data{cloud};
    test::FakeFileService fileServices{cloud};
    test::FakeAccount account;
    account.companyId = "C1";
    account.userName = "u";
    account.password = "p";
    cloud.addAccount(account);
    cloud.start();
    test::FakeDataTable allegati;
    allegati.name = "ALLEGATI";
    // The key needs the 64-bit type, since 5000000000 does not fit an ftInteger. FILE_SIZE 5
    // matches "hello", so the size check passes.
    allegati.fields = {{"PK_ID", TFieldType::ftLargeint},
                       {"LOGICAL_FILENAME", TFieldType::ftString, 200},
                       {"NOME_FILE_ORIGINALE", TFieldType::ftString, 200},
                       {"FILE_SIZE", TFieldType::ftInteger}};
    allegati.rows = {{std::int64_t(kWideId), std::string("notes.txt"), std::string("Notes"), std::int64_t(5)}};
    data.setTable(allegati);
    test::FakeFile f;
    f.id = kWideId;
    f.companyId = "C1";
    f.name = "notes.txt";
    f.content = "hello";
    cloud.addFile(f);

    TempFolder temp;
    // No provider factory is passed, so the statements travel to the cloud's data service over the
    // connection's own provider.
    TKvelConnection conn;
    conn.SetConnectionString(cloud.baseUrl().substr(0, cloud.baseUrl().size() - 1));
    conn.SetuserName("u");
    conn.Setpassword("p");
    conn.SetCompanyID("C1");
    conn.SetattchmentCachePath(temp / "cache");
    conn.Setcachepath(temp / "dscache");

    EXPECT_EQ(conn.dloadAllegatoToFile(kWideId, temp.path().string()), temp / "notes.txt");
    EXPECT_EQ(ReadFileBytes(temp / "notes.txt"), "hello");
    // The same text that RowProvider matches by its prefix, here as the data service received it.
    EXPECT_EQ(data.statements().back(), "select * from allegati where pk_id =5000000000");

    std::istringstream content("new");
    // No table is named, so the update of description and type is the only statement. No key is
    // forced either: the service chooses it, and the expected text is built from the returned
    // pk_id.
    const TRecUploadAllegatoResult r = conn.uploadAllegato(content, "n.txt", -1, "", 0, 4, "Memo", 0, 0, -1, true);
    EXPECT_TRUE(r.Completed());
    EXPECT_EQ(data.statements().back(),
              "update allegati set Descrizione = 'Memo',fk_tipo_allegati = 4 where pk_id = " + std::to_string(r.pk_id));
}

} // namespace
} // namespace qn
