/*
 * Checks the fake cloud over real HTTP, with libcurl as the client. The fixture registers the demo
 * account and starts the server; the tests send requests through curlGet and compare the answer,
 * and in several cases also the request as the cloud logged it. The last test puts a relay in
 * front of the cloud and watches how many connection threads it still holds after many short
 * connections.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/fake_cloud/FakeCloud.h"
#include "tests/fake_cloud/RawHeaderRelay.h"

namespace qn::test {
namespace {

struct CurlAnswer {
    long status = 0;
    std::string body;
};

// libcurl may deliver a body in several pieces, so they are appended. Returning a count other than
// size * n would make the transfer fail.
size_t collect(char *data, size_t size, size_t n, void *out) {
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

// Each call has a handle of its own, so no connection is reused between calls, which the relay
// test relies on. status stays 0 when no response came.
CurlAnswer curlGet(const std::string &url, const std::vector<std::string> &headers) {
    CurlAnswer a;
    CURL *curl = curl_easy_init();
    curl_slist *list = nullptr;
    for (const auto &h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // Keeps libcurl from using signals, which do not go well with a process that runs several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    // libcurl does not copy the header list, so it may be freed only after the transfer.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return a;
}

class FakeCloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        cloud.start();
    }
    FakeCloud cloud;
};

// The query is logged as it was sent, with + and %2F left undecoded, while service() gives the
// name without the slash and the query. Header names are found whatever their case: CID is sent
// and cid is asked for.
TEST_F(FakeCloudTest, ValidatesTheDemoAccountAndLogsTheRawRequest) {
    const auto a =
        curlGet(cloud.baseUrl() + "ValidateAccount?a=1+2&b=%2F", {"CID: 1000", "username: demo", "password: demo"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "OK;false;;;none;12;3;user mail");

    const RecordedRequest r = cloud.lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/ValidateAccount?a=1+2&b=%2F");
    EXPECT_EQ(r.query, "a=1+2&b=%2F");
    EXPECT_EQ(r.service(), "ValidateAccount");
    EXPECT_EQ(r.header("cid"), "1000");
    EXPECT_EQ(r.header("username"), "demo");
}

// A question mark with nothing after it stays in the logged target and still counts as a query.
TEST_F(FakeCloudTest, RefusesUnknownCredentials) {
    const auto a = curlGet(cloud.baseUrl() + "ValidateAccount?", {"CID: 1000", "username: demo", "password: no"});
    EXPECT_EQ(a.body, "ko;invalid user");
    EXPECT_EQ(cloud.lastRequest().target, "/ValidateAccount?");
    EXPECT_TRUE(cloud.lastRequest().hasQuery);
}

// The service is scripted as jdataset and counted as JDATASET, so its name is matched without
// regard to case. The request carries no credentials and gets the scripted answer all the same.
TEST_F(FakeCloudTest, ScriptedAnswersReplaceAService) {
    Answer answer;
    answer.status = 500;
    answer.body = "boom";
    answer.headers.emplace("dsetinfo", "abc");
    cloud.script("GET", "jdataset", answer);
    const auto a = curlGet(cloud.baseUrl() + "jdataset?qnEntity=files", {});
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "boom");
    EXPECT_EQ(cloud.requestsFor("JDATASET").size(), 1u);
    EXPECT_FALSE(cloud.lastRequest().hasHeader("CID"));
}

TEST_F(FakeCloudTest, UnknownServicesAnswer404) { EXPECT_EQ(curlGet(cloud.baseUrl() + "nothing?", {}).status, 404); }

// The standalone server serves every request of a session on a connection of its own: the
// threads of ended connections must not pile up until it stops.
TEST_F(FakeCloudTest, RelayJoinsTheThreadsOfEndedConnections) {
    RawHeaderRelay relay;
    // Port 0 lets the system choose a free port, which start returns.
    const int port = relay.start(0, cloud.port());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ValidateAccount?";
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(curlGet(url, {}).status, 200);
    // A connection's thread ends a moment after its client has gone, later on a busy machine:
    // the ended ones are waited for, not raced.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (relay.connectionThreads() >= 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 60 connections were made, so fewer than 10 left shows that ended threads are joined while
    // the relay is still running.
    EXPECT_LT(relay.connectionThreads(), 10u);
    EXPECT_EQ(cloud.requestCount(), 60u);
}

} // namespace
} // namespace qn::test
