#include "tests/fake_cloud/DataServices.h"

#include "platform/Text.h"

namespace qn::test {

namespace {

std::string decodePercent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Answer answer(std::string body) { return Answer::text(200, std::move(body)); }

} // namespace

std::vector<FormField> DecodeForm(const std::string &body) {
    std::vector<FormField> fields;
    const char separator = body.find('\n') != std::string::npos ? '\n' : '&';
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find(separator, start);
        if (end == std::string::npos)
            end = body.size();
        std::string_view item(body.data() + start, end - start);
        if (!item.empty() && item.front() == '&')
            item.remove_prefix(1);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            fields.push_back({decodePercent(item.substr(0, eq)),
                              eq == std::string_view::npos ? std::string() : decodePercent(item.substr(eq + 1))});
        }
        start = end + 1;
    }
    return fields;
}

std::string FormValue(const std::vector<FormField> &fields, const std::string &key) {
    for (const auto &f : fields)
        if (f.key == key)
            return f.value;
    return {};
}

FakeDataService::FakeDataService(FakeCloud &cloud) : cloud_(cloud) {
    for (const char *service : {"ValidateAccount", "validate_account.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return validate(r); });
    for (const char *service : {"QuGetDPFromQuery", "qu_get_dp_from_query.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return query(r); });
    for (const char *service : {"QuExecute", "qu_execute.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return execute(r); });
}

void FakeDataService::setTable(FakeDataTable table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

std::vector<std::string> FakeDataService::statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
}

// "ok;<limits exceeded>;;;<limit text>;<user id>;<access level>" for a known account.
Answer FakeDataService::validate(const RecordedRequest &r) const {
    const auto account = cloud_.account(r.param("username"));
    if (!account || account->password != r.param("password") || account->companyId != r.param("companyId"))
        return answer("NOK;invalid user");
    return answer("ok;false;;;none;" + std::to_string(account->userId) + ";" + std::to_string(account->accessLevel));
}

bool FakeDataService::credentialsMatch(const std::vector<FormField> &form) const {
    const auto account = cloud_.account(FormValue(form, "username"));
    return FormValue(form, "id") == "2" && account && account->password == FormValue(form, "password") &&
           account->companyId == FormValue(form, "companyid");
}

Answer FakeDataService::query(const RecordedRequest &r) {
    const auto form = DecodeForm(r.body);
    if (!credentialsMatch(form))
        return answer("###ERRORE### invalid user");
    const std::string statement = FormValue(form, "qu");
    std::lock_guard lock(mutex_);
    statements_.push_back(statement);
    if (AsciiUpper(statement).find(AsciiUpper(table_.name)) == std::string::npos)
        return answer("###ERRORE### Table unknown: " + statement);
    TDataPacket packet;
    packet.Fields = table_.fields;
    for (const auto &row : table_.rows)
        packet.Rows.push_back({0, std::vector<TPacketValue>(row.begin(), row.end())});
    return answer(WriteDataPacket(packet));
}

Answer FakeDataService::execute(const RecordedRequest &r) {
    const auto form = DecodeForm(r.body);
    if (!credentialsMatch(form))
        return answer("NOK invalid user");
    std::lock_guard lock(mutex_);
    statements_.push_back(FormValue(form, "qu"));
    return answer("OK");
}

} // namespace qn::test
