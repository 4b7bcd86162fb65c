// How long a cloud answer may take and how much of it is held, against the fake cloud over
// loopback: a long list that arrives slowly but steadily, a peer that trickles a byte now and
// then, and an endless body where a few bytes are due.

#include "DriveFixture.h"

#include "cloud/qnDatasetEntity.h"
#include "cloud/uProviderHTTP.h"
#include "platform/net/HttpClient.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace qn::test {
namespace {

using namespace std::chrono_literals;

const std::string shopFolder = "/@web/custom_template/shop";

struct PaceCase {
    const char *name;
    std::size_t pieceBytes;
    std::chrono::milliseconds pause;
    bool arrives;
};

void PrintTo(const PaceCase &c, std::ostream *out) { *out << c.name; }

class SlowListTest : public DriveTest, public ::testing::WithParamInterface<PaceCase> {};

// The list of a pull: 600 files, about 200 KB. Steadily at 80 KB/s, a piece every 25 ms, it
// takes longer than the 2 s read time-out and arrives whole; a byte every 100 ms keeps the
// connection alive but moves far below the pace floor, so it fails once a read time-out has
// passed at that pace. The fake prepares the list before the paced request (under a sanitizer
// that alone can take longer than a read time-out), so that only the pace is measured.
TEST_P(SlowListTest, AListMovingSteadilyArrivesWhileATrickleFails) {
    const std::int64_t shop = cloud.addFolder("1000", shopFolder);
    for (int i = 0; i < 600; ++i)
        cloud.addFile(fakeFile(0, "page" + std::to_string(i) + ".html", shopFolder + "/it/", std::to_string(i)));
    const std::vector<std::string> query = {"CURRENT_FOLDER=" + std::to_string(shop), "ONLY_LAST_REVISION=S",
                                            "RECOURSIVE=S"};
    const auto openList = [&](TQnConnection &connection) {
        TqnDatasetEntity table;
        table.SetqnConnection(&connection);
        table.SetqnEntityName("files");
        table.SetqnMaxRecords(5000);
        table.SetqnParams(query);
        table.Open();
        return table.RecordCount();
    };
    const auto list = cloud.handler("GET", "jdataset");
    auto prepared = std::make_shared<std::pair<std::mutex, Answer>>();
    cloud.handle("GET", "jdataset", [list, prepared](const RecordedRequest &r) {
        Answer a = list(r);
        std::lock_guard lock(prepared->first);
        prepared->second = a;
        return a;
    });
    TQnConnection quick(nullptr, params());
    ASSERT_EQ(openList(quick), 600);

    const PaceCase c = GetParam();
    cloud.handle("GET", "jdataset", [prepared, c](const RecordedRequest &) {
        std::lock_guard lock(prepared->first);
        Answer a = prepared->second;
        a.pieceBytes = c.pieceBytes;
        a.pause = c.pause;
        return a;
    });
    TConnectionParam p = params();
    p.readTimeOut = 2000;
    TQnConnection slow(nullptr, p);
    if (c.arrives) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(openList(slow), 600);
        EXPECT_GT(std::chrono::steady_clock::now() - start, 2s) << "the list did not outlast the read time-out";
    } else {
        try {
            openList(slow);
            FAIL() << "a list trickled a byte every 100 ms was taken";
        } catch (const EHttpClientError &e) {
            EXPECT_TRUE(e.TimedOut()) << e.what();
            EXPECT_NE(std::string(e.what()).find("less than 1024 bytes a second for 2000 ms"), std::string::npos)
                << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, SlowListTest,
                         ::testing::Values(PaceCase{"steady", 2048, 25ms, true}, PaceCase{"trickle", 1, 100ms, false}));

// A memory figure of the process in kilobytes: "VmHWM" its peak resident memory since
// `resetPeak`, "VmRSS" its resident memory now.
long memoryKb(const std::string &field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

bool resetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// An account validation is answered in under a hundred bytes: a server that streams without end
// fails it long before the answer costs memory.
TEST_F(DriveTest, AnEndlessValidationAnswerFailsWithinAFewMegabytes) {
    Answer endless;
    endless.endless = true;
    cloud.script("GET", "ValidateAccount", endless);
    ASSERT_TRUE(resetPeak()) << "the peak resident memory cannot be reset here";
    const long before = memoryKb("VmRSS");
    try {
        TProviderHttp::validateAccount(params());
        FAIL() << "an endless answer was taken";
    } catch (const EHttpClientError &e) {
        EXPECT_TRUE(e.TooLarge()) << e.what();
    }
    const long grown = memoryKb("VmHWM") - before;
    EXPECT_LT(grown, 20 * 1024) << "peak grew by " << grown << " KB";
}

} // namespace
} // namespace qn::test
