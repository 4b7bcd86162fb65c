#pragma once
// Databases for tests and benchmarks on the private Firebird server that scripts/test starts
// (scripts/firebird-test-server): where it is, and databases made from the SQL scripts in
// tests/data/firebird, dropped when their object goes.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "data/FbClient.h"

namespace qn::test {

struct FbTestServer {
    std::string Host;
    std::uint16_t Port = 0;
    std::string User;
    std::string Password;
    std::string DataDir; // a folder the server may write

    FbConnectParams Params(std::string database) const {
        FbConnectParams p;
        p.Host = Host;
        p.Port = Port;
        p.Database = std::move(database);
        p.User = User;
        p.Password = Password;
        p.CharacterSet = "UTF8";
        return p;
    }
};

inline std::optional<FbTestServer> FbTestServerFromEnv() {
    auto env = [](const char *name) -> std::string {
        const char *v = std::getenv(name);
        return v ? v : "";
    };
    FbTestServer s{env("QN_FB_HOST"), 0, env("QN_FB_USER"), env("QN_FB_PASSWORD"), env("QN_FB_DATA_DIR")};
    const std::string port = env("QN_FB_PORT");
    if (s.Host.empty() || port.empty() || s.DataDir.empty())
        return std::nullopt;
    s.Port = static_cast<std::uint16_t>(std::stoi(port));
    return s;
}

// Statements of a script, split at the terminator outside literals and comments; "SET TERM"
// changes the terminator, as in isql.
inline std::vector<std::string> SplitSqlScript(std::string_view text) {
    std::vector<std::string> out;
    std::string term = ";";
    std::string current;
    auto finish = [&] {
        const auto b = current.find_first_not_of(" \t\r\n");
        std::string stmt = b == std::string::npos ? "" : current.substr(b, current.find_last_not_of(" \t\r\n") - b + 1);
        current.clear();
        if (stmt.empty())
            return;
        std::string head = stmt.substr(0, 8);
        for (char &c : head)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (head == "SET TERM") {
            const auto t = stmt.find_first_not_of(" \t", 8);
            term = stmt.substr(t, stmt.find_first_of(" \t\r\n", t) - t);
        } else {
            out.push_back(std::move(stmt));
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = text.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
            current.append(text.substr(i, stop - i));
            i = stop;
        } else if (text.substr(i, 2) == "--") {
            const std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (text.substr(i, term.size()) == term) {
            finish();
            i += term.size();
        } else {
            current += c;
            ++i;
        }
    }
    finish();
    return out;
}

// Each statement in a transaction of its own, so that later ones see the tables made before.
inline void RunSqlScript(FbAttachment &att, std::string_view script) {
    for (const std::string &sql : SplitSqlScript(script)) {
        FbTransaction tra(att);
        FbStatement stmt(tra, sql, false);
        stmt.Execute(tra);
        tra.Commit();
    }
}

inline std::string ReadTestFile(const std::string &relative) {
    std::ifstream in(std::string(QN_SOURCE_DIR) + "/" + relative, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + relative);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

// A database in the server's data folder under a name of its own, dropped when the object goes.
class FbTestDatabase {
  public:
    FbTestDatabase(const FbTestServer &server, std::string_view stem, std::string_view script)
        : params_(server.Params(UniquePath(server.DataDir, stem))) {
        FbAttachment att = FbAttachment::CreateDatabase(params_);
        try {
            RunSqlScript(att, script);
        } catch (...) {
            att.DropDatabase();
            throw;
        }
    }
    ~FbTestDatabase() {
        try {
            FbAttachment::Attach(params_).DropDatabase();
        } catch (...) {
            // A test that left an attachment open keeps its file until the server stops.
        }
    }
    FbTestDatabase(const FbTestDatabase &) = delete;
    FbTestDatabase &operator=(const FbTestDatabase &) = delete;

    const FbConnectParams &Params() const { return params_; }
    const std::string &Path() const { return params_.Database; }
    FbAttachment Attach() const { return FbAttachment::Attach(params_); }

  private:
    static std::string UniquePath(const std::string &dir, std::string_view stem) {
        static std::atomic<int> counter{0};
        return dir + "/" + std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
               ".fdb";
    }
    FbConnectParams params_;
};

} // namespace qn::test
