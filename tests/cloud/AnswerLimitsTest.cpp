// How long a cloud answer may take and how much of it is held, against the fake cloud over
// loopback: a long list that arrives slowly but steadily, a peer that trickles a byte now and
// then, and an endless body where a few bytes are due.

#include "DriveFixture.h"

#include "cloud/qnDatasetEntity.h"
#include "cloud/uProviderHTTP.h"
#include "platform/HttpClient.h"

#include <fstream>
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

// The list of a pull: 600 files, about 150 KB. Steadily at 40 KB/s it takes four read time-outs
// and arrives whole; a byte every 2 s keeps the connection alive but moves far below any useful
// pace, so it fails once a read time-out has passed at that pace.
TEST_P(SlowListTest, AListMovingSteadilyArrivesWhileATrickleFails) {
    const std::int64_t shop = cloud.addFolder("1000", shopFolder);
    for (int i = 0; i < 600; ++i)
        cloud.addFile(fakeFile(0, "page" + std::to_string(i) + ".html", shopFolder + "/it/", std::to_string(i)));
    const auto list = cloud.handler("GET", "jdataset");
    const PaceCase c = GetParam();
    cloud.handle("GET", "jdataset", [list, c](const RecordedRequest &r) {
        Answer a = list(r);
        a.pieceBytes = c.pieceBytes;
        a.pause = c.pause;
        return a;
    });
    TConnectionParam p = params();
    p.readTimeOut = c.arrives ? 1000 : 4000;
    TQnConnection slow(nullptr, p);
    TqnDatasetEntity table;
    table.SetqnConnection(&slow);
    table.SetqnEntityName("files");
    table.SetqnMaxRecords(5000);
    table.SetqnParams({"CURRENT_FOLDER=" + std::to_string(shop), "ONLY_LAST_REVISION=S", "RECOURSIVE=S"});
    if (c.arrives) {
        table.Open();
        EXPECT_EQ(table.RecordCount(), 600);
    } else {
        try {
            table.Open();
            FAIL() << "a list trickled a byte every 2 s was taken";
        } catch (const EHttpClientError &e) {
            EXPECT_TRUE(e.TimedOut()) << e.what();
            EXPECT_NE(std::string(e.what()).find("4000 ms"), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, SlowListTest,
                         ::testing::Values(PaceCase{"steady", 4096, 100ms, true}, PaceCase{"trickle", 1, 2s, false}));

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
