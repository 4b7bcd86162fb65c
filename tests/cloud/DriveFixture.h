/*
 * Gives a drive test a running fake server, an opened connection and the commands that use it. The
 * setup order matters: the folder gives the cache path, the started server supplies the base URL
 * that params() reads, and the connection is open before the commands receive it. The static
 * helpers turn results and exceptions into strings, so a test can compare them in one expectation.
 */
#pragma once
// A fake cloud with the demo account (company "1000", user id 12), a connection to it that is
// open and has an attachment cache in a temporary folder, and drive commands bound to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cloud/qnConnection.h"
#include "cloud/uQnDriveCommands.h"
#include "platform/Exceptions.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

class DriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins suite and test, so two tests do not share a cache; clearing it first
        // drops what an aborted run left behind.
        folder = std::filesystem::path(::testing::TempDir()) /
                 (std::string("drive_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        cache = (folder / "cache").string() + "/";
        cloud.addAccount(FakeAccount::demo());
        cloud.start();
        conn.applyConnParams(params());
        conn.Open();
        drive.SetqnConnection(&conn);
        // Comes last, so requests made during setup do not mix with those a test looks for.
        cloud.clearLog();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    TConnectionParam params() const {
        return TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", cache, 30000, 30000, ""};
    }

    static std::string errorOf(const std::function<void()> &f) {
        try {
            f();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }

    static Answer reply(int status, const std::string &body, const HeaderMap &headers = {}) {
        Answer a;
        a.status = status;
        a.body = body;
        a.headers = headers;
        return a;
    }

    // A file of the demo account.
    static FakeFile fakeFile(std::int64_t id, const std::string &name, const std::string &path,
                             const std::string &content) {
        FakeFile f;
        f.id = id;
        f.companyId = "1000";
        f.name = name;
        f.path = path;
        f.content = content;
        return f;
    }

    static std::string readFile(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A missing stream gives "(none)", which differs from the empty string of a stream without
    // bytes.
    static std::string content(const TRecAllegatoProp &rec) { return rec.MS ? rec.MS->bytes() : "(none)"; }

    std::filesystem::path folder;
    std::string cache;
    // Destruction runs in reverse order, drive, conn, cloud, so the server outlives its users.
    FakeCloud cloud;
    TQnConnection conn;
    TqnDriveCommands drive;
};

} // namespace qn::test
