#pragma once
// The cloud's report, report-template and upgrade-script services as the data connection calls
// them, with the credentials as query keys.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

struct FakeReport {
    std::string name;
    std::string rendered;     // the content of every rendered form
    std::string templateText; // the report designer's file
};

class FakeReportService {
  public:
    // Installs the services on the cloud, whose accounts they check.
    explicit FakeReportService(FakeCloud &cloud);

    void addReport(std::int64_t pk, FakeReport report);
    FakeReport report(std::int64_t pk) const;
    // The script that follows `db_version`, as the service sends it.
    void addScript(std::int64_t db_version, std::string text);

  private:
    bool credentialsMatch(const RecordedRequest &r, const char *companyKey) const;
    Answer rendered(const RecordedRequest &r) const;
    Answer templateOf(const RecordedRequest &r) const;
    Answer upload(const RecordedRequest &r);
    Answer nextScript(const RecordedRequest &r) const;

    FakeCloud &cloud_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, FakeReport> reports_;
    std::map<std::int64_t, std::string> scripts_;
};

} // namespace qn::test
