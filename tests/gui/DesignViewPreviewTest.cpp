// The program's own Design view, a WebKit web view, against the running preview: the page comes
// with its style sheet, script and image, however the server treats pages of other sites.

#include "platform/text/Base64.h"
#include "platform/gtk/WebView.h"
#include "preview/uDmHttpServer.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/gui/GuiSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace qn {
namespace {

using namespace guitest;

class DesignViewPreviewTest : public GuiFixture {};

TEST_F(DesignViewPreviewTest, TheDesignViewShowsAPreviewPageWithItsStyleScriptAndImage) {
    // Writes below "it" in the project folder, making missing directories. The temporary stream
    // closes at the end of its statement, so each file is complete before the server reads it.
    const auto put = [this](const std::string &relative, const std::string &content) {
        const auto path = std::filesystem::path(dir) / "it" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    };
    put("index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="css/site.css"><script src="js/app.js"></script></head>
<body><h1 id="name">Design</h1><img id="dot" src="img/dot.png"></body></html>
)");
    put("css/site.css", "h1 { color: rgb(200, 30, 40); }\n");
    // Waits for the load event, when the style sheet and image have been fetched, then reports
    // what the page really got through the "probe" handler.
    put("js/app.js", R"(window.addEventListener('load', function () {
  var h1 = document.getElementById('name');
  window.webkit.messageHandlers.probe.postMessage(
      'ran width=' + document.getElementById('dot').naturalWidth + ' color=' + getComputedStyle(h1).color);
});
)");
    put("img/dot.png",
        Base64Decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII="));

    test::FakeCloud cloud;
    cloud.addAccount(test::FakeAccount::demo());
    cloud.start();
    TdmHttpServer server;
    TCredential credential;
    credential.companyID = "1000";
    credential.userName = "demo";
    credential.password = "demo";
    credential.CONNECTION_URL = cloud.baseUrl();
    credential.baseTemplateFolder = dir;
    credential.Port = static_cast<Word>(freePort());
    server.SetSettings(credential);
    std::mutex seenLock;
    std::vector<std::pair<std::string, int>> seen;
    // Wraps the server's own handler and notes each request with its status, which is known only
    // after that handler has run. It is set before the server starts, so no request is missed.
    server.IdHTTPSrv.OnCommandGet = [&](const TIdHTTPRequestInfo &rq, TIdHTTPResponseInfo &rs) {
        server.IdHTTPSrvCommandGet(rq, rs);
        // Requests may be handled on other threads than the test's, so the list is locked here and
        // when it is read.
        std::lock_guard guard(seenLock);
        seen.emplace_back(rq.Document + " " + rq.RawHeader("Sec-Fetch-Site"), rs.ResponseNo);
    };
    server.ActivateWebServer("127.0.0.1");

    Gtk::Window window;
    gtk::WebView view;
    window.add(view.widget());
    window.set_default_size(640, 480);
    app->add_window(window);
    window.show_all();
    std::string message;
    // Registered before the page loads, or its single message could come too early.
    view.on_script_message("probe", [&message](const std::string &text) { message = text; });
    // The address the Design tab opens for a page of the project.
    view.load_uri("http://localhost:" + std::to_string(credential.Port) + "/index.html");
    pumpUntil([&] { return !message.empty(); }, 1200);
    // Stopped before the results are checked, as the handler refers to local variables.
    server.IdHTTPSrv.SetActive(false);
    window.hide();
    // One text proves all three files: it exists only if the script ran, the width would be 0 for
    // an image that failed, and the colour comes from the style sheet.
    EXPECT_EQ(message, "ran width=1 color=rgb(200, 30, 40)");
    std::lock_guard guard(seenLock);
    // The project has no favicon, so only a request for that may fail.
    for (const auto &[request, status] : seen)
        EXPECT_TRUE(status == 200 || request.starts_with("/favicon.ico")) << request << " " << status;
}

} // namespace
} // namespace qn
