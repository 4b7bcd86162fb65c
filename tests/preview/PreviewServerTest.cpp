// The preview server end to end: a browser's requests against the fake cloud.
#include "tests/preview/PreviewServerFixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/files/Digests.h"
#include "platform/files/ProgramPath.h"
#include "tests/fake_cloud/DataFileServices.h"

namespace qn::test {
namespace {

using namespace std::chrono_literals;

// Every parameter line a table open sent, each after a line feed.
std::string sentLines(const RecordedRequest &r) {
    // The leading line feed lets a search for "\nname=value\n" match a whole line, the first one
    // included. The parameters a=1 and b=2 give "\na=1\nb=2\n", so "\nb=2\n" cannot match the tail
    // of a longer name.
    std::string all = "\n";
    for (const auto &[name, value] : r.params())
        all += name + "=" + value + "\n";
    return all;
}

TEST_F(PreviewServerTest, APageComesBackExpandedAsUtf8Html) {
    // The file is written with a carriage return and a line feed, and the body below is searched
    // for a line feed alone: line ends are normalised on the way out.
    write("index.html", "<p><!--field=products.name--></p>\r\n<!--main=company_id-->");
    auto res = get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=\"UTF-8\"");
    EXPECT_NE(res->body.find("<p>Tè verde</p>\n"), std::string::npos) << res->body;
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    // Validated once with the settings' account, then one query that carries the request's defaults.
    std::vector<RecordedRequest> opens;
    // Other tables opened through the same service are left out, so the count of one below speaks
    // for products alone.
    for (const auto &r : cloud.requestsFor("jdataset"))
        if (r.param("qnEntity") == "products")
            opens.push_back(r);
    ASSERT_EQ(opens.size(), 1u);
    const std::string sent = sentLines(opens[0]);
    EXPECT_NE(sent.find("\nmain_company_id=1000\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\ncurrent_user_id=-1\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\nmain_host_url=" + host() + "\n"), std::string::npos) << sent;
}

TEST_F(PreviewServerTest, DocumentsOutsideTheSiteAreMissing) {
    // This lies one level above the site folder, so a target that climbs a single step would reach
    // it.
    std::ofstream(folder / "secret.txt") << "secret";
    write("ok.txt", "fine");
    for (const std::string target :
         {"/../secret.txt", "/..%2Fsecret.txt", "/%2e%2e/secret.txt", "/../../etc/passwd", "/..%2F..%2Fetc%2Fpasswd",
          "/contenttools/../../../secret.txt", "/contenttools%2F..%2F..%2Fsecret.txt", "/.%2e/secret.txt",
          "//etc/passwd", "/ok.txt%00.png", "/"}) {
        // The request line is spelled out by hand so that dots, doubled slashes and percent signs
        // are sent exactly as listed, with no client library tidying the path first.
        const std::string answer =
            rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404") || answer.starts_with("HTTP/1.1 400")) << target << "\n"
                                                                                              << answer;
        // The line feed matters. An error answer may quote the target, which contains "secret"
        // followed by a dot. Served text ends in a line feed, as "fine" comes back as "fine\n", so
        // "secret\n" would appear only if the content had been sent.
        EXPECT_EQ(answer.find("secret\n"), std::string::npos) << target;
        EXPECT_EQ(answer.find("root:"), std::string::npos) << target;
    }
    // The counter-check: an ordinary file is still served after the refusals, so they are not the
    // sign of a server that answers nothing.
    EXPECT_EQ(get("/ok.txt")->status, 200);
}

TEST_F(PreviewServerTest, LinksOutOfTheSiteAreMissing) {
    std::ofstream(folder / "secret.txt") << "secret";
    std::ofstream(folder / "secret.html") << "secret";
    write("ok.txt", "fine");
    // A relative link is resolved from the folder that holds it, so "../secret.txt" inside the
    // site means the file written above. The link "up" is the parent folder itself, and
    // "/up/it/../secret.txt" goes out, back into the site and out again.
    std::filesystem::create_symlink("../secret.txt", site / "link.txt");
    std::filesystem::create_symlink("../secret.html", site / "link.html");
    std::filesystem::create_directory_symlink("..", site / "up");
    std::filesystem::create_symlink("ok.txt", site / "alias.txt");
    for (const std::string target : {"/link.txt", "/link.html", "/up/secret.txt", "/up/secret.html",
                                     "/up/it/../secret.txt", "/link.txt%00.png", "/up%2Fsecret.txt"}) {
        const std::string answer =
            rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
        // Here only 404 will do, where the test of climbing paths also takes 400: a link that
        // leads outside must look like a file that does not exist.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << target << "\n" << answer;
        EXPECT_EQ(answer.find("secret\n"), std::string::npos) << target;
    }
    // A link that stays inside the site is a file of the site.
    auto alias = get("/alias.txt");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->body, "fine\n");
}

