// Limits on a request's time and on the size of the answer kept in memory, against a loopback
// server whose answers trickle, never end or announce more than they may.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/net/HttpClient.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/fake_cloud/RawSocketServer.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawSocketServer;
using Clock = std::chrono::steady_clock;

bool asked(const RawConnection &c, const std::string &path) { return c.requestHead.starts_with("GET " + path + " "); }

// "/trickle": the head at once, then one body byte every 250 ms, for four minutes. "/steady":
// 80 KB in 2 KB pieces every 100 ms, four seconds in all. "/late": the head, nothing for 8.5 s,
// then 16 KB in 400 byte pieces every 100 ms. "/stall": the head, then nothing.
void slowAnswers(RawConnection &c) {
    if (asked(c, "/trickle")) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"))
            return;
        for (int i = 0; i < 1000; ++i)
            if (!c.pause(250ms) || !c.send("t"))
                return;
    } else if (asked(c, "/steady")) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 81920\r\n\r\n"))
            return;
        for (int i = 0; i < 40; ++i)
            if (!c.pause(100ms) || !c.send(std::string(2048, 's')))
                return;
    } else if (asked(c, "/late")) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 16000\r\n\r\n") || !c.pause(8500ms))
            return;
        for (int i = 0; i < 40; ++i)
            if (!c.send(std::string(400, 'l')) || !c.pause(100ms))
                return;
    } else if (asked(c, "/stall")) {
        if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n"))
            c.pause(20s);
    }
}

THttpRequest get(const std::string &url, bool fileTransfer) {
    THttpRequest r;
    r.Url = url;
    r.ConnectionTimeoutMs = 3000;
    r.ReadTimeoutMs = 3000;
    r.FileTransfer = fileTransfer;
    return r;
}

struct Outcome {
    std::string content;
    std::string error;
    bool timedOut = false;
    Clock::duration took{};
};

Outcome run(const THttpRequest &r) {
    Outcome out;
    const auto start = Clock::now();
    try {
        out.content = THttpClient::Execute(r).Content;
    } catch (const EHttpClientError &e) {
        out.error = e.what();
        out.timedOut = e.TimedOut();
    }
    out.took = Clock::now() - start;
    return out;
}

// A peer that keeps a request alive with a byte now and then must not hold the caller (on the
// UI thread) forever; an answer or a file that moves slowly but steadily still arrives whole,
// however many read time-outs it takes.
TEST(HttpClientTimeOuts, ATricklingAnswerEndsWithinItsTimeOutsWhileASteadyOneCompletes) {
    RawSocketServer server(slowAnswers);
    // Side by side, so that the case takes the time of the longest alone.
    auto answer = std::async(std::launch::async, run, get(server.url("/trickle"), false));
    auto transfer = std::async(std::launch::async, run, get(server.url("/trickle"), true));
    auto steady = std::async(std::launch::async, run, get(server.url("/steady"), true));
    auto steadyAnswer = std::async(std::launch::async, run, get(server.url("/steady"), false));
    // Quiet for most of a read time-out, then at four times the pace floor: the quiet start does
    // not count against it. With a read time-out of 10 s the quiet start ends 1.5 s before it,
    // a second's worth of the floor has come 1.3 s before it, and the window holds less than the
    // floor asks until about a second after it.
    THttpRequest lateRequest = get(server.url("/late"), false);
    lateRequest.ReadTimeoutMs = 10000;
    auto late = std::async(std::launch::async, run, lateRequest);

    const Outcome trickled[] = {answer.get(), transfer.get()};
    // Its bytes come twelve times a read time-out: only its pace ends it, long before the four
    // minutes it would take.
    for (const Outcome &o : trickled) {
        EXPECT_TRUE(o.timedOut) << o.error << o.content;
        EXPECT_NE(o.error.find("less than 1024 bytes a second for 3000 ms"), std::string::npos) << o.error;
        EXPECT_LT(o.took, 30s);
    }
    const Outcome steadyOnes[] = {steady.get(), steadyAnswer.get()};
    for (const Outcome &s : steadyOnes) {
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.content, std::string(81920, 's'));
        EXPECT_GT(s.took, 3s) << "the steady answer outlasted the read time-out";
    }
    const Outcome l = late.get();
    EXPECT_EQ(l.error, "");
    EXPECT_EQ(l.content, std::string(16000, 'l'));
}

