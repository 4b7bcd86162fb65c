/*
 * Serves report, template and script requests from two in-memory maps. The constructor registers
 * four POST handlers that capture this object, so it must outlive the requests the cloud passes
 * on. Tests fill and read the maps from outside while handlers use them, so both sides take the
 * mutex. The report and template handlers check the account with the cloud before they lock; the
 * script handler asks for no credentials.
 */
#include "tests/fake_cloud/ReportServices.h"

namespace qn::test {

namespace {

Answer file(const std::string &content) {
    Answer a;
    a.body = content;
    a.contentType = "application/octet-stream";
    return a;
}

// Accepts a number only if it fills the whole text: "12" gives 12, while "12a" stops after two of
// three characters and gives -1. Empty or out-of-range text makes stoll throw and gives -1 too.
std::int64_t number(const std::string &text) {
    try {
        std::size_t used = 0;
        const std::int64_t value = std::stoll(text, &used);
        return used == text.size() ? value : -1;
    } catch (const std::exception &) {
        return -1;
    }
}

} // namespace

FakeReportService::FakeReportService(FakeCloud &cloud) : cloud_(cloud) {
    cloud_.handle("POST", "DownloadReport", [this](const RecordedRequest &r) { return rendered(r); });
    cloud_.handle("POST", "DownloadReportTemplate", [this](const RecordedRequest &r) { return templateOf(r); });
    cloud_.handle("POST", "UploadReportTemplate", [this](const RecordedRequest &r) { return upload(r); });
    cloud_.handle("POST", "getnextscript", [this](const RecordedRequest &r) { return nextScript(r); });
}

void FakeReportService::addReport(std::int64_t pk, FakeReport report) {
    std::lock_guard lock(mutex_);
    reports_[pk] = std::move(report);
}

FakeReport FakeReportService::report(std::int64_t pk) const {
    std::lock_guard lock(mutex_);
    const auto it = reports_.find(pk);
    // Returns a copy, so the caller can read it after the lock is gone; an unknown key gives an
    // empty report.
    return it == reports_.end() ? FakeReport{} : it->second;
}

void FakeReportService::addScript(std::int64_t db_version, std::string text) {
    std::lock_guard lock(mutex_);
    scripts_[db_version] = std::move(text);
}

// The key is a parameter because uploads send the company as "company" and the other requests as
// "companyid".
bool FakeReportService::credentialsMatch(const RecordedRequest &r, const char *companyKey) const {
    const auto account = cloud_.account(r.param("username"));
    return account && account->password == r.param("password") && account->companyId == r.param(companyKey);
}

Answer FakeReportService::rendered(const RecordedRequest &r) const {
    if (!credentialsMatch(r, "companyid"))
        return Answer::unauthorized();
    std::lock_guard lock(mutex_);
    const auto it = reports_.find(number(r.param("pk_report")));
    return it == reports_.end() ? Answer::text(404, "report not found") : file(it->second.rendered);
}

// By key, or by name when the key names no report.
Answer FakeReportService::templateOf(const RecordedRequest &r) const {
    if (!credentialsMatch(r, "companyid"))
        return Answer::unauthorized();
    std::lock_guard lock(mutex_);
    const auto it = reports_.find(number(r.param("pk_report")));
    if (it != reports_.end())
        return file(it->second.templateText);
    // Runs in key order, so of two reports with the same name the lower key wins.
    for (const auto &[pk, report] : reports_)
        if (report.name == r.param("reportname"))
            return file(report.templateText);
    return Answer::text(404, "report not found");
}

Answer FakeReportService::upload(const RecordedRequest &r) {
    if (!credentialsMatch(r, "company"))
        return Answer::unauthorized();
    for (const RecordedPart &part : r.parts) {
        if (part.name != "allegato")
            continue;
        std::lock_guard lock(mutex_);
        // Creates the report if the key is new; an existing one keeps its rendered content.
        FakeReport &report = reports_[number(r.param("pk_report"))];
        report.name = r.param("reportname");
        report.templateText = part.content;
        return Answer::text(200, "OK");
    }
    return Answer::text(400, "part allegato missing");
}

Answer FakeReportService::nextScript(const RecordedRequest &r) const {
    std::lock_guard lock(mutex_);
    // The match is exact: a script added under 10 is not found for db_version 9.
    const auto it = scripts_.find(number(r.param("db_version")));
    return it == scripts_.end() ? Answer::text(404, "no script") : file(it->second);
}

} // namespace qn::test