TEST_F(PreviewServerTest, PagesCannotReachFilesOutOfTheTemplateFolder) {
    // Beside the template folder, with a name of this test's own.
    const std::string name = folder.filename().string() + "-secret.html";
    const auto outside = folder.parent_path() / name;
    std::ofstream(outside) << "SECRET-OUTSIDE";
    // The file lies outside the test's own folder, so it gets its own clean-up. The destructor
    // also runs when ASSERT_TRUE leaves the test early.
    struct Remove {
        std::filesystem::path p;
        ~Remove() { std::filesystem::remove(p); }
    } remove{outside};
    write("x.html", "inside");
    std::filesystem::create_symlink(outside, site / "link.html");
    // From the site folder, "../.." is the folder that holds the outside file, so "up/" plus its
    // name is a path to it without any dots in the tag.
    std::filesystem::create_directory_symlink("../..", site / "up");
    // Ways to name the file from within a page: an include of a link, an include through a linked
    // folder, and a loop whose template is a link. The last tag puts the request parameter x into
    // the page, which brings in the loops sent below.
    write("page.html", "<!--include=link.html-->|<!--include=up/" + name +
                           "-->|<!--loop=products&template=link.html-->|<!--param=x-->");
    // A request parameter carries a loop tag whose template name hides "../" behind a zero byte.
    for (const std::string &query :
         {"x=%3C!--loop%3Dproducts%26template%3D..%2F..%2F" + name + "%2500%2F..%2Fit%2Fx.html--%3E",
          "x=%3C!--loop%3Dproducts%26template%3Dup%2F" + name + "--%3E"}) {
        // Decoding the query once turns "%2500" into "%00", still three plain characters. It takes
        // a second decoding to make a zero byte of it, so the first query covers a template name
        // that is decoded again during expansion.
        auto res = get("/page.html?" + query);
        ASSERT_TRUE(res);
        // The page itself must still succeed: a refused include or template costs its own text,
        // not the whole answer.
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->body.find("SECRET-OUTSIDE"), std::string::npos) << query << "\n" << res->body;
    }
}

