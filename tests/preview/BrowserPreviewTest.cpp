// A real browser against the preview: headless Chromium loads a page with a stylesheet, a script
// and an attachment image (a screenshot is kept with the test artifacts), runs a module script,
// and a page of another site tries the preview's commands and sends the browser to it.
#include "tests/preview/PreviewServerFixture.h"

#include "preview/EngineText.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; run() passes it on so that the browser gets the
// test's environment.
extern char **environ;

namespace qn::test {
namespace {

// The CRC-32 that PNG puts at the end of each chunk, worked a byte at a time from a table that is
// built on the first call. The register starts with all bits set and is inverted at the end, as
// the format requires.
std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Eight shifts, one for each bit of the index; whenever a one drops out, the
            // polynomial is folded in.
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG numbers and the zlib checksum have their highest byte first: 40 is written as 00 00 00 28.
void putBigEndian(std::string &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// An RGB image of one colour, its pixels in stored (uncompressed) deflate blocks.
std::string solidPng(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type, 0 for none. An image of 40 by 30 thus has 30 * (1
        // + 120) = 3630 raw bytes.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            raw += static_cast<char>(rgb >> 16);
            raw += static_cast<char>(rgb >> 8);
            raw += static_cast<char>(rgb);
        }
    }
    // The zlib header; its two bytes read as one number must be a multiple of 31, and 0x7801 is.
    std::string z = "\x78\x01";
    // A stored block has a 16-bit length, so 65535 bytes is the most it can carry; longer data
    // goes into several blocks.
    for (std::size_t pos = 0; pos < raw.size(); pos += 65535) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - pos));
        // The lowest bit marks the last block, and the zero bits above it say that the data is
        // stored.
        z += static_cast<char>(pos + n >= raw.size() ? 1 : 0);
        // Deflate wants the length with its low byte first, unlike the PNG fields, and then its
        // complement as a check.
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, pos, n);
    }
    // Adler-32 over the uncompressed bytes, not over the blocks: `a` sums the bytes, `b` sums the
    // values of `a`, both modulo 65521, and `b` takes the upper half.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(z, (b << 16) | a);
    // The length counts the data alone, while the CRC covers the type as well.
    auto chunk = [](const std::string &type, const std::string &data) {
        std::string out;
        putBigEndian(out, static_cast<std::uint32_t>(data.size()));
        out += type + data;
        putBigEndian(out, crc32(type + data));
        return out;
    };
    std::string header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    // 8 bits a channel, colour type 2 for RGB, then zeros for compression, filter and interlace.
    // The length 5 is needed because of those zeros.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) + chunk("IEND", "");
}

