#pragma once
// Tests against the Firebird test server: skipped without one, failed without one under CI.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/data/FirebirdTestDb.h"

namespace qn::test {

class FirebirdServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = FbTestServerFromEnv();
        if (server_)
            return;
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
        FbTransaction tra(att);
        FbStatement stmt(tra, sql);
        FbCursor cursor = stmt.Open(tra);
        return cursor.Next() ? cursor.AsString(0) : "(no row)";
    }

    std::optional<FbTestServer> server_;
};

} // namespace qn::test