// The Host header has to match in name and port. The refused values are a foreign name with the
// right port, the right address with port 1, another loopback address, an empty value, and a name
// that merely begins with "localhost".
TEST_F(PreviewServerTest, OtherHostNamesAreForbidden) {
    write("index.html", "x");
    const std::string p = std::to_string(port);
    for (const std::string &h : {"evil.example:" + p, std::string("127.0.0.1:1"), "127.0.0.2:" + p, std::string(),
                                 "localhost.evil.example:" + p}) {
        const std::string answer =
            rawExchange(port, "GET /index.html HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << h << "\n" << answer;
    }
    // The port is appended in the loop. The upper-case spelling must pass because host names are
    // compared without regard to case, and the IPv6 address is written in brackets as it is in a
    // URL.
    for (const std::string h : {"localhost:", "LOCALHOST:", "[::1]:"}) {
        const std::string answer = rawExchange(port, "GET /index.html HTTP/1.1\r\nHost: " + h + std::to_string(port) +
                                                         "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << h << "\n" << answer;
    }
    // Table opens are counted instead of all requests, because the allowed pages may validate the
    // account with the cloud. The page "x" has no tag that needs a table.
    EXPECT_EQ(cloud.requestsFor("jdataset").size(), 0u);
}

TEST_F(PreviewServerTest, RequestsAndNavigationsFromAnotherSitesPageAreForbidden) {
    write("index.html", "page");
    write("img/logo.png", std::string(600, 'p'));
    // More than 500 bytes, so that the allowed download further down can answer 200; a shorter
    // attachment would be answered with an error.
    attachments.files[41] = std::string(600, 'x');
    const std::string p = std::to_string(port);
    // Browsers set the Sec-Fetch headers themselves and do not let a page's script change them, so
    // they tell where a request came from. The block has no line end after its last header, since
    // the request text adds it.
    const std::string fetchFromOtherSite =
        "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty";
    const std::string navigateFromOtherSite =
        "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document";
    // Each of these is tried with six sets of headers, which makes 36 cases. They must be refused
    // even as a navigation, the kind of request a plain link on another site causes.
    const std::string commands[] = {
        "/login?userName=demo&pw=demo",   "/logout", "/save-page", "/quexec?qu=x", "/getJson?qu=products",
        "/downloadattachmentpub?docId=41"};
    struct Case {
        std::string headers;
        std::string target;
        int status;
    };
    // Besides the Sec-Fetch headers, the Origin header alone must be enough for a refusal. The
    // same address with the next port is another origin, and browsers send "null" for pages
    // without an origin of their own, such as sandboxed frames.
    std::vector<Case> forbidden;
    for (const std::string &headers : std::initializer_list<std::string>{
             fetchFromOtherSite, navigateFromOtherSite,
             std::string("Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document"),
             "Origin: http://evil.example", "Origin: http://127.0.0.1:" + std::to_string(port + 1), "Origin: null"})
        for (const std::string &target : commands)
            forbidden.push_back({headers, target, 403});
    forbidden.push_back({fetchFromOtherSite, "/index.html", 403});
    // A page the other site opens would run its scripts in the preview's origin.
    forbidden.push_back({navigateFromOtherSite, "/index.html", 403});
    forbidden.push_back({navigateFromOtherSite, "/img/logo.png", 403});
    // A port is not part of a site, so a page from another port of the same host is announced as
    // "same-site". That must not count as the preview's own origin.
    forbidden.push_back(
        {"Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document", "/index.html", 403});
    forbidden.push_back(
        {"Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image", "/img/logo.png", 403});
    forbidden.push_back(
        {"Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe", "/index.html", 403});
    forbidden.push_back({"Origin: http://localhost:" + std::to_string(port + 1), "/index.html", 403});
    for (const auto &[headers, target, status] : forbidden) {
        const std::string answer = rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" +
                                                         headers + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(status))) << headers << " " << target << "\n"
                                                                              << answer;
    }
    // These counts have to be taken before the allowed requests below, which do reach the cloud
    // and the attachments. Zero shows that a request is refused before a command does any work.
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_EQ(attachments.connections, 0);

    // What the user opens, the page's own origin however the browser names it, and requests no
    // page made.
    const Case allowed[] = {
        {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document", "/index.html", 200},
        {"X-Nothing: 1", "/img/logo.png", 200},
        {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty", "/getJson?qu=products", 200},
        {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image",
         "/downloadattachmentpub?docId=41", 200},
        {"Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document", "/index.html", 200},
        {"Origin: http://127.0.0.1:" + p, "/getJson?qu=products", 200},
        {"Origin: http://localhost:" + p, "/getJson?qu=products", 200},
        {"Origin: http://[::1]:" + p, "/getJson?qu=products", 200},
        {"Origin: HTTP://LOCALHOST:" + p, "/index.html", 200},
        {"X-Nothing: 1", "/login?userName=demo&pw=demo", 200},
    };
    // The loop always puts a line end after the header text, so an empty text would make a blank
    // line and end the headers before "Connection: close". "X-Nothing: 1" fills the place for
    // requests with neither an Origin nor a Sec-Fetch header.
    for (const auto &[headers, target, status] : allowed) {
        const std::string answer = rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" +
                                                         headers + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(status))) << headers << " " << target << "\n"
                                                                              << answer;
    }
}

TEST_F(PreviewServerTest, ContenttoolsAreServedFromBesideTheProgram) {
    const auto tools = std::filesystem::path(ProgramFolder()) / "contenttools";
    std::filesystem::create_directories(tools);
    // The folder beside the program is shared by test processes that run at once; the process id
    // keeps their files apart.
    const std::string name = "x_" + std::to_string(::getpid()) + ".js";
    std::ofstream(tools / name) << "var fromTools = 1;";
    // The same path exists in the site with other content, so the body shows which of the two was
    // served: the program's copy comes first.
    write("contenttools/" + name, "var fromSite = 1;");
    auto res = get("/contenttools/" + name);
    // Removed before the first check, because ASSERT_TRUE returns from the test when it fails and
    // would leave the file beside the program.
    std::filesystem::remove(tools / name);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "var fromTools = 1;");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
}