// Without PATH nothing is found. Empty entries, which a shell takes as the current folder, are
// skipped.
bool onPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    for (const auto &dir : engine::Split(path ? path : "", ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs the program with its arguments and gives back what it wrote to its standard output; it is
// ended when it takes longer than `limit`.
std::string run(const std::vector<std::string> &args, std::chrono::seconds limit) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers refer to the strings in `args`, which therefore have to stay unchanged until
    // the spawn. The list ends with a null pointer.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The result is an error number, not -1 with errno. If it is not 0 there is no child to read
    // from or wait for, and the text stays empty.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The write end is closed next, before the loop: as long as this process held it, read would
    // never report the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        // One deadline for the whole run, on a clock that does not jump; a limit for each poll
        // would let a slow but steady writer go on for ever.
        const auto end = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{out[0], POLLIN, 0};
            // A timeout and a failed poll are treated alike: the child is killed, and what it has
            // written so far is still returned.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                ::kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        // Waiting also collects a killed child, so none stays behind as a zombie. The exit status
        // is not passed on; callers judge by the text or by the files written.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return text;
}

class BrowserPreviewTest : public PreviewServerTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first, since the folder and the server come from it. A skip
        // here also keeps the test body from running.
        PreviewServerTest::SetUp();
        if (!onPath("chromium"))
            GTEST_SKIP() << "chromium is not installed";
    }

    // Headless Chromium on a profile of its own, which it leaves in the test's folder.
    std::vector<std::string> chromium() {
        // The counter gives each launch a new profile, so that no cache or cookie of an earlier
        // page load affects the next.
        const auto profile = folder / ("chromium-profile-" + std::to_string(++profiles));
        return {"chromium",
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-quic",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                "--user-data-dir=" + profile.string(),
                "--virtual-time-budget=5000"};
    }

    // The page's document once its scripts have run.
    std::string dumpDom(const std::string &url) {
        auto args = chromium();
        args.push_back("--dump-dom");
        args.push_back(url);
        // After the limit the text may be cut short or empty, which the callers notice because the
        // elements they look for are absent.
        return run(args, std::chrono::seconds(300));
    }

    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Restarts the preview so that it keeps every request's document, Sec-Fetch-Site and status
    // in `seen`; the icon the browser asks of every page is left out.
    void recordRequests() {
        // The server is stopped before its handler is replaced, so that no request runs through
        // the handler during the change.
        server.IdHTTPSrv.SetActive(false);
        server.IdHTTPSrv.OnCommandGet = [this](const TIdHTTPRequestInfo &rq, TIdHTTPResponseInfo &rs) {
            // The preview's own handler goes first, because the status is known only after it has
            // answered.
            server.IdHTTPSrvCommandGet(rq, rs);
            if (rq.Document == "/favicon.ico")
                return;
            // Requests are answered on the server's threads while the test reads the list on its
            // own.
            std::lock_guard guard(seenLock);
            seen.push_back({rq.Document, rq.RawHeader("Sec-Fetch-Site"), rs.ResponseNo});
        };
        start();
    }

    struct Seen {
        std::string document;
        std::string site;
        int status;
    };
    std::mutex seenLock;
    std::vector<Seen> seen;
    int profiles = 0;
};

TEST_F(BrowserPreviewTest, ChromiumShowsThePageWithItsStylesScriptAndImage) {
    // 41 is the docId in the page's image address, and the width of 40 comes back in the text that
    // the script writes.
    attachments.files[41] = solidPng(40, 30, 0x2080C0);
    ASSERT_GT(attachments.files[41].size(), 500u);
    write("index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Preview</title>
<link rel="stylesheet" href="css/site.css"><script src="js/app.js"></script></head>
<body><h1 id="name"><!--field=products.name--></h1>
<p id="company"><!--main=company_id--></p>
<img id="logo" src="downloadattachmentpub?docId=41">
<p id="out">not run</p></body></html>
)");
    write("css/site.css", "h1 { color: rgb(200, 30, 40); font-family: sans-serif; }\n");
    // The script waits for the load event, which comes after the stylesheet and the image; before
    // it, naturalWidth could still be 0.
    write("js/app.js", R"(window.addEventListener('load', function () {
  var img = document.getElementById('logo');
  var h1 = document.getElementById('name');
  document.getElementById('out').textContent =
      'ran width=' + img.naturalWidth + ' color=' + getComputedStyle(h1).color;
});
)");
    const std::string dom = dumpDom(url("/index.html"));
    EXPECT_NE(dom.find("<h1 id=\"name\">Tè verde</h1>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<p id=\"company\">1000</p>"), std::string::npos) << dom;
    // One text shows three things: the script ran, the image was decoded at its real width, and
    // the stylesheet was applied.
    EXPECT_NE(dom.find("ran width=40 color=rgb(200, 30, 40)"), std::string::npos) << dom;

    const char *artifacts = std::getenv("QN_TEST_ARTIFACTS");
    // An unset or empty variable leaves the screenshot in the test's own folder.
    const auto shot =
        std::filesystem::path(artifacts && *artifacts ? artifacts : folder.string()) / "preview-chromium.png";
    // A picture left by an earlier run would satisfy the existence check below.
    std::filesystem::remove(shot);
    auto shotArgs = chromium();
    shotArgs.push_back("--window-size=800,600");
    shotArgs.push_back("--screenshot=" + shot.string());
    shotArgs.push_back(url("/index.html"));
    run(shotArgs, std::chrono::seconds(300));
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST_F(BrowserPreviewTest, AModuleScriptRunsAndChangesThePage) {
    write("module.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script type="module" src="js/main.mjs"></script></head>
<body><p id="out">not run</p></body></html>
)");
    // Browsers run a module only if it is served with a JavaScript type, so this covers both the
    // .mjs and the .js file.
    write("js/main.mjs", "import { word } from './lib.js';\n"
                         "document.getElementById('out').textContent = 'module ran with ' + word;\n");
    write("js/lib.js", "export const word = 'imports';\n");
    const std::string dom = dumpDom(url("/module.html"));
    EXPECT_NE(dom.find("<p id=\"out\">module ran with imports</p>"), std::string::npos) << dom;
}

