/*
 * Gives tests a Firebird server and several ways to reach it: a scripted database, a one-value
 * query, a data connection and the separate isql-fb client. SetUp fills server_ from the
 * environment, and the helpers that use server_ dereference it unchecked, so they may run only
 * after SetUp has found a server.
 */
#pragma once
// Tests against the Firebird test server: skipped without one, failed without one under CI.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/FDProvider.h"
#include "data/kvelConnection.h"
#include "tests/data/FirebirdTestDb.h"

// POSIX leaves this declaration to the program. It must stand outside the namespace to name the C
// library's variable.
extern char **environ;

namespace qn::test {

class FirebirdServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = FbTestServerFromEnv();
        if (server_)
            return;
        // Only the exact value "true" turns a missing server into a failure; with CI=1 the test is
        // still skipped.
        const char *ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "No Firebird test server (start it with scripts/firebird-test-server)";
        GTEST_SKIP() << "No Firebird test server; run through scripts/firebird-test-server";
    }

    std::unique_ptr<FbTestDatabase> account() {
        return std::make_unique<FbTestDatabase>(*server_, "account", ReadTestFile("tests/data/firebird/account.sql"));
    }

    // The single value of a one-row query.
    static std::string scalar(FbAttachment &att, std::string_view sql) {
        // Cursor, statement and transaction are destroyed in reverse order, so each goes before
        // the one it was made from.
        FbTransaction tra(att);
        FbStatement stmt(tra, sql);
        FbCursor cursor = stmt.Open(tra);
        return cursor.Next() ? cursor.AsString(0) : "(no row)";
    }

    // A data connection whose Firebird provider reaches `db` on the test server.
    std::unique_ptr<TKvelConnection> fdConnection(const FbTestDatabase &db) const {
        // Copied so that the provider factory can hold it by value and still work when called
        // after this function has returned.
        const FbTestServer server = *server_;
        auto conn = std::make_unique<TKvelConnection>(nullptr, [server](TConnectionType) {
            auto p = std::make_unique<TFDProvider>();
            // The server's actual port is handed over here; the connection string below carries a
            // fixed 3050.
            p->ServerPort = server.Port;
            return std::unique_ptr<TBaseProvider>(std::move(p));
        });
        conn->SetConnectionType(TConnectionType::ctFireDac);
        conn->SetConnectionString(server.Host + ":" + db.Path() + ":3050");
        conn->SetuserName(server.User);
        conn->Setpassword(server.Password);
        return conn;
    }

    // What isql-fb, a client of its own, prints in UTF-8 for `query` (one row, one value, which
    // the query writes between brackets).
    std::string isqlValue(const FbTestDatabase &db, const std::string &query) const {
        // mkstemp writes the final name into this array, so it must be writable; the same array
        // later names the script for isql-fb and for unlink.
        char script[] = "/tmp/qn_isqlXXXXXX";
        const int fd = mkstemp(script);
        const std::string text = "set heading off;\n" + query + ";\n";
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        // The login goes through the environment, never on a command line.
        std::vector<std::string> env{"ISC_USER=" + server_->User, "ISC_PASSWORD=" + server_->Password};
        // Inherited ISC_ variables are left out, so they can't compete with the login set above.
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "ISC_", 4) != 0)
                env.emplace_back(*e);
        // These pointers refer to the strings in env, which must not change until the process has
        // been started.
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string target = db.Params().Target();
        std::vector<std::string> args{"isql-fb", "-q", "-ch", "UTF8", "-i", script, target};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Error output joins the same pipe, so it shows up in the text returned on failure.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "isql-fb", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // While the parent holds a write end, read never reports the end of output and the loop
        // below would hang.
        close(out[1]);
        std::string printed;
        char buf[4096];
        // The pipe is emptied before waitpid; a child blocked on a full pipe would never exit.
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            printed.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        if (spawned == 0)
            waitpid(pid, &status, 0);
        unlink(script);
        // Taking the first "[" and the last "]" keeps brackets inside the value: "[a[1]]" gives
        // "a[1]". From here on the local close hides the function of that name, so descriptors
        // must be closed earlier.
        const std::size_t open = printed.find('['), close = printed.rfind(']');
        if (spawned != 0 || open == std::string::npos || close == std::string::npos || close < open)
            return "(isql-fb: " + printed + ")";
        return printed.substr(open + 1, close - open - 1);
    }

    std::optional<FbTestServer> server_;
};

} // namespace qn::test