TEST_F(PreviewServerTest, StaticFilesAreSentUncachedWithTheirName) {
    write("css/site.css", "body{color:red}\r\np{}");
    // The length is given because the data ends in two zero bytes: built from the literal alone,
    // the string would stop at the first zero and have 8 bytes, not 10.
    write("img/a \"b\".png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    auto css = get("/css/site.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->status, 200);
    // Text is sent line by line: the carriage return goes and the last line gains a line feed. The
    // image below has the same pair of bytes in its header and keeps its size of 10.
    EXPECT_EQ(css->body, "body{color:red}\np{}\n");
    EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=\"UTF-8\"");
    EXPECT_EQ(css->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(css->get_header_value("Content-Disposition"), "inline; filename=\"site.css\"");
    auto png = get("/img/a%20%22b%22.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->body.size(), 10u);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // Quotes inside the name are escaped with a backslash, otherwise the first one would end the
    // quoted filename.
    EXPECT_EQ(png->get_header_value("Content-Disposition"), "inline; filename=\"a \\\"b\\\".png\"");
    // No validation request: static files need no account.
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(PreviewServerTest, RequestsSentTogetherAreAnsweredInTurn) {
    write("a.txt", "first");
    write("b.png", std::string(3000, 'b'));
    const std::string one = "GET /a.txt HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    const std::string two = "HEAD /b.png HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Only the last request asks for the connection to be closed, so the server has to keep it
    // open after the first two and take the next request from what was already sent.
    const std::string three = "GET /b.png HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n";
    const std::string answer = rawExchange(port, one + two + three);
    const auto first = answer.find("HTTP/1.1 200");
    const auto second = answer.find("HTTP/1.1 200", first + 1);
    const auto third = answer.find("HTTP/1.1 200", second + 1);
    ASSERT_NE(third, std::string::npos) << answer;
    EXPECT_NE(answer.find("first"), std::string::npos);
    // The HEAD answer has the length and no body: the third answer follows its header at once.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n", second) + 4, 12), "HTTP/1.1 200");
    EXPECT_TRUE(answer.ends_with(std::string(3000, 'b'))) << answer.size();
}

// Large files go out whole on a kept-alive connection, which then answers the next request: a
// style sheet as lines, an image byte for byte.
TEST_F(PreviewServerTest, LargeStaticFilesArriveWholeOnAKeptAliveConnection) {
    std::string css;
    std::string lines;
    // The shift binds tighter than the comparison, so the loop runs until the sheet has 3 MiB,
    // 3145728 bytes. Both strings grow together; the second is the expected body, without carriage
    // returns. It already ends in a line feed, so no further one is expected.
    for (int rule = 0; css.size() < 3u << 20; ++rule) {
        css += ".r" + std::to_string(rule) + " {\r\n  color: #333;\r\n}\r\n";
        lines += ".r" + std::to_string(rule) + " {\n  color: #333;\n}\n";
    }
    std::string png(3u << 20, '\0');
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values before it
    // repeats. Zeros, carriage returns and line feeds are among them, so any treatment of the
    // image as text would show.
    for (std::size_t i = 0; i < png.size(); ++i)
        png[i] = static_cast<char>(i * 7 % 256);
    write("css/big.css", css);
    write("img/big.png", png);
    auto c = client();
    c.set_keep_alive(true);
    // The second round uses the same client again: a body longer or shorter than its announced
    // length would upset the answers that follow it.
    for (int round = 0; round < 2; ++round) {
        auto sheet = c.Get("/css/big.css");
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->status, 200);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not two texts of 3
        // MiB.
        EXPECT_TRUE(sheet->body == lines) << sheet->body.size();
        auto image = c.Get("/img/big.png");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 200);
        EXPECT_EQ(image->get_header_value("Content-Length"), std::to_string(png.size()));
        EXPECT_TRUE(image->body == png) << image->body.size();
    }
    auto head = c.Head("/img/big.png");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(png.size()));
    EXPECT_EQ(head->body, "");
}

// An empty file is an answer without a body.
TEST_F(PreviewServerTest, AnEmptyStaticFileIsAnAnswerWithoutABody) {
    write("img/empty.png", "");
    write("css/empty.css", "");
    // The style sheet is the telling case: text normally gains a final line feed, as "fine"
    // becomes "fine\n", but an empty text must stay at length 0.
    for (const char *path : {"/img/empty.png", "/css/empty.css"}) {
        const std::string answer = rawExchange(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host() +
                                                         "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
    }
}

TEST_F(PreviewServerTest, AMissingFileNamesTheTemplateFolderTwice) {
    auto res = get("/nothing.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    const std::string it = folder.string() + "/it/";
    // With a folder of /tmp/t the brackets hold "/tmp/t/it//tmp/t/it/", the site folder joined to
    // itself, and the parentheses hold the real path "/tmp/t/it/nothing.html".
    EXPECT_EQ(res->body, "Error--> file: [" + folder.string() + "/it/" + it + "] not found (" + it + "nothing.html)");
}

// Error answers quote the request: as text, so that markup in a typed address or a parameter
// never becomes a page of the preview's origin.
TEST_F(PreviewServerTest, ErrorAnswersShowTheRequestsTextEscaped) {
    // Decoded, the path asks for "<script>alert(1)</script>.html". The slash in the closing tag
    // splits it into a folder and a file, and the expected text below stops right after that
    // slash.
    auto missing = get("/%3Cscript%3Ealert(1)%3C/script%3E.html");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body.find("<script>"), std::string::npos) << missing->body;
    EXPECT_NE(missing->body.find("not found (" + folder.string() + "/it/&lt;script&gt;alert(1)&lt;/"),
              std::string::npos)
        << missing->body;

    // The field tag names no column, only "products", which makes the expansion fail. The error
    // text quotes the file name, and this name contains markup.
    write("a<b>.html", "<p><!--field=products--></p>");
    auto failed = get("/a%3Cb%3E.html");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->get_header_value("Content-Type"), "text/html; charset=\"UTF-8\"");
    EXPECT_EQ(failed->body.find("<b>"), std::string::npos) << failed->body;
    EXPECT_NE(failed->body.find("a&lt;b&gt;.html"), std::string::npos) << failed->body;
}

