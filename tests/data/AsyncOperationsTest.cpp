/*
 * Drives a connection's background operations from the test thread, with a map in place of the
 * database, a fake service in place of the cloud and a hand-pumped queue in place of the UI loop.
 * A worker runs the launched statements, uploads and downloads. Statement and upload callbacks run
 * on that worker, while download callbacks wait until the test pumps the queue. Jobs run in launch
 * order, so a last statement serves as a barrier before logs and recorded calls are read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <glib.h>

#include "data/kvelConnection.h"
#include "platform/files/FileIO.h"
#include "platform/data/MemDataSet.h"
#include "tests/core/TempFolder.h"
#include "tests/data/FakeCloudConnection.h"
#include "tests/data/PumpedDispatcher.h"
#include "tests/fake_cloud/DataFileServices.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::FakeCloud;
using test::FakeFile;
using test::FakeFileService;
using test::PumpedDispatcher;
using test::TempFolder;

// Bounds each wait on a future, so a worker that never answers fails the test instead of hanging
// the run.
constexpr auto kLimit = std::chrono::seconds(60);

// What the provider's database holds: attachment names by key, and a failure every statement
// meets when set. Written before a launch and read by the worker.
struct Database {
    std::map<std::int64_t, std::string> attachments;
    std::string failure;
    // Statements that succeeded, in the order they ran; a failing one throws before it is
    // recorded.
    std::vector<std::string> executed;
};

// Shares the Database with the fixture, so a test can set it up before a launch and still read it
// after the connection and its provider are gone.
class DatabaseProvider : public TBaseProvider {
  public:
    explicit DatabaseProvider(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  protected:
    // Accepts any parameters, so the failures a test sees come from the statements and not from
    // connecting.
    bool DoBuildConnection(const std::string &, const std::string &, const std::string &, const std::string &,
                           std::int32_t) override {
        return true;
    }
    // Answers every query as an attachment lookup by key, whatever its text, and fails first when
    // a failure is set.
    std::unique_ptr<TDataSet> DoOpenQu(const std::string &Qu, bool, const std::string &, TComponent *,
                                       const TStringList *, const std::string &, const std::string &) override {
        if (!db_->failure.empty())
            throw std::runtime_error(db_->failure);
        auto ds = std::make_unique<TMemDataSet>();
        for (const char *c : {"LOGICAL_FILENAME", "NOME_FILE_ORIGINALE", "FILE_SIZE"})
            ds->FieldDefs().Add(c, TFieldType::ftString, 200);
        ds->CreateDataSet();
        // The key is the number after the first equals sign: a query ending in "=7" looks up 7.
        // Text after the digits is ignored, but std::stoll throws if no number follows.
        const auto row = db_->attachments.find(std::stoll(Qu.substr(Qu.find('=') + 1)));
        // An unknown key gives a data set that has its columns but no record. A known one uses the
        // same name as both logical and original file name.
        if (row != db_->attachments.end())
            ds->AppendRecord({row->second, row->second, std::string("-1")});
        ds->First();
        return ds;
    }
    bool DoExecQu(const std::string &Qu, bool) override {
        if (!db_->failure.empty())
            throw std::runtime_error(db_->failure);
        db_->executed.push_back(Qu);
        return true;
    }

  private:
    std::shared_ptr<Database> db_;
};

// One download callback's arguments and the thread it ran on.
struct Delivered {
    std::int64_t id = 0;
    std::string original, cache, error, dest;
    // Null when the download failed or went to a file instead of memory.
    TMemoryStreamRef ms;
    bool downloaded = false;
    std::thread::id thread;
    // Filled only by the callback that hands the record back; recordInto leaves it at its
    // defaults.
    TRecAllegatoProp prop;
};

class AsyncOperations : public ::testing::Test {
  protected:
    // The connection comes last because it is pointed at the service started just before.
    void SetUp() override {
        test::addTestAccount(cloud);
        cloud.start();
        conn = makeConnection();
    }

    std::unique_ptr<TKvelConnection> makeConnection() {
        auto c = std::make_unique<TKvelConnection>(
            nullptr, [this](TConnectionType) { return std::make_unique<DatabaseProvider>(db); });
        test::pointAtFakeCloud(*c, cloud);
        c->SetattchmentCachePath(temp / "cache");
        c->SetUiDispatcher(ui);
        // Entries can arrive from the worker while the test thread reads them, hence the lock.
        c->OnLogMsg = [this](const std::string &entry) {
            std::lock_guard lock(logMutex);
            // Keeps only the message. The header ends with a bracket and four line-break
            // characters, five in all, so the text starts five places after the match.
            log.push_back(entry.substr(entry.find("]\n\r\n\r") + 5));
        };
        return c;
    }

    // Registers the file under one id on both sides, because a download takes the name from the
    // database and the bytes from the service.
    std::int64_t addFile(std::int64_t id, const std::string &name, const std::string &content) {
        FakeFile f;
        f.id = id;
        f.companyId = "C1";
        f.name = name;
        f.content = content;
        db->attachments[id] = name;
        return cloud.addFile(f);
    }

    // Waits until the worker has run everything launched before this call.
    void drainWorker() {
        // The extra statement is queued behind everything launched earlier, so its callback proves
        // that the rest has run. It reports a failure through the same callback, so it also works
        // while one is set. It must not be used while a download waits for the UI queue: the
        // worker waits for that delivery and this thread would not be pumping. The statement
        // itself shows up in the executed list.
        std::promise<void> done;
        conn->execQuASYNC("select 1 from rdb$database",
                          [&done](const std::string &, const std::string &) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(kLimit), std::future_status::ready);
    }

    // Returns a copy taken under the lock, so the caller can compare it while the worker goes on
    // logging.
    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex);
        return log;
    }

    // The vector is held by reference and has to outlive the delivery. The callback passes the
    // stream before the error, but Delivered holds it after the destination, so the values are
    // reordered here.
    TAttchmentDloadEndProc recordInto(std::vector<Delivered> &out) {
        return [&out](std::int64_t id, const std::string &original, const std::string &cache,
                      const TMemoryStreamRef &ms, const std::string &error, const std::string &dest, bool downloaded) {
            out.push_back({id, original, cache, error, dest, ms, downloaded, std::this_thread::get_id(), {}});
        };
    }

    TempFolder temp;
    FakeCloud cloud;
    FakeFileService files{cloud};
    std::shared_ptr<Database> db = std::make_shared<Database>();
    std::shared_ptr<PumpedDispatcher> ui = std::make_shared<PumpedDispatcher>();
    std::mutex logMutex;
    std::vector<std::string> log;
    // Declared last and so destroyed first, while the log, its mutex, the queue, the service and
    // the folder that its work uses still exist.
    std::unique_ptr<TKvelConnection> conn;
};

TEST_F(AsyncOperations, AFailingStatementCallsBackOnceOnTheWorkerWithItsMessage) {
    db->failure = "table T is locked";
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> calls;
    std::promise<std::thread::id> first;
    conn->execQuASYNC("update T set a = 1", [&](const std::string &qu, const std::string &error) {
        std::lock_guard lock(m);
        calls.emplace_back(qu, error);
        // A promise takes one value and throws on a second, so only the first call sets it; a
        // repeated call still shows up in the count.
        if (calls.size() == 1)
            first.set_value(std::this_thread::get_id());
    });
    auto thread = first.get_future();
    ASSERT_EQ(thread.wait_for(kLimit), std::future_status::ready);
    EXPECT_NE(thread.get(), std::this_thread::get_id());
    db->failure.clear();
    // Gives a wrong second call the time to arrive before the calls are counted.
    drainWorker();
    std::lock_guard lock(m);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "update T set a = 1");
    EXPECT_EQ(calls[0].second, "table T is locked");
    // Nothing was posted to the queue: statement callbacks do not pass through the UI thread.
    EXPECT_EQ(ui->runPending(), 0);
}

// The exception comes from the callback, not from the statement, so it must not be reported as a
// failed statement through a second call. The next statement, launched without a callback, shows
// that the worker survived.
TEST_F(AsyncOperations, ASuccessCallbackThatThrowsIsNotCalledAgain) {
    int calls = 0;
    conn->execQuASYNC("update T set a = 2", [&](const std::string &, const std::string &error) {
        ++calls;
        EXPECT_EQ(error, "");
        throw std::runtime_error("the caller failed");
    });
    conn->execQuASYNC("update T set a = 3", nullptr);
    drainWorker();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(db->executed,
              (std::vector<std::string>{"update T set a = 2", "update T set a = 3", "select 1 from rdb$database"}));
}

// Fields are grouped by type, so their order differs from that of the callback's arguments.
struct UploadCall {
    std::int64_t key = 0;
    std::string fileName, relTableName, descrizione, extra;
    std::int64_t fk_cartella = 0, relPk = 0, tipo = 0, owner = 0;
    std::int32_t access = 0;
    std::thread::id thread;
};

// Fits a single call: a second one would throw from set_value. The promise is held by reference
// and must outlive the upload.
TAttchmentUploadEndProc recordUpload(std::promise<UploadCall> &out) {
    return [&out](std::int64_t key, const std::string &fileName, std::int64_t fk_cartella,
                  const std::string &relTableName, std::int64_t relPk, std::int64_t tipo, const std::string &descr,
                  std::int64_t owner, std::int32_t access, const std::string &extra) {
        out.set_value({key, fileName, relTableName, descr, extra, fk_cartella, relPk, tipo, owner, access,
                       std::this_thread::get_id()});
    };
}

TEST_F(AsyncOperations, UploadOfAMissingFileReportsMinus1000AndLogsInOrder) {
    std::promise<UploadCall> call;
    const std::string missing = temp / "missing.pdf";
    conn->uploadAllegatoASYNC(missing, "missing.pdf", recordUpload(call), "extra; as given", 3, "ORDERS", 9, 2, "note",
                              12, 5);
    auto result = call.get_future();
    ASSERT_EQ(result.wait_for(kLimit), std::future_status::ready);
    const UploadCall c = result.get();
    // The callback gets -1000 while the log shows the inner result, -2 for a missing file. The
    // other arguments must come back as given, and the file name is the full path, not the short
    // name passed beside it.
    EXPECT_EQ(c.key, -1000);
    EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(c.fileName, missing);
    EXPECT_EQ(c.fk_cartella, 3);
    EXPECT_EQ(c.relTableName, "ORDERS");
    EXPECT_EQ(c.relPk, 9);
    EXPECT_EQ(c.tipo, 2);
    EXPECT_EQ(c.descrizione, "note");
    EXPECT_EQ(c.owner, 12);
    EXPECT_EQ(c.access, 5);
    EXPECT_EQ(c.extra, "extra; as given");
    // The callback can be seen before the closing log entry is written, so the worker is drained
    // before the log is compared.
    drainWorker();
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "[TKvelConnection.uploadAllegatoASYNC] --> fired (" + missing + ")",
                            "[TKvelConnection.uploadAllegatoASYNC] --> uploaded [result=-2] (" + missing + ")",
                            "[TKvelConnection.uploadAllegatoASYNC] --> Ended (" + missing + ")",
                        }));
    // The missing file is noticed before any request goes out.
    EXPECT_EQ(cloud.requestCount(), 0u);
}

// A reply with status 200 is not enough: text that is no number is logged as -1 and reported as
// -1000, while "4321" is reported as the key 4321. Each reply is scripted before its upload is
// launched.
TEST_F(AsyncOperations, UploadAnsweredWithoutANumberReportsMinus1000AndAGoodOneItsKey) {
    const std::string path = temp / "doc.pdf";
    WriteFileAtomic(path, "%PDF");
    cloud.script("POST", "UploadAttachment", test::Answer::text(200, "not a key"));
    std::promise<UploadCall> refused;
    conn->uploadAllegatoASYNC(path, "doc.pdf", recordUpload(refused), "", -1, "", -1, -1, "", -1, -1);
    auto first = refused.get_future();
    ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(first.get().key, -1000);

    cloud.script("POST", "UploadAttachment", test::Answer::text(200, "4321"));
    std::promise<UploadCall> stored;
    conn->uploadAllegatoASYNC(path, "doc.pdf", recordUpload(stored), "", -1, "", -1, -1, "", -1, -1);
    auto second = stored.get_future();
    ASSERT_EQ(second.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(second.get().key, 4321);
    drainWorker();
    const auto entries = logged();
    // Each upload logs three entries, fired, uploaded and Ended, so two make six, and the results
    // stand at positions 1 and 4.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1], "[TKvelConnection.uploadAllegatoASYNC] --> uploaded [result=-1] (" + path + ")");
    EXPECT_EQ(entries[4], "[TKvelConnection.uploadAllegatoASYNC] --> uploaded [result=4321] (" + path + ")");
}

TEST_F(AsyncOperations, AnUploadWhoseWorkRaisesReportsMinus2000Once) {
    // Throws on the first entry of the upload, before the file is looked at. That is why the
    // result is -2000 although x.pdf does not exist, which would otherwise give -1000.
    conn->OnLogMsg = [](const std::string &entry) {
        if (entry.find("fired") != std::string::npos)
            throw std::runtime_error("log unavailable");
    };
    std::mutex m;
    // A list rather than a promise, so that a second report would be seen.
    std::vector<std::int64_t> keys;
    conn->uploadAllegatoASYNC(
        temp / "x.pdf", "x.pdf",
        [&](std::int64_t key, const std::string &, std::int64_t, const std::string &, std::int64_t, std::int64_t,
            const std::string &, std::int64_t, std::int32_t, const std::string &) {
            std::lock_guard lock(m);
            keys.push_back(key);
        },
        "", -1, "", -1, -1, "", -1, -1);
    drainWorker();
    std::lock_guard lock(m);
    EXPECT_EQ(keys, std::vector<std::int64_t>{-2000});
}

// The callback runs inside runNext on this thread, so the vector needs no lock. The bytes arrive
// both in the stream and in the cache file, and the destination stays empty because no target file
// was asked for.
TEST_F(AsyncOperations, DownloadIntoMemoryIsDeliveredOnTheUiThreadWithItsMetadata) {
    addFile(7, "logo.png", "PNG bytes");
    std::vector<Delivered> got;
    conn->dloadAllegatoAsync(7, recordInto(got), -1, "");
    ASSERT_TRUE(ui->runNext());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].id, 7);
    EXPECT_EQ(got[0].original, "logo.png");
    EXPECT_EQ(got[0].error, "");
    EXPECT_EQ(got[0].dest, "");
    EXPECT_TRUE(got[0].downloaded);
    ASSERT_NE(got[0].ms, nullptr);
    EXPECT_EQ(got[0].ms->bytes(), "PNG bytes");
    EXPECT_EQ(ReadFileBytes(got[0].cache), "PNG bytes");
}

// The service does hold the file, so the database is the only cause of the failure. No request is
// counted, which shows that the metadata is read before the download starts.
TEST_F(AsyncOperations, DownloadReportsTheMetadataFailureWithoutDownloading) {
    addFile(7, "logo.png", "PNG bytes");
    db->failure = "database unreachable";
    std::vector<Delivered> got;
    conn->dloadAllegatoAsync(7, recordInto(got), -1, "");
    ASSERT_TRUE(ui->runNext());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].error.find("database unreachable"), std::string::npos) << got[0].error;
    EXPECT_EQ(got[0].ms, nullptr);
    EXPECT_FALSE(got[0].downloaded);
    EXPECT_EQ(cloud.requestCount(), 0u);
}

// This failure is reported in the log alone. Draining is possible here because no delivery waits
// for the UI queue.
TEST_F(AsyncOperations, DownloadToFileWithoutACacheFolderLogsAndMakesNoCallback) {
    conn->SetattchmentCachePath("");
    addFile(7, "logo.png", "PNG bytes");
    std::vector<Delivered> got;
    conn->dloadAllegatoToFileASync(7, recordInto(got));
    drainWorker();
    EXPECT_EQ(ui->runPending(), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(logged(), std::vector<std::string>{"[TKvelConnection.dloadAllegatoToFileASync] ERRORE --> ERRORE "
                                                 "TKvelConnection.dloadAllegatoToFile [PK_ID-->7] directory "
                                                 "attchmentCachePath non impostata"});
}

TEST_F(AsyncOperations, DownloadToFileDeliversTheDestination) {
    addFile(7, "logo.png", "PNG bytes");
    std::vector<Delivered> got;
    conn->dloadAllegatoToFileASync(7, recordInto(got));
    ASSERT_TRUE(ui->runNext());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].original, "logo.png");
    // The content goes to the destination file, so no stream is delivered.
    EXPECT_EQ(got[0].ms, nullptr);
    EXPECT_TRUE(got[0].downloaded);
    EXPECT_EQ(ReadFileBytes(got[0].dest), "PNG bytes");
}

TEST_F(AsyncOperations, DownloadToFileFromARecordHandsBackTheRecordAsLaunched) {
    addFile(8, "a.txt", "eight");
    TRecAllegatoProp prop;
    prop.OriginalFileName = "a.txt";
    // Matches the content: "eight" has five bytes.
    prop.FileSize = 5;
    prop.TagString = "as launched";
    std::vector<Delivered> got;
    conn->dloadAllegatoToFileASync(
        8, prop,
        TAttchmentDloadEndProcEX([&got](std::int64_t id, const std::string &original, const std::string &cache,
                                        const TMemoryStreamRef &ms, const std::string &error, const std::string &dest,
                                        bool downloaded, const TRecAllegatoProp &p) {
            got.push_back({id, original, cache, error, dest, ms, downloaded, std::this_thread::get_id(), p});
        }));
    // Alters the caller's record after the launch; the callback must still see the values from
    // launch time.
    prop.TagString = "changed later";
    ASSERT_TRUE(ui->runNext());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].prop.TagString, "as launched");
    EXPECT_TRUE(got[0].downloaded);
    EXPECT_EQ(ReadFileBytes(got[0].dest), "eight");

    // Without an original file name the download fails, and says so on the UI thread.
    got.clear();
    conn->dloadAllegatoToFileASync(8, TRecAllegatoProp{}, recordInto(got));
    ASSERT_TRUE(ui->runNext());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, "ERRORE TKvelConnection.dloadAllegatoToFile --> original filename is EMPTY");
    EXPECT_FALSE(got[0].downloaded);
}

TEST_F(AsyncOperations, DestroyingTheConnectionReleasesADownloadWaitingForTheUi) {
    addFile(7, "logo.png", "PNG bytes");
    std::vector<Delivered> got;
    bool laterRan = false;
    conn->dloadAllegatoAsync(7, recordInto(got), -1, "");
    conn->execQuASYNC("update T set a = 1", [&](const std::string &, const std::string &) { laterRan = true; });
    // Once the delivery is queued, the worker is known to be blocked on it, with the statement
    // still behind it. Without this wait the connection might be destroyed before that state is
    // reached.
    ASSERT_TRUE(ui->waitForTask());
    // The worker now waits for this thread, which destroys the connection instead of pumping.
    conn.reset();
    // The delivery is still in the queue and runs, but no longer calls the callback. The statement
    // behind it is dropped without a call.
    EXPECT_EQ(ui->runPending(), 1);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(laterRan);
}

// The connection is destroyed inside the very delivery its worker is waiting for. If the
// destructor waited for the worker and the worker for the callback's return, neither would finish.
TEST_F(AsyncOperations, ACallbackMayDestroyItsConnection) {
    addFile(7, "logo.png", "PNG bytes");
    bool called = false;
    conn->dloadAllegatoAsync(
        7,
        [&](std::int64_t, const std::string &, const std::string &, const TMemoryStreamRef &, const std::string &,
            const std::string &, bool) {
            called = true;
            conn.reset();
        },
        -1, "");
    ASSERT_TRUE(ui->runNext());
    EXPECT_TRUE(called);
    EXPECT_EQ(conn, nullptr);
}

// The program's dispatcher never runs a task on the posting worker, even while no thread holds
// the main context, and runs it on the thread that iterates the loop.
TEST(MainLoopDispatcher, RunsTasksOnTheThreadThatIteratesTheLoop) {
    bool ran = false;
    std::thread::id ranOn;
    std::thread poster([&] {
        MainLoopDispatcher()->Post([&] {
            ran = true;
            ranOn = std::this_thread::get_id();
        });
    });
    // After the join the plain variables can be read without a lock, and the task can run only in
    // the loop below.
    poster.join();
    EXPECT_FALSE(ran);
    // Each turn handles what is ready in the default context without blocking, and the count is
    // bounded, so a lost task fails the test instead of hanging it.
    for (int i = 0; i < 1000 && !ran; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

} // namespace
} // namespace qn
