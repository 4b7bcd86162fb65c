// Static files per second from the preview server over one kept-alive connection, against
// Debian's nginx serving the same folder on another loopback port in the same run; and pages
// per second expanded against the fake cloud. nginx is looked for as QN_NGINX, then on PATH
// and in /usr/sbin; without it its rows are skipped.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "preview/uDmHttpServer.h"
#include "preview/uWebMorvelinREST.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/preview/LoopbackSocket.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using qn::test::connectLoopback;

// One kept-alive connection that asks for the same document again and again, and opens a new
// connection when the server ends one.
class KeepAliveClient {
  public:
    KeepAliveClient(int port, const std::string &path)
        : port_(port), request_("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n") {}
    ~KeepAliveClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // The status of one answer, its body read whole.
    int get() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && (fd_ = connectLoopback(port_)) < 0)
                throw std::runtime_error("cannot connect");
            if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request_.size())) {
                const int status = readAnswer();
                if (status > 0)
                    return status;
            }
            ::close(fd_);
            fd_ = -1;
            buffer_.clear();
        }
        throw std::runtime_error("no answer");
    }

  private:
    bool fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int readAnswer() {
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return -1;
        const std::string head = buffer_.substr(0, end);
        const int status = std::atoi(head.c_str() + 9);
        size_t length = 0;
        std::string lower;
        for (char c : head)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos)
            length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
        const bool close = lower.find("connection: close") != std::string::npos;
        while (buffer_.size() < end + 4 + length)
            if (!fill())
                return -1;
        buffer_.erase(0, end + 4 + length);
        if (close) {
            ::close(fd_);
            fd_ = -1;
            buffer_.clear();
        }
        return status;
    }

    int port_;
    std::string request_;
    int fd_ = -1;
    std::string buffer_;
};

int freePort() {
    qn::TIdHTTPServer probe;
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.SetActive(true);
    const int port = probe.BoundPort();
    probe.SetActive(false);
    return port;
}

std::string findNginx() {
    if (const char *given = std::getenv("QN_NGINX"); given && *given)
        return given;
    const char *path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/nginx";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// The site, the preview server, nginx and the fake cloud, made once for every benchmark.
struct Servers {
    fs::path folder;
    qn::test::FakeCloud cloud;
    qn::TdmHttpServer preview;
    int previewPort = 0;
    pid_t nginx = -1;
    int nginxPort = 0;

    Servers() {
        folder = fs::temp_directory_path() / ("preview_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder / "it" / "css");
        fs::create_directories(folder / "it" / "img");
        std::ofstream(folder / "it" / "css" / "site.css") << std::string(2000, 'c');
        std::ofstream(folder / "it" / "img" / "photo.png", std::ios::binary) << std::string(20000, 'p');
        std::string page = "<html><body><ul>";
        for (int i = 0; i < 20; ++i)
            page += "<li><!--field=products.name--> <!--field=products.price--></li>";
        std::ofstream(folder / "it" / "index.html") << page << "</ul></body></html>";

        cloud.addAccount(qn::test::FakeAccount::demo());
        using C = qn::test::FakeNamedQuery::Column;
        cloud.addNamedQuery({"1000",
                             "products",
                             {C{"name", "WideString", 100}, C{"price", "Double"}},
                             {{std::string("Tè verde"), 12.5}, {std::string("Caffè"), 3.0}}});
        cloud.start();
        qn::TKvelWebTools::SetLogWriter([](const std::string &) {});

        qn::TCredential c;
        c.companyID = "1000";
        c.userName = "demo";
        c.password = "demo";
        c.CONNECTION_URL = cloud.baseUrl();
        c.baseTemplateFolder = folder.string();
        c.Port = 0;
        preview.SetSettings(c);
        preview.ActivateWebServer("127.0.0.1");
        previewPort = preview.IdHTTPSrv.BoundPort();
        startNginx();
    }

    void startNginx() {
        const std::string binary = findNginx();
        if (binary.empty())
            return;
        nginxPort = freePort();
        const fs::path prefix = folder / "nginx";
        fs::create_directories(prefix / "logs");
        std::ofstream(prefix / "nginx.conf")
            << "daemon off;\nworker_processes 1;\npid " << (prefix / "nginx.pid").string() << ";\n"
            << "error_log " << (prefix / "logs" / "error.log").string() << ";\n"
            << "events { worker_connections 64; }\nhttp {\n"
            << "  types { text/css css; image/png png; text/html html; }\n"
            << "  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
            << "  client_body_temp_path " << (prefix / "tmp").string() << ";\n"
            << "  proxy_temp_path " << (prefix / "tmp").string() << ";\n"
            << "  fastcgi_temp_path " << (prefix / "tmp").string() << ";\n"
            << "  uwsgi_temp_path " << (prefix / "tmp").string() << ";\n"
            << "  scgi_temp_path " << (prefix / "tmp").string() << ";\n"
            << "  server { listen 127.0.0.1:" << nginxPort << "; root " << (folder / "it").string() << ";\n"
            << "    add_header Cache-Control no-cache; }\n}\n";
        const std::vector<std::string> args = {binary, "-p", prefix.string(), "-c", (prefix / "nginx.conf").string()};
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&nginx, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            nginx = -1;
            return;
        }
        for (int i = 0; i < 200; ++i) {
            const int fd = connectLoopback(nginxPort);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~Servers() {
        preview.IdHTTPSrv.SetActive(false);
        if (nginx > 0) {
            ::kill(nginx, SIGTERM);
            int status = 0;
            ::waitpid(nginx, &status, 0);
        }
        cloud.stop();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Servers &servers() {
    static Servers s;
    return s;
}

void serve(benchmark::State &state, int port, const std::string &path) {
    if (port <= 0) {
        state.SkipWithError("server not available");
        return;
    }
    KeepAliveClient client(port, path);
    try {
        for (auto _ : state)
            if (client.get() != 200) {
                state.SkipWithError("not 200");
                break;
            }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Static_Preview_Css(benchmark::State &state) { serve(state, servers().previewPort, "/css/site.css"); }
void BM_Static_Nginx_Css(benchmark::State &state) {
    serve(state, servers().nginx > 0 ? servers().nginxPort : 0, "/css/site.css");
}
void BM_Static_Preview_Png20k(benchmark::State &state) { serve(state, servers().previewPort, "/img/photo.png"); }
void BM_Static_Nginx_Png20k(benchmark::State &state) {
    serve(state, servers().nginx > 0 ? servers().nginxPort : 0, "/img/photo.png");
}
// A page costs an account validation and one named query at the fake cloud.
void BM_Page_Preview(benchmark::State &state) { serve(state, servers().previewPort, "/index.html"); }

BENCHMARK(BM_Static_Preview_Css)->UseRealTime();
BENCHMARK(BM_Static_Nginx_Css)->UseRealTime();
BENCHMARK(BM_Static_Preview_Png20k)->UseRealTime();
BENCHMARK(BM_Static_Nginx_Png20k)->UseRealTime();
BENCHMARK(BM_Page_Preview)->UseRealTime();

} // namespace