TEST_F(PreviewServerTest, CommandsAnswerWithTheirTexts) {
    // A file whose name begins like the command: "/logout" has to run the command while
    // "/logout.html" still serves the file.
    write("logout.html", "a file");
    auto logout = get("/logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 501);
    EXPECT_EQ(logout->body, "procedura \"logout\" In implementazione");
    EXPECT_EQ(get("/logout.html")->status, 200);
    // The tests are case-sensitive: this is a file, and missing.
    EXPECT_EQ(get("/getjson?qu=products")->status, 404);

    auto quexec = get("/quexec?qu=anything");
    ASSERT_TRUE(quexec);
    EXPECT_EQ(quexec->status, 500);
    EXPECT_EQ(quexec->body, "ERRORE");
    EXPECT_EQ(quexec->get_header_value("Content-Type"), "text/plain; charset=\"UTF-8\"");
}

TEST_F(PreviewServerTest, SavePageAnswersWithTheLastPartAndKeepsNothing) {
    httplib::MultipartFormDataItems items = {{"a", "one", "", ""}, {"b", "two", "", ""}};
    auto res = client().Post("/save-page", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Of the two parts only the last one is quoted, and like other text it gains a line feed,
    // hence the break before the closing parenthesis.
    EXPECT_EQ(res->body, "salvato correttamente (two\n)");

    // Builds the body by hand for forms the client library would not send. The "/shop/" before the
    // command shows that it is recognised below a folder too.
    auto raw = [this](const std::string &type, const std::string &body) {
        return rawExchange(port, "POST /shop/save-page HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: " + type +
                                     "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body);
    };
    // A boundary with a space has to be quoted in the header, and the quotes are not part of it.
    // The text before the first boundary line is skipped, and the line end before the closing
    // boundary belongs to the boundary, not to the content.
    const std::string quoted = raw("multipart/form-data; boundary=\"x y\"",
                                   "preamble\r\n--x y\r\nContent-Disposition: form-data; name=\"__page__\"\r\n\r\n"
                                   "<p>a\r\nb</p>\r\n--x y--\r\n");
    EXPECT_NE(quoted.find("salvato correttamente (<p>a\nb</p>\n)"), std::string::npos) << quoted;
    // A closing boundary alone is a valid form without parts and succeeds with an empty text. A
    // body with no boundary line at all counts as nothing received.
    const std::string empty = raw("multipart/form-data; boundary=b", "--b--\r\n");
    EXPECT_NE(empty.find("salvato correttamente ()"), std::string::npos) << empty;
    const std::string noBoundaryLine = raw("multipart/form-data; boundary=b", "just text");
    EXPECT_NE(noBoundaryLine.find("non è arrivato nulla"), std::string::npos) << noBoundaryLine;
    auto nothing = client().Post("/save-page", "", "text/plain");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 500);
    EXPECT_EQ(nothing->body, "non è arrivato nulla");
    // This works because the test writes no file of its own: whatever was found in the site would
    // have come from the command.
    EXPECT_TRUE(std::filesystem::is_empty(site));
}

TEST_F(PreviewServerTest, LoginTestsTheUserAgainstTheCloud) {
    FakeAccount shopper;
    // The login address carries no company, so the account must belong to the company the server
    // is set up with. The CID header checked at the end shows that the server adds it.
    shopper.companyId = "1000";
    shopper.userName = "shopper";
    shopper.password = "right";
    cloud.addAccount(shopper);
    auto ok = get("/shop/login?userName=shopper&pw=right");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "bentornato shopper");
    auto bad = get("/shop/login?userName=u&pw=bad");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 401);
    EXPECT_TRUE(bad->body.starts_with("Errore: ")) << bad->body;
    auto script = get("/login?userName=%3Cscript%3Ex%3C%2Fscript%3E&pw=bad");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body.find("<script>"), std::string::npos);
    // The first entry is already the shopper's, so a login is checked with the user's own name and
    // password and no validation of the settings' account comes before it.
    const auto validations = cloud.requestsFor("ValidateAccount");
    ASSERT_GE(validations.size(), 2u);
    EXPECT_EQ(validations[0].header("username"), "shopper");
    EXPECT_EQ(validations[1].header("CID"), "1000");
}

