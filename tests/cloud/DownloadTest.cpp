// Downloads of attachments by id: ids past 32 bits, answers cut short, answers that never end.

#include "DriveFixture.h"

#include "platform/files/Digests.h"
#include "platform/files/FileIO.h"
#include "tests/fake_cloud/RawSocketServer.h"

#include <cctype>
#include <memory>

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Ids the cloud hands out are 64-bit: one that shares its low 32 bits with another file must
// still name its own file.
TEST_F(DriveTest, AnIdPastThirtyTwoBitsDownloadsItsOwnFile) {
    const std::int64_t wide = (std::int64_t{1} << 32) + 5;
    cloud.addFile(fakeFile(5, "other.html", "/", "another file"));
    cloud.addFile(fakeFile(wide, "wide.html", "/", "the wide one"));
    const TRecAllegatoProp r = drive.dloadFile(wide, -1, false);
    EXPECT_TRUE(r.Downloaded);
    EXPECT_EQ(content(r), "the wide one");
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?docId=4294967301");
    EXPECT_EQ(r.CacheFileName, cache + "1000_4294967301");
    EXPECT_FALSE(fs::exists(cache + "1000_5"));
}

// ---- download into a local file, checked against the digest the cloud lists ----

std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class DownloadToFileTest : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        site = folder / "site";
        local = (site / "page.html").string();
        fs::create_directories(site);
        WriteFileAtomic(local, "old");
    }
    // The site folder holds the local file and nothing else: no temporary file is left.
    std::vector<std::string> siteFiles() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(site))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Drive commands whose cloud is a raw loopback server.
    void useRawServer(const RawSocketServer &server) {
        TConnectionParam p = params();
        p.ServerAddress = server.url("/");
        raw = std::make_unique<TQnConnection>(nullptr, p);
        drive.SetqnConnection(raw.get());
    }

    fs::path site;
    std::string local;
    std::unique_ptr<TQnConnection> raw;
};

TEST_F(DownloadToFileTest, ContentMatchingItsDigestIsWrittenAndCached) {
    cloud.addFile(fakeFile(5, "page.html", "/", "hello"));
    // The cloud's digest may come in upper case.
    const TRecAllegatoProp r = drive.dloadFileTo(5, local, upper(Sha256Hex("hello")));
    EXPECT_TRUE(r.Downloaded) << r.Error;
    EXPECT_EQ(readFile(local), "hello");
    EXPECT_EQ(readFile(cache + "1000_5"), "hello");
    EXPECT_EQ(cloud.lastRequest().target, "/DownloadAttachment?docId=5");
    EXPECT_EQ(siteFiles(), std::vector<std::string>{"page.html"});

    // The second time the cache serves it.
    cloud.clearLog();
    WriteFileAtomic(local, "old");
    EXPECT_TRUE(drive.dloadFileTo(5, local, Sha256Hex("hello")).Downloaded);
    EXPECT_EQ(readFile(local), "hello");
    EXPECT_EQ(cloud.requestCount(), 0u);
}

// A cache entry cut short by an earlier download is fetched again and replaced.
TEST_F(DownloadToFileTest, ACacheEntryWithAnotherDigestIsFetchedAgain) {
    cloud.addFile(fakeFile(5, "page.html", "/", "hello"));
    fs::create_directories(cache);
    WriteFileAtomic(cache + "1000_5", "hel");
    EXPECT_TRUE(drive.dloadFileTo(5, local, Sha256Hex("hello")).Downloaded);
    EXPECT_EQ(readFile(local), "hello");
    EXPECT_EQ(readFile(cache + "1000_5"), "hello");
    EXPECT_EQ(cloud.requestsFor("DownloadAttachment").size(), 1u);
}

// An answer that ends by closing the connection (HTTP/1.0, no length) looks complete however
// short it is: content that does not match the listed digest never replaces the local file.
TEST_F(DownloadToFileTest, ContentThatDoesNotMatchItsDigestIsNeverWrittenOrCached) {
    RawSocketServer cut([](RawConnection &c) { c.send("HTTP/1.0 200 OK\r\n\r\nhel"); });
    auto damaged = fakeFile(5, "page.html", "/", "hello, changed on the way");
    cloud.addFile(damaged);
    for (const bool closeDelimited : {true, false}) {
        if (closeDelimited)
            useRawServer(cut);
        else
            drive.SetqnConnection(&conn);
        const TRecAllegatoProp r = drive.dloadFileTo(5, local, Sha256Hex("hello"));
        EXPECT_FALSE(r.Downloaded) << closeDelimited;
        EXPECT_NE(r.Error.find("SHA-256"), std::string::npos) << r.Error;
        EXPECT_EQ(readFile(local), "old");
        EXPECT_FALSE(fs::exists(cache + "1000_5"));
        EXPECT_EQ(siteFiles(), std::vector<std::string>{"page.html"});
    }
    EXPECT_EQ(cut.connections(), 1);
}

TEST_F(DownloadToFileTest, ARefusedDownloadLeavesTheFileAndKeepsTheAnswer) {
    const TRecAllegatoProp r = drive.dloadFileTo(99, local, "");
    EXPECT_FALSE(r.Downloaded);
    EXPECT_EQ(content(r), "file not found");
    EXPECT_EQ(readFile(local), "old");
    EXPECT_EQ(siteFiles(), std::vector<std::string>{"page.html"});
    EXPECT_EQ(errorOf([&] { drive.dloadFileTo(0, local, ""); }), "Specified attachment ID not exists");
}

// A window on the same thread handles its events while a download waits, and can stop it.
TEST_F(DownloadToFileTest, TheTransferTickRunsWhileADownloadWaitsAndStopsIt) {
    RawSocketServer stalled([](RawConnection &c) {
        if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe"))
            c.pause(std::chrono::seconds(20));
    });
    useRawServer(stalled);
    int ticks = 0;
    drive.OnTransferTick = [&ticks](bool &abort) { abort = ++ticks == 3; };
    try {
        drive.dloadFileTo(5, local, "");
        FAIL() << "not stopped";
    } catch (const EHttpClientError &e) {
        EXPECT_TRUE(e.Aborted()) << e.what();
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(readFile(local), "old");
    EXPECT_EQ(siteFiles(), std::vector<std::string>{"page.html"});
}

} // namespace
} // namespace qn::test
