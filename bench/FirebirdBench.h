#pragma once
// A benchmark database on the Firebird test server (scripts/firebird-test-server), made once
// per run and dropped at its end, and a data connection to it through the Firebird provider.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "data/FDProvider.h"
#include "data/FbClient.h"
#include "tests/data/FirebirdTestDb.h"

namespace qn::bench {

struct FbBenchDatabase {
    test::FbTestServer server;
    std::unique_ptr<test::FbTestDatabase> db;
};

// The database made from `script`, then filled by the statement `fill` in one transaction;
// null without a test server.
inline std::unique_ptr<FbBenchDatabase> MakeBenchDatabase(std::string_view stem, const std::string &script,
                                                          const std::string &fill) {
    auto server = test::FbTestServerFromEnv();
    if (!server)
        return nullptr;
    auto out = std::make_unique<FbBenchDatabase>();
    out->server = *server;
    out->db = std::make_unique<test::FbTestDatabase>(*server, stem, script);
    FbAttachment att = out->db->Attach();
    FbTransaction tra(att);
    FbStatement statement(tra, fill, false);
    statement.Execute(tra);
    tra.Commit();
    return out;
}

// The run's shared database; null without a server, with the benchmark marked as skipped.
inline FbBenchDatabase *FixtureOrSkip(benchmark::State &state, FbBenchDatabase *shared) {
    if (!shared)
        state.SkipWithError("no Firebird test server (run through scripts/firebird-test-server)");
    return shared;
}

inline std::unique_ptr<TKvelConnection> ProviderConnection(const FbBenchDatabase &f) {
    const std::uint16_t port = f.server.Port;
    auto conn = std::make_unique<TKvelConnection>(nullptr, [port](TConnectionType) {
        auto p = std::make_unique<TFDProvider>();
        p->ServerPort = port;
        return std::unique_ptr<TBaseProvider>(std::move(p));
    });
    conn->SetConnectionType(TConnectionType::ctFireDac);
    conn->SetConnectionString(f.server.Host + ":" + f.db->Path() + ":3050");
    conn->SetuserName(f.server.User);
    conn->Setpassword(f.server.Password);
    conn->Open();
    return conn;
}

} // namespace qn::bench