// However steadily it moves, an answer that is not a file transfer has an end in time.
TEST(HttpClientTimeOuts, AnAnswerThatIsNoTransferEndsAtItsTimeLimit) {
    RawSocketServer server(slowAnswers);
    for (const bool fileTransfer : {false, true}) {
        THttpRequest r = get(server.url("/steady"), fileTransfer);
        // A tenth of the time the answer takes.
        r.AnswerTimeLimitMs = 400;
        const Outcome o = run(r);
        if (fileTransfer) {
            EXPECT_EQ(o.error, "");
        } else {
            EXPECT_TRUE(o.timedOut) << o.error;
            EXPECT_NE(o.error.find("did not end within 400 ms"), std::string::npos) << o.error;
        }
    }
}

// A caller on the UI thread handles its events while a request waits, and can stop it.
TEST(HttpClientTimeOuts, TheTickRunsWhileNothingMovesAndStopsTheRequest) {
    RawSocketServer server(slowAnswers);
    THttpRequest r = get(server.url("/stall"), true);
    r.ReadTimeoutMs = 0;
    int ticks = 0;
    r.OnTick = [&ticks](bool &abort) { abort = ++ticks == 3; };
    try {
        THttpClient::Execute(r);
        FAIL() << "not stopped";
    } catch (const EHttpClientError &e) {
        EXPECT_TRUE(e.Aborted()) << e.what();
    }
    EXPECT_EQ(ticks, 3);
}

// An answer body: endless, announced too long, or just within the limit.
void bodies(RawConnection &c) {
    if (asked(c, "/endless")) {
        if (!c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
        while (c.send(chunk)) {
        }
    } else if (asked(c, "/announced")) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n"))
            return;
        while (c.send(std::string(0x10000, 'a'))) {
        }
    } else if (asked(c, "/exact")) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x'));
    } else if (asked(c, "/closed")) {
        c.send("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'c'));
    }
}

TEST(HttpClientAnswerLimit, AnAnswerPastTheLimitFailsClearlyAndIsNotKept) {
    RawSocketServer server(bodies);
    struct Case {
        const char *path;
        std::int64_t limit;
        bool fits;
    } cases[] = {
        {"/endless", 1 << 20, false}, {"/announced", 1 << 20, false}, {"/exact", 4096, true},
        {"/exact", 4095, false},      {"/closed", 5000, true},        {"/closed", 4999, false},
    };
    for (const auto &c : cases) {
        THttpRequest r = get(server.url(c.path), false);
        r.MaxAnswerBytes = c.limit;
        try {
            const THTTPResponse res = THttpClient::Execute(r);
            EXPECT_TRUE(c.fits) << c.path << " " << c.limit << ": " << res.Content.size() << " bytes kept";
        } catch (const EHttpClientError &e) {
            EXPECT_FALSE(c.fits) << c.path << " " << c.limit << ": " << e.what();
            EXPECT_TRUE(e.TooLarge()) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.limit) + " bytes"), std::string::npos) << e.what();
        }
    }
}

// A download handed over as it arrives is not held to the limit; an error answer still is kept.
TEST(HttpClientAnswerLimit, ASuccessfulBodyGoesToItsHandlerAndAnErrorBodyToTheAnswer) {
    test::FakeCloud cloud;
    cloud.start();
    cloud.script("GET", "file", test::Answer::text(200, "the file's content"));
    cloud.script("GET", "missing", test::Answer::text(404, "no such file"));
    for (const char *service : {"file", "missing"}) {
        THttpRequest r = get(cloud.baseUrl() + service + "?", true);
        r.MaxAnswerBytes = 12;
        std::string handed;
        r.OnBody = [&handed](std::string_view bytes) { handed += bytes; };
        const THTTPResponse res = THttpClient::Execute(r);
        if (res.StatusCode == 200) {
            EXPECT_EQ(handed, "the file's content");
            EXPECT_EQ(res.Content, "");
        } else {
            EXPECT_EQ(handed, "");
            EXPECT_EQ(res.Content, "no such file");
        }
    }
}

} // namespace
} // namespace qn
