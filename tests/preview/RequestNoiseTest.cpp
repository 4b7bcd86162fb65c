// Malformed and hostile requests, drawn at random from a fixed seed, against the preview server:
// none may crash it, hang it or read a file outside the site.
#include "tests/preview/PreviewServerFixture.h"

#include <random>

namespace qn::test {
namespace {

// The generators share one engine, so each draw shifts all later ones: adding or reordering a pick
// changes every request after it. Each test gets a new fixture and so starts again from the seed.
class RequestNoiseTest : public PreviewServerTest {
  protected:
    void SetUp() override {
        PreviewServerTest::SetUp();
        // Nothing answers here: pages fail at once instead of waiting for a cloud.
        credential.CONNECTION_URL = "http://127.0.0.1:1/";
        start();
        // Both tests search the answers for this text. The temporary stream closes at the end of
        // the statement, so the file is complete before a request is sent.
        std::ofstream(folder / "secret.txt") << "SECRET-OUTSIDE";
        write("index.html", "<p>page</p>");
        write("css/site.css", "body{}");
        write("img/logo.png", std::string(600, 'p'));
    }

    std::string pick(std::initializer_list<const char *> options) {
        // Both bounds are included, hence the - 1; an empty list would make it wrap around, so
        // pass at least one option.
        std::uniform_int_distribution<size_t> d(0, options.size() - 1);
        return *(options.begin() + d(rng));
    }

    std::string noise(size_t most) {
        std::uniform_int_distribution<size_t> len(0, most);
        // Drawn as int because the standard distribution does not accept char types. Zero bytes,
        // CR and LF can all come up.
        std::uniform_int_distribution<int> byte(0, 255);
        std::string s(len(rng), '\0');
        for (char &c : s)
            c = static_cast<char>(byte(rng));
        return s;
    }

    // Joins up to six segments and one ending. Drawing "..", "secret.txt" and the empty ending
    // gives "/../secret.txt"; an empty segment gives a double slash, and the whole path may be
    // empty.
    std::string path() {
        std::string p;
        std::uniform_int_distribution<int> segments(0, 6);
        for (int n = segments(rng); n > 0; --n)
            p += "/" + pick({"..", ".", "%2e%2e", "..%2F..", "%2F", "it", "css", "secret.txt", "index.html",
                             "contenttools", "%00", "a%20b", "%C3%A8", "", "site.css", "logo.png", "%ZZ", "..\\.."});
        return p + pick({"", "/logout", "/save-page", "/login", "/downloadattachmentpub", "/quexec", "/getJson",
                         ".html", ".qnjs", "?docId=1", "?qu=x%00y&q=%", "?userName=%3C&pw="});
    }

    std::mt19937 rng{20261218};
};

TEST_F(RequestNoiseTest, TheHandlerAnswersEveryRequestWithinTheSite) {
    for (int i = 0; i < 3000; ++i) {
        TIdHTTPRequestInfo req;
        req.Command = pick({"GET", "POST", "HEAD"});
        // The periods 5 and 7 differ so that noise in the path and in the host mostly come apart;
        // they meet at every 35th request.
        req.Document = i % 5 == 0 ? noise(40) : path();
        req.Host = i % 7 == 0 ? noise(12) : host();
        req.LocalPort = port;
        req.ContentType = pick({"", "multipart/form-data; boundary=b", "multipart/form-data; boundary=\"", "text/plain",
                                "multipart/form-data; boundary="});
        // Every third body opens a real part for boundary b but never closes it by design. The
        // content type is drawn separately, so the boundary may or may not fit.
        req.PostBody = i % 3 == 0 ? "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n" + noise(30) : noise(60);
        req.HasPostStream = !req.PostBody.empty();
        for (int n = i % 4; n > 0; --n)
            req.Params.push_back(noise(8) + "=" + noise(8));
        // The twenty nines overflow even an unsigned 64-bit integer.
        req.Params.push_back(pick({"docId=", "docId=-1", "docId=99999999999999999999", "qu=", "qu=a b"}));
        TIdHTTPResponseInfo res;
        try {
            // Called without a socket, so the handler also gets noise that a request line could
            // not carry.
            server.IdHTTPSrvCommandGet(req, res);
        } catch (const std::exception &) {
            // A page whose account cannot be validated ends with its error; the component
            // answers it with 500.
            res.ResponseNo = 500;
        }
        EXPECT_TRUE(res.ResponseNo == 200 || res.ResponseNo == 401 || res.ResponseNo == 403 || res.ResponseNo == 404 ||
                    res.ResponseNo == 500 || res.ResponseNo == 501)
            << res.ResponseNo << " for " << req.Document;
        EXPECT_EQ(res.ContentText.find("SECRET-OUTSIDE"), std::string::npos) << req.Document;
    }
}

TEST_F(RequestNoiseTest, MalformedRequestLinesLeaveTheServerServing) {
    for (int i = 0; i < 1000; ++i) {
        std::string request;
        switch (i % 4) {
        case 0:
            request = noise(200);
            break;
        case 1:
            request = pick({"GET", "POST", "HEAD", "PUT", "G\0T", ""}) + std::string(" ") + path() + " " +
                      pick({"HTTP/1.1", "HTTP/1.0", "HTTP/9", ""}) + "\r\nHost: " + host() + "\r\n\r\n";
            break;
        case 2:
            request = "GET " + path() + " HTTP/1.1\r\nHost: " + host() + "\r\n" + noise(80) + "\r\n\r\n";
            break;
        default:
            // The announced length rarely fits the body of 0 to 20 bytes: too long, negative,
            // overflowing or no number at all.
            request = "POST /save-page HTTP/1.1\r\nHost: " + host() +
                      "\r\nContent-Length: " + pick({"5", "-1", "99999999999999999999", "x"}) +
                      "\r\nContent-Type: multipart/form-data; boundary=b" + "\r\n\r\n" + noise(20);
        }
        const std::string answer = rawExchange(port, request);
        EXPECT_EQ(answer.find("SECRET-OUTSIDE"), std::string::npos);
    }
    // An ordinary request after all the malformed ones shows that the server still answers.
    auto res = get("/css/site.css");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

} // namespace
} // namespace qn::test