// What a page asks of the preview: a login test, dataset JSON and an attachment image; the page
// writes what it could see once all three are done.
std::string probePage(const std::string &base) {
    // `base` goes before each address; when it is empty the page asks its own server. A fetch
    // whose answer the browser withholds from a foreign page is rejected, so the page shows
    // 'refused' and not the status 403. The image counts as done on success or error, and
    // `complete` covers one that finished before the handlers were set.
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><p id="out">waiting</p>
<img id="img" src=")" +
           base + R"(/downloadattachmentpub?docId=41">
<script>
const base = ')" +
           base + R"(';
async function status(path) {
  try { const r = await fetch(base + path); return String(r.status); } catch (e) { return 'refused'; }
}
const img = new Promise(done => {
  const i = document.getElementById('img');
  if (i.complete) done(); else { i.onload = done; i.onerror = done; }
});
Promise.all([status('/shop/login?userName=demo&pw=demo'), status('/getJson?qu=products'), img]).then(r => {
  document.getElementById('out').textContent =
      'login=' + r[0] + ' json=' + r[1] + ' width=' + document.getElementById('img').naturalWidth;
});
</script></body></html>
)";
}

TEST_F(BrowserPreviewTest, APageOfAnotherSiteGetsNothingWhileThePreviewsOwnPageDoes) {
    attachments.files[41] = solidPng(40, 30, 0x2080C0);
    recordRequests();

    // Another site on another port of the loopback.
    httplib::Server other;
    const std::string page = probePage("http://127.0.0.1:" + std::to_string(port));
    other.Get("/", [&page](const httplib::Request &, httplib::Response &res) { res.set_content(page, "text/html"); });
    // Binding comes before the thread starts, so the port is known and a failed ASSERT returns
    // while there is no running thread to join.
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort, 0);
    std::thread serving([&other] { other.listen_after_bind(); });
    const std::string foreign = dumpDom("http://127.0.0.1:" + std::to_string(otherPort) + "/");
    // The browser has exited by now; stop ends the listening call, and the thread must be joined
    // before `other` goes out of scope.
    other.stop();
    serving.join();
    EXPECT_NE(foreign.find("login=refused json=refused width=0"), std::string::npos) << foreign;
    {
        std::lock_guard guard(seenLock);
        for (const std::string command : {"login", "getJson", "downloadattachmentpub"}) {
            // The count proves that the 403 came from the preview. If the browser had never sent
            // the request, the page would look the same.
            int asked = 0;
            for (const auto &s : seen)
                if (s.document.ends_with(command)) {
                    ++asked;
                    EXPECT_EQ(s.status, 403) << s.document;
                }
            EXPECT_GT(asked, 0) << command << " never reached the preview";
        }
    }
    // Refusal must come before any work: no account check and no attachment connection. This is
    // checked before the preview's own page is loaded, because that page does cause such work.
    EXPECT_EQ(cloud.requestsFor("ValidateAccount").size(), 0u);
    EXPECT_EQ(attachments.connections, 0);

    // The same page with an empty base makes the same three requests from the preview's own
    // origin, and all of them succeed.
    write("probe.html", probePage(""));
    const std::string own = dumpDom(url("/probe.html"));
    EXPECT_NE(own.find("login=200 json=200 width=40"), std::string::npos) << own;
}