TEST_F(PreviewServerTest, GetJsonAnswersTheNamedQueryAsAsciiJson) {
    // The parameter name is typed in upper case on purpose: it is found regardless of case, yet
    // passed on to the cloud as typed, which the last check looks for.
    auto res = get("/getJson?QU=products");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=\"UTF-8\"");
    // The loop variable is unsigned because a plain char may be signed; a byte above 127 would
    // then be negative and pass the comparison.
    for (const unsigned char c : res->body)
        EXPECT_LT(c, 128);
    const auto json = nlohmann::json::parse(res->body);
    ASSERT_EQ(json["dataset"].size(), 2u);
    // The body is pure ASCII, so the accented letter travels as an escape and parsing brings it
    // back.
    EXPECT_EQ(json["dataset"][0]["name"], "Tè verde");
    const auto opens = cloud.requestsFor("jdataset");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_NE(opens[0].query.find("qnEntity=PRODUCTS&max_records=10"), std::string::npos) << opens[0].query;
    EXPECT_NE(sentLines(opens[0]).find("\nQU=products\n"), std::string::npos);
}

TEST_F(PreviewServerTest, GetJsonRefusesAStatementBeforeTalkingToTheCloud) {
    // A space, a semicolon and a letter outside ASCII, each once: a value that is not a plain
    // query name is refused before the account is validated.
    for (const std::string target : {"/getJson?qu=select%201", "/getJson?qu=a;b", "/getJson?qu=%C3%A8"}) {
        auto res = get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500) << target;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=\"UTF-8\"");
    }
    EXPECT_EQ(cloud.requestCount(), 0u);
    auto missing = get("/getJson");
    EXPECT_EQ(missing->status, 500);
    EXPECT_EQ(missing->body, "[getJSON Servlet] missing qu parameters");
}

TEST_F(PreviewServerTest, AFailedValidationEndsAPageWith500) {
    credential.password = "wrong";
    // Called after the password is changed, so that the server runs with the wrong one. The page
    // has no tags and still fails, since a page needs a valid account even when it reads no data.
    start();
    write("index.html", "x");
    auto res = get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("[TQnConnection.Open] Error: "), std::string::npos) << res->body;
}

TEST_F(PreviewServerTest, APageThatFailsToExpandIsAnsweredWithTheError) {
    write("index.html", "<p><!--field=products--></p>");
    auto res = get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=\"UTF-8\"");
    const std::string page = (site / "index.html").string();
    // The message grows on the way out: the innermost error about "products" stands last, and the
    // levels above put their own prefix and the page's path before it.
    EXPECT_EQ(res->body,
              "Errore Server [TKvelWebEngine.replaceFields] replaceFields (in filename:" + page +
                  ")[TKvelWebEngine.replaceFields] replaceFields in [" + page +
                  "][TKvelWebEngine.replaceFieldsInternal] (products)Malformed \"field\" definition products");
}

TEST_F(PreviewServerTest, TheBasePageWrapsThePageAtEveryContentMarker) {
    write("basepage.html", "<header><!--main=company_id--></header><!--$$content$$-->|<!--$$content$$-->");
    write("page.htm", "<!--$$basepage$$--><b><!--field=products.name--></b>");
    write("alone.html", "<!--$$basepage$$-->alone");
    auto res = get("/page.htm");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The page's own marker stays in the output. The page ends in a line feed, which shows before
    // the "|"; at the end a second one follows, the base page's own.
    EXPECT_EQ(res->body,
              "<header>1000</header><!--$$basepage$$--><b>Tè verde</b>\n|<!--$$basepage$$--><b>Tè verde</b>\n\n");
    // Without a base page the marker is no error: the page is sent alone, with the marker left in
    // place.
    std::filesystem::remove(site / "basepage.html");
    EXPECT_EQ(get("/alone.html")->body, "<!--$$basepage$$-->alone\n");
}

