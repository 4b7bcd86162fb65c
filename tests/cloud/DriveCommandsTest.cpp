/*
 * Runs the drive commands against a fake cloud and checks both sides of each exchange: the value
 * or error the caller gets, and the request the cloud recorded. Where a test scripts a reply, that
 * status and body answer the command; without a script the fake acts on its own stored files, so a
 * test can look up the result there. The fixture supplies the drive, the cloud and the cache path.
 * A test that needs other connection settings builds its own connection and binds the drive to it
 * before the call. Failures are compared as text through errorOf.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/cloud/DriveFixture.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// ---- custom web build and base file copy ----

TEST_F(DriveTest, BuildCustomWebSendsTheFileInsteadOfTheFolder) {
    // One script serves all five calls of the loop below.
    cloud.script("GET", "buildcustomweb", reply(200, "done"));
    // A usable file id wins over the folder id: 5 and 7 together send only pk_allegato=7. Both 0
    // and -1 count as no id, and with neither id the request still goes out, with an empty query.
    struct Case {
        std::int64_t folder, file;
        const char *target;
    } cases[] = {
        {5, 7, "/buildcustomweb?pk_allegato=7"},
        {5, -1, "/buildcustomweb?fk_cartella=5"},
        {-1, 7, "/buildcustomweb?pk_allegato=7"},
        {0, 0, "/buildcustomweb?"},
        {-1, -1, "/buildcustomweb?"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(drive.buildcustomweb(c.folder, c.file), "done");
        EXPECT_EQ(cloud.lastRequest().target, c.target);
        EXPECT_EQ(cloud.lastRequest().method, "GET");
    }
}

TEST_F(DriveTest, BuildCustomWebFailsWithTheStatusAndAnswer) {
    // A 302 is reported like a server error rather than followed, and its body ends up in the
    // message.
    for (const int status : {302, 500}) {
        cloud.script("GET", "buildcustomweb", reply(status, "err"));
        EXPECT_EQ(errorOf([&] { drive.buildcustomweb(5, -1); }),
                  "Error on building web[" + std::to_string(status) + "]: err");
    }
}

TEST_F(DriveTest, BuildCustomWebOfAnUploadedFileReachesTheCloud) {
    // No reply is scripted here, so the fake looks up the uploaded id itself and answers with the
    // full path. The id passed to the command is the one addFile returned.
    const std::int64_t id = cloud.addFile(fakeFile(0, "index.html", "/@web/custom_template/shop/it/", ""));
    EXPECT_EQ(drive.buildcustomweb(-1, id), "built file /@web/custom_template/shop/it/index.html");
}

TEST_F(DriveTest, EditBaseWebFileReadsFileAndFolderIds) {
    // The answer is a plain pair, file id first and folder id second.
    cloud.script("GET", "customizewebfile", reply(200, "12,34"));
    const TrcdFileCartella r = drive.editBaseWebFile("it/index.html");
    EXPECT_EQ(r.pk_allegato, 12);
    EXPECT_EQ(r.pk_cartella, 34);
    EXPECT_EQ(cloud.lastRequest().target, "/customizewebfile?filename=it/index.html");
}

TEST_F(DriveTest, EditBaseWebFileCopiesIntoTheCustomTemplate) {
    const TrcdFileCartella r = drive.editBaseWebFile("it/index.html");
    // Looking the returned id up in the cloud shows that it names a real stored file, not just a
    // number that parsed.
    const auto copy = cloud.file(r.pk_allegato);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->folderId, r.pk_cartella);
    EXPECT_EQ(copy->name, "index.html");
}

// The status is checked before the body: 201 fails even though its "12,34" would parse. With
// status 200, a body without a comma is quoted whole, while a bad half is quoted alone, so "12,"
// complains about the empty text after the comma.
TEST_F(DriveTest, EditBaseWebFileRefusals) {
    struct Case {
        int status;
        const char *body;
        const char *error;
    } cases[] = {
        {201, "12,34", "Errore [201] operazione di edit del file [it/a.html]:12,34"},
        {404, "missing", "Errore [404] operazione di edit del file [it/a.html]:missing"},
        {200, "12", "'12' is not a file and folder id pair"},
        {200, "a,34", "'a' is not a valid integer value"},
        {200, "12,", "'' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        cloud.script("GET", "customizewebfile", reply(c.status, c.body));
        EXPECT_EQ(errorOf([&] { drive.editBaseWebFile("it/a.html"); }), c.error) << c.body;
    }
}

TEST_F(DriveTest, NamesCannotAddOrChangeQueryParameters) {
    cloud.script("GET", "customizewebfile", reply(200, "1,2"));
    drive.editBaseWebFile("it/a&b=1#x+50%.html");
    const RecordedRequest r = cloud.lastRequest();
    // Left unescaped, & would start a second parameter, # would end the query, + could be read as
    // a space and % would begin an escape. The slash stays as it is. Decoding on the cloud side
    // must give back the exact name.
    EXPECT_EQ(r.target, "/customizewebfile?filename=it/a%26b=1%23x%2B50%25.html");
    EXPECT_EQ(r.param("filename"), "it/a&b=1#x+50%.html");
    EXPECT_FALSE(r.hasParam("b"));
}

TEST_F(DriveTest, CommandsNeedAConnection) {
    TqnDriveCommands unbound;
    std::istringstream s("x");
    // The ids used here are valid on purpose: an id below one is refused before the connection is
    // looked at, which would hide the error expected here.
    const std::function<void()> calls[] = {
        [&] { unbound.buildcustomweb(1, 1); },
        [&] { unbound.editBaseWebFile("a"); },
        [&] { unbound.dloadFile(5, -1, false); },
        [&] { unbound.dloadFile("a.html", -1, false); },
        [&] { unbound.getFileInfo(5); },
        [&] { unbound.getFileInfo("a.html"); },
        [&] { unbound.uploadFile(&s, "a", -1, "", -1, -1, "", -1, -1, -1, false, "/", ""); },
        [&] { unbound.deleteFile(5); },
    };
    for (const auto &call : calls)
        EXPECT_EQ(errorOf(call), "qnConnection is not defined");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

// ---- download by id through the cache ----

TEST_F(DriveTest, DownloadWritesTheCacheAndServesTheSecondCallFromIt) {
    cloud.addFile(fakeFile(5, "page.html", "/", "hello"));
    const TRecAllegatoProp first = drive.dloadFile(5, -1, false);
    EXPECT_TRUE(first.Downloaded);
    EXPECT_EQ(content(first), "hello");
    // The stream is handed over at its start, so a caller can read it without rewinding.
    EXPECT_EQ(first.MS->position, 0u);
    // A fresh download leaves FileSize at -1; the cached call further down reports the real size,
    // 5.
    EXPECT_EQ(first.FileSize, -1);
    EXPECT_EQ(first.CacheFileName, cache + "1000_5");
    EXPECT_EQ(readFile(cache + "1000_5"), "hello");
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?docId=5");

    // With the log emptied, the count of zero below speaks for the second call alone.
    cloud.clearLog();
    const TRecAllegatoProp second = drive.dloadFile(5, -1, false);
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_TRUE(second.Downloaded);
    EXPECT_EQ(second.FileSize, 5);
    EXPECT_EQ(content(second), "hello");
    EXPECT_EQ(second.CacheFileName, cache + "1000_5");
    // Only the cache file itself: no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
}

TEST_F(DriveTest, RefusedDownloadIsReportedAndNeverCached) {
    const TRecAllegatoProp r = drive.dloadFile(99, -1, false);
    EXPECT_FALSE(r.Downloaded);
    EXPECT_EQ(content(r), "file not found");
    EXPECT_EQ(r.CacheFileName, "");
    EXPECT_FALSE(fs::exists(cache + "1000_99"));
    // A second request for the same id has to reach the cloud again, which shows that the refusal
    // was not remembered.
    drive.dloadFile(99, -1, false);
    EXPECT_EQ(cloud.requestsFor("DownloadAttachment").size(), 2u);

    // A redirect carries no file either: its body must not become the cached content.
    cloud.script("GET", "DownloadAttachment", reply(302, "moved"));
    const TRecAllegatoProp moved = drive.dloadFile(98, -1, false);
    EXPECT_FALSE(moved.Downloaded);
    EXPECT_FALSE(fs::exists(cache + "1000_98"));
}

TEST_F(DriveTest, DownloadWithoutCacheFolderKeepsNothing) {
    TConnectionParam p = params();
    // An empty cache path turns caching off: the download still succeeds, but no cache file name
    // is reported.
    p.attachmentCachePath = "";
    TQnConnection plain(nullptr, p);
    drive.SetqnConnection(&plain);
    cloud.addFile(fakeFile(5, "page.html", "/", "hello"));
    const TRecAllegatoProp r = drive.dloadFile(5, -1, false);
    EXPECT_TRUE(r.Downloaded);
    EXPECT_EQ(r.CacheFileName, "");
    EXPECT_FALSE(fs::exists(cache + "1000_5"));
}

TEST_F(DriveTest, DownloadOfIdBelowOneFailsBeforeAnythingElse) {
    // This object has no connection, yet the id error is the one raised, so the id check comes
    // first.
    TqnDriveCommands unbound;
    for (const int id : {0, -1})
        EXPECT_EQ(errorOf([&] { unbound.dloadFile(id, -1, false); }), "Specified attachment ID not exists");
    EXPECT_EQ(errorOf([&] { drive.getFileInfo(std::int64_t{0}); }), "Specified attachment ID not exists");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(DriveTest, CompanyIdThatWouldLeaveTheCacheFolderIsRefused) {
    // A bare ".." is refused as well as names with a slash, and in each case before a request is
    // sent.
    for (const char *company : {"../x", "a/b", ".."}) {
        TConnectionParam p = params();
        p.companyId = company;
        TQnConnection other(nullptr, p);
        drive.SetqnConnection(&other);
        EXPECT_NE(errorOf([&] { drive.dloadFile(5, -1, false); }).find("Invalid company id"), std::string::npos);
    }
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(DriveTest, CacheWriteFailureReportsNotDownloaded) {
    cloud.addFile(fakeFile(7, "page.html", "/", "hello"));
    fs::create_directories(cache + "1000_7"); // the cache name is taken by a folder
    // The content did arrive and is still handed back, but Downloaded is false because it could
    // not be stored. The folder stays untouched, and the count of one entry shows that no
    // temporary file is left beside it.
    const TRecAllegatoProp r = drive.dloadFile(7, -1, false);
    EXPECT_FALSE(r.Downloaded);
    EXPECT_EQ(content(r), "hello");
    EXPECT_TRUE(fs::is_directory(cache + "1000_7"));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
}

// A server that announces more bytes than it sends and hangs up.
class ShortAnswerServer {
  public:
    // The address is zeroed, so the port is 0 and the system picks a free one; getsockname reads
    // it back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns, even if accept has not run yet.
    ShortAnswerServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread serves a single connection and uses this object's socket, so the object must
        // outlive it.
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // The request is read before answering, since closing a socket with unread data can
            // reset the connection and lose the answer.
            char buffer[4096];
            (void)::recv(c, buffer, sizeof buffer, 0);
            // Announces 100 body bytes but sends 3, so the client can tell that the answer was
            // cut.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhel";
            (void)::send(c, answer.data(), answer.size(), 0);
            ::close(c);
        });
    }
    ~ShortAnswerServer() {
        // Joining comes before closing because the thread still uses the listening socket. The
        // join waits for accept to return, so a test must connect once.
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(DriveTest, CutShortDownloadRaisesAndIsNeverCached) {
    ShortAnswerServer server;
    TConnectionParam p = params();
    p.ServerAddress = server.url();
    TQnConnection other(nullptr, p);
    drive.SetqnConnection(&other);
    EXPECT_THROW(drive.dloadFile(5, -1, false), EHttpClientError);
    // is_empty throws for a missing path, so this also requires the cache folder to exist by now.
    EXPECT_TRUE(fs::is_empty(cache));
}

// ---- upload ----

TEST_F(DriveTest, FileUploadSendsTheQueryAndOnePart) {
    const fs::path local = folder / "index.html";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the upload opens the file.
    std::ofstream(local) << "<html></html>";
    const std::int64_t id = drive.uploadFile(local.string(), "", -1, "", "/@web/custom_template/shop/it/", "");
    const RecordedRequest r = cloud.lastRequest();
    EXPECT_EQ(r.method, "POST");
    // Unset ids are sent as -1 and unset texts as empty values rather than left out. Here the
    // slashes of fullpath are escaped, unlike those in the filename of customizewebfile.
    EXPECT_EQ(r.target, "/UploadAttachment?filename=index.html&action=newfile&userid=12&fk_users=12&fk_cartella=-1"
                        "&forcedpkid=-1&rel_tb_name=&rel_pk_id=-1&attachment_type=-1&description=&accesslevel=-1"
                        "&Forced_pk_id=-1&fullpath=%2F%40web%2Fcustom_template%2Fshop%2Fit%2F&custom_protocol=");
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].name, "allegato");
    EXPECT_EQ(r.parts[0].filename, "index.html");
    EXPECT_EQ(r.parts[0].content, "<html></html>");
    const auto stored = cloud.file(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fullName(), "/@web/custom_template/shop/it/index.html");
    EXPECT_EQ(stored->content, "<html></html>");
}

TEST_F(DriveTest, StreamUploadMapsEveryArgumentAndRewindsTheStream) {
    std::istringstream s("whole content");
    // Moves past "whole "; without a rewind the uploaded part would hold only "content".
    s.seekg(6);
    drive.uploadFile(&s, "sub/logo.png", 7, "orders", 9, 3, "a b", 55, 2, 44, true, "/img", "ftp");
    const RecordedRequest r = cloud.lastRequest();
    // The query carries just the last part of the name, while the form part keeps "sub/logo.png".
    // The 44 goes out twice, as forcedpkid and as Forced_pk_id. The 55 does not appear: both user
    // fields hold 12.
    EXPECT_EQ(r.query, "filename=logo.png&action=newfile&userid=12&fk_users=12&fk_cartella=7&forcedpkid=44"
                       "&rel_tb_name=orders&rel_pk_id=9&attachment_type=3&description=a%20b&accesslevel=2"
                       "&Forced_pk_id=44&fullpath=%2Fimg&custom_protocol=ftp");
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].filename, "sub/logo.png");
    EXPECT_EQ(r.parts[0].content, "whole content");
}

TEST_F(DriveTest, UploadAnswers) {
    // Statuses 200 to 300 inclusive are accepted, so 300 gives 78 while 199 and 301 fail. A
    // failure, including a body that is not a number, raises when the flag is set and otherwise
    // returns -1. In the message, the answer stands before the arrow and the inner error after it.
    struct Case {
        int status;
        const char *body;
        bool raise;
        std::int64_t result;
        const char *error;
    } cases[] = {
        {200, "77", true, 77, "(no error)"},
        {300, "78", true, 78, "(no error)"},
        {200, "abc", false, -1, "(no error)"},
        {200, "abc", true, 0, "[TqnDriveCommands.uploadFile] Error: abc-->'abc' is not a valid integer value"},
        {500, "boom", true, 0,
         "[TqnDriveCommands.uploadFile] Error: boom-->[TKvelConnection.uploadAllegato] ERRORE: boom"},
        {500, "boom", false, -1, "(no error)"},
        {301, "79", true, 0, "[TqnDriveCommands.uploadFile] Error: 79-->[TKvelConnection.uploadAllegato] ERRORE: 79"},
        {199, "80", false, -1, "(no error)"},
    };
    for (const auto &c : cases) {
        cloud.script("POST", "UploadAttachment", reply(c.status, c.body));
        std::istringstream s("x");
        // Stays 0 when the call throws, which is why the raising cases expect 0.
        std::int64_t result = 0;
        EXPECT_EQ(
            errorOf([&] { result = drive.uploadFile(&s, "a.txt", -1, "", -1, -1, "", -1, -1, -1, c.raise, "/", ""); }),
            c.error)
            << c.status << " " << c.body;
        EXPECT_EQ(result, c.result) << c.status << " " << c.body;
    }
}

TEST_F(DriveTest, UploadWithoutStreamFailsWhateverTheRaiseFlag) {
    // A missing stream raises even with the flag off, unlike a failed answer, which then gives -1.
    for (const bool raise : {true, false})
        EXPECT_EQ(errorOf([&] { drive.uploadFile(nullptr, "a", -1, "", -1, -1, "", -1, -1, -1, raise, "/", ""); }),
                  "content stream is empty");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(DriveTest, FileUploadOfAMissingFileFails) {
    EXPECT_NE(errorOf([&] {
                  drive.uploadFile((folder / "none.html").string(), "", -1, "", "/", "");
              }).find("Cannot open file"),
              std::string::npos);
    EXPECT_EQ(cloud.requestCount(), 0u);
}

// ---- soft delete ----

TEST_F(DriveTest, DeleteFilePostsTheSoftDelete) {
    // An empty body with status 200 is enough for success.
    cloud.script("POST", "jdataset", reply(200, ""));
    EXPECT_TRUE(drive.deleteFile(5));
    const RecordedRequest r = cloud.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/jdataset?PK_ID=5&DELETED=S&qnEntity=files");
    EXPECT_EQ(r.body, "");
}

TEST_F(DriveTest, DeleteFileRefusedRaisesTheAnswer) {
    // Unlike an upload, a delete treats 201 as a refusal.
    for (const int status : {201, 500}) {
        cloud.script("POST", "jdataset", reply(status, "nope"));
        EXPECT_EQ(errorOf([&] { drive.deleteFile(5); }), "Error nope");
    }
}

} // namespace
} // namespace qn::test