// A page of another site sends the browser to preview addresses that carry a script element: in
// the path (which the 404 answer quotes) and in a parameter that the page's parameter tag inserts
// as it came. The preview refuses both navigations, so no script runs in its origin; the same
// addresses typed by the user give the escaped 404 and the page.
TEST_F(BrowserPreviewTest, NavigationsFromAnotherSiteAreRefusedAndTypedAddressesServed) {
    write("param.html", "<!DOCTYPE html><html><body><p id=\"page\">param page</p><!--param=x--></body></html>");
    recordRequests();

    // The other site serves the pages that navigate, and counts what a script run in the
    // preview's origin would ask of it.
    httplib::Server other;
    std::mutex hitsLock;
    std::vector<std::string> hits;
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort, 0);
    const std::string otherBase = "http://127.0.0.1:" + std::to_string(otherPort);
    // Percent-encoded, the address carries a script element whose source is on the other server,
    // so running it would leave a trace in `hits`. That needs the port, hence the early bind.
    const std::string inPath = "/%3Cscript%20src=%22" + otherBase + "/evil-path.js%22%3E%3C/script%3E";
    const std::string inParam = "/param.html?x=%3Cscript%20src=%22" + otherBase + "/evil-param.js%22%3E%3C/script%3E";
    // The page moves the browser by script, so the request reaches the preview as a navigation
    // begun by another site.
    const auto navigate = [&](const std::string &target) {
        return "<!DOCTYPE html><html><body><script>location.href = '" + url(target) + "';</script></body></html>";
    };
    other.Get("/to-path", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(navigate(inPath), "text/html");
    });
    other.Get("/to-param", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(navigate(inParam), "text/html");
    });
    other.Get(R"(/evil-.*)", [&](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard guard(hitsLock);
        hits.push_back(req.path);
        res.set_content("document.title = 'ran';", "text/javascript");
    });
    std::thread serving([&other] { other.listen_after_bind(); });
    const std::string fromPath = dumpDom(otherBase + "/to-path");
    const std::string fromParam = dumpDom(otherBase + "/to-param");
    {
        std::lock_guard guard(hitsLock);
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(hits.empty()) << "a script of the other site ran in the preview's origin: " << hits.front();
    }
    {
        // The lock is held for this block only; the page loads below need it in the request
        // handler and would otherwise wait for ever.
        std::lock_guard guard(seenLock);
        int refused = 0;
        for (const auto &s : seen) {
            EXPECT_EQ(s.status, 403) << s.document << " " << s.site;
            // A site does not include the port, so another port on the same host may count as the
            // same site; either value marks a foreign page.
            EXPECT_TRUE(s.site == "same-site" || s.site == "cross-site") << s.site;
            refused += s.status == 403;
        }
        EXPECT_EQ(refused, 2) << "both navigations reach the preview";
        // Emptied so that the count at the end covers the typed addresses alone.
        seen.clear();
    }
    EXPECT_NE(fromPath.find("Forbidden"), std::string::npos) << fromPath;
    EXPECT_NE(fromParam.find("Forbidden"), std::string::npos) << fromParam;

    // Typed: the 404 shows the name as text; the page is served with its parameter as it came.
    const std::string typedPath = dumpDom(url(inPath));
    EXPECT_NE(typedPath.find("not found ("), std::string::npos) << typedPath;
    // The angle brackets stay escaped in the dump, while quotes in text are written plainly. The
    // double slash after "http:" has become a single one in the quoted name.
    EXPECT_NE(typedPath.find("&lt;script src=\"http:/127.0.0.1:" + std::to_string(otherPort) +
                             "/evil-path.js\"&gt;&lt;/script&gt;"),
              std::string::npos)
        << typedPath;
    EXPECT_EQ(typedPath.find("<script"), std::string::npos) << typedPath;
    const std::string typedParam = dumpDom(url(inParam));
    EXPECT_NE(typedParam.find("<p id=\"page\">param page</p>"), std::string::npos) << typedParam;
    // The other server has to run until here, because the script in the typed parameter page is
    // loaded from it.
    other.stop();
    serving.join();
    {
        std::lock_guard guard(hitsLock);
        EXPECT_EQ(hits, std::vector<std::string>{"/evil-param.js"}) << "only the typed page's own parameter runs";
    }
    std::lock_guard guard(seenLock);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto &s : seen) {
        // Browsers send "none" for an address the user entered; a missing header reads as empty
        // and is accepted too.
        EXPECT_TRUE(s.site.empty() || s.site == "none") << s.site;
        EXPECT_EQ(s.status, s.document.ends_with("param.html") ? 200 : 404) << s.document;
    }
}

} // namespace
} // namespace qn::test