TEST_F(PreviewServerTest, AttachmentsAreCachedOnlyWhenTheyAreLongerThan500Bytes) {
    // One byte above the limit and exactly at it: 501 bytes are served and cached, 500 bytes are
    // treated as not found.
    attachments.files[41] = std::string(501, 'x');
    attachments.files[42] = std::string(500, 'y');
    auto first = get("/downloadattachmentpub?docId=41");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(first->body, std::string(501, 'x'));
    // The cache file is named after the company and the document, so equal ids of two companies do
    // not meet.
    EXPECT_TRUE(std::filesystem::exists(folder / "cache" / "1000_41"));

    auto small = get("/downloadattachmentpub?docId=42");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 500);
    EXPECT_EQ(small->body, "Errore allegato non trovato");
    EXPECT_FALSE(std::filesystem::exists(folder / "cache" / "1000_42"));
    EXPECT_EQ(attachments.connections, 2);
    // The small one is asked for again; the cached one needs no connection.
    get("/downloadattachmentpub?docId=42");
    EXPECT_EQ(attachments.connections, 3);
    // From here on a new connection would fail, so a 200 with all 501 bytes can only come from the
    // cache.
    attachments.offline = true;
    auto again = get("/x/downloadattachmentpub?docId=41");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body.size(), 501u);
    EXPECT_EQ(attachments.connections, 3);

    const auto &p = attachments.params.front();
    EXPECT_EQ(p.companyId, "1000");
    EXPECT_EQ(p.ServerAddress, cloud.baseUrl());
    EXPECT_EQ(p.readTimeOut, 30000);
    EXPECT_EQ(p.connectionTimeOut, 30000);
    EXPECT_EQ(p.attachmentCachePath, credential.cachePath);
}

TEST_F(PreviewServerTest, AttachmentsComeThroughTheDataConnection) {
    // The server is stopped before its source of attachments is exchanged and started again after
    // it, so no request can meet the change halfway.
    server.IdHTTPSrv.SetActive(false);
    server.CreateAttachmentConnection = TdmHttpServer::DataConnectionAttachments();
    start();
    FakeFileService fileService(cloud);
    FakeFile logo;
    logo.companyId = "1000";
    logo.name = "logo.png";
    logo.content = std::string(700, 'L');
    const std::int64_t id = cloud.addFile(logo);
    FakeFile tiny = logo;
    tiny.name = "tiny.png";
    tiny.content = "short";
    const std::int64_t tinyId = cloud.addFile(tiny);

    auto res = get("/downloadattachmentpub?docId=" + std::to_string(id));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, logo.content);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    auto small = get("/downloadattachmentpub?docId=" + std::to_string(tinyId));
    EXPECT_EQ(small->status, 500);
    EXPECT_EQ(small->body, "Errore allegato non trovato");
    EXPECT_FALSE(std::filesystem::exists(folder / "cache" / ("1000_" + std::to_string(tinyId))));
    const auto downloads = cloud.requestsFor("DownloadAttachment");
    // Two downloads for two documents. The tiny one was fetched too: its size is known only
    // afterwards, when it is refused and not written to the cache.
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].param("docId"), std::to_string(id));

    cloud.stop(); // before the file service goes
    // With the cloud stopped, this answer shows that a cached attachment needs neither a download
    // nor a validation of the account.
    auto cached = get("/downloadattachmentpub?docId=" + std::to_string(id));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 200);
    EXPECT_EQ(cached->body, logo.content);
}

TEST_F(PreviewServerTest, AttachmentFailuresAnswerWithoutCaching) {
    // Only a whole number is an id: letters, nothing, trailing characters, a fraction and a
    // leading space are refused, and so is a value of 20 digits, which exceeds the 64-bit maximum
    // of 9223372036854775807. None of them opens a connection.
    for (const std::string id : {"abc", "", "12x", "99999999999999999999", "1.5", " 7"}) {
        auto res = get("/downloadattachmentpub?docId=" + id);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500) << id;
        EXPECT_EQ(res->body, "Errore allegato non trovato") << id;
    }
    EXPECT_EQ(attachments.connections, 0);

    // Unknown to the cloud: no content, so the cache file is still missing.
    auto unknown = get("/downloadattachmentpub?docId=9000000000");
    // The id does not fit into 32 bits and is still asked for. An unknown document gives 404,
    // while a malformed id or a content that is too short gives 500.
    EXPECT_EQ(unknown->status, 404);
    attachments.offline = true;
    auto offline = get("/downloadattachmentpub?docId=5");
    EXPECT_EQ(offline->status, 500);
    EXPECT_EQ(offline->body,
              "Errore durante l'aggiornamento dell'immagine o lo scaricamento dell'allegato:connection refused");
    EXPECT_FALSE(std::filesystem::exists(folder / "cache" / "1000_5"));
}

TEST_F(PreviewServerTest, AnAccountIdThatLeavesTheCacheFolderIsRefused) {
    // The company id becomes part of the cache file's name, so document 1 would be
    // "../../escape_1", two levels above the cache folder. The attachment exists and is long
    // enough, so the id alone causes the refusal.
    credential.companyID = "../../escape";
    start();
    attachments.files[1] = std::string(600, 'z');
    auto res = get("/downloadattachmentpub?docId=1");
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(attachments.connections, 0);
}

