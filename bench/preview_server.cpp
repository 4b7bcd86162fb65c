// Static files from the preview server against Debian's nginx (one worker, sendfile, keep-alive)
// serving the same folder on another loopback port in the same run: style sheets and images of
// 1 KB, 100 KB and 5 MB at 1 and 16 kept-alive clients, five runs of each server interleaved,
// the median time per answer and its ratio to nginx's. And pages per second expanded against the
// fake cloud. nginx is looked for as QN_NGINX, then on PATH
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "preview/uDmHttpServer.h"
#include "preview/uWebMorvelinREST.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/preview/LoopbackSocket.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using qn::test::connectLoopback;

// One kept-alive connection that asks for the same document again and again, and opens a new
// connection when the server ends one. Bodies are read and dropped, so that the client costs the
// same whatever server answers.
class KeepAliveClient {
  public:
    KeepAliveClient(int port, const std::string &path)
        : port_(port), request_("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
          chunk_(256 * 1024) {}
    ~KeepAliveClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    KeepAliveClient(const KeepAliveClient &) = delete;
    KeepAliveClient &operator=(const KeepAliveClient &) = delete;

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
            head_.clear();
        }
        throw std::runtime_error("no answer");
    }

  private:
    // Reads into the chunk; the number of bytes, 0 at the end.
    ssize_t fill() { return ::recv(fd_, chunk_.data(), chunk_.size(), 0); }

    int readAnswer() {
        size_t end;
        while ((end = head_.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = fill();
            if (n <= 0)
                return -1;
            head_.append(chunk_.data(), static_cast<size_t>(n));
        }
        const std::string head = head_.substr(0, end);
        const int status = std::atoi(head.c_str() + 9);
        size_t length = 0;
        std::string lower;
        for (char c : head)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos)
            length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
        const bool close = lower.find("connection: close") != std::string::npos;
        size_t have = head_.size() - (end + 4);
        if (have >= length) {
            head_.erase(0, end + 4 + length);
        } else {
            head_.clear();
            while (have < length) {
                const ssize_t n = fill();
                if (n <= 0)
                    return -1;
                have += static_cast<size_t>(n);
            }
            // A client waits for each answer before it asks again: nothing follows the body.
            if (have > length)
                return -1;
        }
        if (close) {
            ::close(fd_);
            fd_ = -1;
            head_.clear();
        }
        return status;
    }

    int port_;
    std::string request_;
    int fd_ = -1;
    std::string head_;
    std::vector<char> chunk_;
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

// A style sheet shaped like a real one: short rules, one declaration a line.
std::string styleSheet(std::size_t bytes) {
    static const char *const properties[] = {
        "color: #333",      "margin: 0 4px",          "padding: 0.5rem 1rem", "display: flex",   "font-size: 14px",
        "line-height: 1.5", "border: 1px solid #ddd", "background: #fafafa",  "text-align: left"};
    std::string css;
    for (int rule = 0; css.size() < bytes; ++rule) {
        css += ".block-" + std::to_string(rule) + " .item > a:hover {\n";
        for (int k = 0; k < 4; ++k)
            css += std::string("    ") + properties[(rule + k) % 9] + ";\n";
        css += "}\n";
    }
    css.resize(bytes);
    css.back() = '\n';
    return css;
}

std::string binaryBytes(std::size_t bytes) {
    std::string data(bytes, '\0');
    std::uint32_t x = 2463534242u;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

// The static files both servers serve: style sheets (served as text) and images (streamed).
struct StaticFile {
    std::size_t bytes;
    bool text;
    std::string path() const {
        return (text ? "/css/site" : "/img/photo") + std::to_string(bytes) + (text ? ".css" : ".png");
    }
};

const std::vector<StaticFile> &staticFiles() {
    static const std::vector<StaticFile> files = [] {
        std::vector<StaticFile> out;
        for (std::size_t bytes : {std::size_t(1024), std::size_t(100 * 1024), std::size_t(5 * 1024 * 1024)})
            for (bool text : {true, false})
                out.push_back({bytes, text});
        return out;
    }();
    return files;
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
        for (const StaticFile &f : staticFiles()) {
            std::ofstream out(folder / "it" / f.path().substr(1), std::ios::binary);
            out << (f.text ? styleSheet(f.bytes) : binaryBytes(f.bytes));
        }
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

// Seconds `clients` kept-alive clients take to get `perClient` answers each, side by side; the
// connections are opened before the clock starts. Negative when an answer is not 200.
double clientsSeconds(int port, const std::string &path, int clients, int perClient) {
    std::vector<std::unique_ptr<KeepAliveClient>> all;
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_unique<KeepAliveClient>(port, path));
        if (all.back()->get() != 200)
            return -1;
    }
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto &c : all)
        threads.emplace_back([&, client = c.get()] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            try {
                for (int k = 0; k < perClient; ++k)
                    if (client->get() != 200)
                        failed = true;
            } catch (const std::exception &) {
                failed = true;
            }
        });
    while (ready.load() < clients)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed ? -1 : seconds;
}

// One static file at 1 or 16 clients: five runs of the preview server interleaved with five of
// nginx on the same file, each run's time per answer, the medians and their ratio.
void BM_Static(benchmark::State &state) {
    const StaticFile &file = staticFiles()[static_cast<std::size_t>(state.range(0))];
    const int clients = static_cast<int>(state.range(1));
    Servers &s = servers();
    if (s.nginx <= 0) {
        state.SkipWithError("nginx not available");
        return;
    }
    // About 200 MB or 2000 answers a run, whichever is fewer, and at least 3 answers a client.
    const int total =
        std::max<int>(3 * clients, static_cast<int>(std::min<std::size_t>(2000, (200u << 20) / file.bytes)));
    const int perClient = (total + clients - 1) / clients;
    const int answers = perClient * clients;
    std::vector<double> preview, nginx;
    for (auto _ : state) {
        clientsSeconds(s.previewPort, file.path(), clients, perClient);
        clientsSeconds(s.nginxPort, file.path(), clients, perClient);
        for (int run = 0; run < 5; ++run) {
            const double p = clientsSeconds(s.previewPort, file.path(), clients, perClient);
            const double n = clientsSeconds(s.nginxPort, file.path(), clients, perClient);
            if (p < 0 || n < 0) {
                state.SkipWithError("an answer was not 200");
                return;
            }
            preview.push_back(p / answers);
            nginx.push_back(n / answers);
        }
        state.SetIterationTime(qn::bench::Median(preview));
    }
    state.SetLabel(std::string(file.text ? "text" : "binary") + " " + std::to_string(file.bytes / 1024) + " KB, " +
                   std::to_string(clients) + (clients == 1 ? " client" : " clients"));
    state.counters["preview_us"] = qn::bench::Median(preview) * 1e6;
    state.counters["nginx_us"] = qn::bench::Median(nginx) * 1e6;
    state.counters["x_nginx"] = qn::bench::Median(preview) / qn::bench::Median(nginx);
}

// A page costs an account validation and one named query at the fake cloud.
void BM_Page_Preview(benchmark::State &state) { serve(state, servers().previewPort, "/index.html"); }

void staticCases(benchmark::internal::Benchmark *b) {
    for (std::size_t i = 0; i < staticFiles().size(); ++i)
        for (int clients : {1, 16})
            b->Args({static_cast<std::int64_t>(i), clients});
}

BENCHMARK(BM_Static)->Apply(staticCases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Preview)->UseRealTime();

} // namespace
