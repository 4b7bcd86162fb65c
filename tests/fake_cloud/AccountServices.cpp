// The services that read and change an account: registration and the site settings (web
// aliases, additional domains, web template).
#include <algorithm>

#include "platform/text/Text.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

namespace {

Answer text(int status, const std::string &body) { return Answer::text(status, body); }
Answer unauthorized() { return Answer::unauthorized(); }

} // namespace

// Both the primary alias and the additional domains of every account count, the asking account's
// own included, so a caller that wants to let an account keep its alias must test for that first.
// It walks accounts_ without locking, so mutex_ has to be held already.
bool FakeCloud::aliasTakenLocked(const std::string &alias) const {
    for (const FakeAccount &a : accounts_) {
        if (SameText(a.webAlias, alias))
            return true;
        for (const auto &d : a.additionalDomains)
            if (SameText(d, alias))
                return true;
    }
    return false;
}

void FakeCloud::installAccountServices() {
    // No credential headers: the query carries the new account.
    handle("GET", "registeraccount", [this](const RecordedRequest &r) {
        // Missing credentials answer 400 before the lock is taken, as this test needs nothing but
        // the request.
        if (r.param("reg_username").empty() || r.param("reg_password").empty())
            return text(400, "user name and password are required");
        // Held from the duplicate search to the push_back, so two registrations at once can
        // neither both pass the search nor get the same company id.
        std::lock_guard lock(mutex_);
        for (const FakeAccount &a : accounts_)
            if (a.userName == r.param("reg_username"))
                return text(500, "user name already registered");
        FakeAccount account;
        account.companyId = nextCompanyId_;
        // The id is kept as text and counted up as a number: "41" goes to this account and "42"
        // waits for the next. std::stoi throws if the text does not start with a number.
        nextCompanyId_ = std::to_string(std::stoi(nextCompanyId_) + 1);
        account.userName = r.param("reg_username");
        account.password = r.param("reg_password");
        account.mail = r.param("reg_mail");
        account.companyName = r.param("reg_ragione_sociale");
        account.vatNumber = r.param("reg_PIVA");
        accounts_.push_back(account);
        return text(200, "OK");
    });

    handle("GET", "getwebalias", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        return a ? text(200, a->webAlias) : unauthorized();
    });

    // Answers the alias as stored: the primary one, or one more additional domain.
    handle("GET", "setwebalias", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        const std::string alias = r.param("web_alias");
        if (alias.empty())
            return text(400, "web_alias missing");
        const bool additional = r.param("additional_domain") == "Y";
        // An account may send its own primary alias again, which stores the spelling just sent.
        // The same alias with additional_domain=Y goes through the search, finds the primary one
        // and gets 409, as does one of its own additional domains sent as the primary.
        if (!(SameText(a->webAlias, alias) && !additional) && aliasTakenLocked(alias))
            return text(409, "web alias already in use");
        if (additional)
            a->additionalDomains.push_back(alias);
        else
            a->webAlias = alias;
        return text(200, alias);
    });

    handle("DELETE", "setwebalias", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        // Anything but "Y", a missing parameter included, is taken as meaning the primary alias
        // and refused.
        if (r.param("additional_domain") != "Y")
            return text(400, "the primary web alias cannot be deleted");
        auto &domains = a->additionalDomains;
        const std::string alias = r.param("web_alias");
        const auto it =
            std::find_if(domains.begin(), domains.end(), [&](const std::string &d) { return SameText(d, alias); });
        if (it == domains.end())
            return text(404, "web alias not found");
        domains.erase(it);
        return text(200, "OK");
    });

    handle("GET", "getwebtemplate", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        return a ? text(200, a->webTemplate) : unauthorized();
    });

    handle("GET", "setwebtemplate", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        // Only the parameter's presence is tested, so an empty template_name is accepted and
        // clears the stored template.
        if (!r.hasParam("template_name"))
            return text(400, "template_name missing");
        a->webTemplate = r.param("template_name");
        return text(200, "OK");
    });
}

} // namespace qn::test