TEST_F(PreviewServerTest, RequestsRunSideBySide) {
    write("index.html", "<!--field=products.name-->");
    // Each cloud call waits until every request has one in flight: served one after the other,
    // the first would wait alone until the fake gives up on the others.
    constexpr int requests = 20;
    // Guards the two counters and the flag below, which the fake's handler changes from several
    // threads at once.
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0, most = 0;
    bool givenUp = false;
    cloud.handle("GET", "ValidateAccount", [&](const RecordedRequest &) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++inFlight);
        changed.notify_all();
        // The wait looks at the peak and not at the current number: the first handler to wake
        // lowers inFlight to 19, and the others would then wait in vain. After a timeout givenUp
        // lets later calls through without another 60 seconds each.
        if (!changed.wait_for(lock, 60s, [&] { return most == requests || givenUp; }))
            givenUp = true;
        --inFlight;
        return Answer::text(200, "OK;false;;;none;12;3;user mail");
    });
    std::vector<std::future<std::pair<int, std::string>>> all;
    // The launch policy forces a thread for each request. A deferred call would run only inside
    // get() below, one after the other, and the peak would never reach 20.
    for (int i = 0; i < requests; ++i)
        all.push_back(std::async(std::launch::async, [this] {
            // A transport error becomes status -1 with its text, so the check in the main thread
            // can print the reason.
            auto res = get("/index.html");
            return res ? std::make_pair(res->status, res->body)
                       : std::make_pair(-1, std::string(to_string(res.error())));
        }));
    for (auto &f : all) {
        const auto [status, body] = f.get();
        EXPECT_EQ(status, 200) << body;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(most, requests) << "requests waited for each other";
    EXPECT_FALSE(givenUp);
}

TEST_F(PreviewServerTest, StoppingEndsACloudCallInFlight) {
    write("index.html", "x");
    std::atomic<bool> release{false};
    cloud.handle("GET", "ValidateAccount", [&release](const RecordedRequest &) {
        // At most 12000 waits of 10 ms, which is 120 seconds, so the handler ends by itself even
        // if the flag is never set.
        for (int i = 0; i < 12000 && !release; ++i)
            std::this_thread::sleep_for(10ms);
        return Answer::text(200, "OK;false;;;none;12;3;user mail");
    });
    auto pending = std::async(std::launch::async, [this] { return get("/index.html"); });
    // The stop must meet a call that is already under way; stopping earlier would prove nothing
    // about calls in flight.
    while (cloud.requestsFor("ValidateAccount").empty())
        std::this_thread::sleep_for(10ms);
    // Runs in a thread of its own so that the test can limit its wait to 30 seconds and report a
    // stop that hangs.
    auto stopped = std::async(std::launch::async, [this] { server.IdHTTPSrv.SetActive(false); });
    // The cloud would hold the call for two minutes.
    EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop waited for the cloud";
    release = true;
    // Only the end of the request is awaited. Its result is not checked, since the server was
    // stopped while answering it.
    pending.wait();
    // The handler above reads `release`: the fake ends before it goes.
    cloud.stop();
}

TEST_F(PreviewServerTest, TheSessionFollowsTheHostHeader) {
    TIdHTTPRequestInfo a, b, c;
    // The first two requests agree in the whole header and the third differs only in the port,
    // which is enough for another session.
    a.Host = b.Host = "127.0.0.1:8888";
    c.Host = "127.0.0.1:8889";
    std::string ida, idb, idc;
    TSession sa, sb, sc;
    server.validateSession(a, ida, sa);
    server.validateSession(b, idb, sb);
    server.validateSession(c, idc, sc);
    EXPECT_EQ(ida, idb);
    EXPECT_NE(ida, idc);
    // The id is computed from the Host header and a fixed ending, so it is the same for every call
    // with the same header and needs no cookie.
    EXPECT_EQ(ida, Md5Hex("127.0.0.1:8888zavar"));
    EXPECT_EQ(sa.Session_UID, ida);
    EXPECT_TRUE(sa.LoggedIn);
    EXPECT_TRUE(sa.Found);
    // The same value the first test finds as current_user_id in the table open: a session counts
    // as logged in although no user has signed in.
    EXPECT_EQ(sa.User_Id, -1);
    EXPECT_EQ(sa.WebAlias, server.SessionWebAlias);
    EXPECT_EQ(sa.Host, "127.0.0.1:8888");
}

} // namespace
} // namespace qn::test
