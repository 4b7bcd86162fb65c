/*
 * Answers the data connection's requests from one table held in memory and keeps a record of what
 * it was sent. The constructor registers the private handlers with the cloud. Queries, executions
 * and updates turn the posted body into fields with DecodeForm and pass credentialsMatch before
 * they touch the table or the lists; validation and digest registration read their values through
 * the request's own parameters. The lists and the table share one mutex, so a test may set the
 * table, let the program run against the cloud and then read the recorded statements, deltas and
 * digests as copies.
 */
#include "tests/fake_cloud/DataServices.h"

#include "platform/text/Text.h"

namespace qn::test {

namespace {

// As a form is read by the service: "+" is a blank, so a "+" of a value must come encoded.
std::string decodePercent(std::string_view text) {
    // A malformed escape is copied as it stands: "%4" and "%zz" stay unchanged, while "a%2Bb+c"
    // gives "a+b c".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Passes over the two digits; the loop's own increment passes the percent sign.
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
    // One line feed anywhere makes the whole body a list of lines, so an "&" inside a line's value
    // stays data. In the standard form a line feed in a value must therefore come as "%0A", or the
    // body would be split at the wrong places.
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
            // The split at the first "=" comes before decoding, so an encoded "%3D" cannot move
            // it. An item without "=" becomes a key with an empty value, since substr(0, npos)
            // takes the whole item.
            fields.push_back({decodePercent(item.substr(0, eq)),
                              eq == std::string_view::npos ? std::string() : decodePercent(item.substr(eq + 1))});
        }
        // For the last item this goes one past the body's size, which ends the loop.
        start = end + 1;
    }
    return fields;
}

std::string FormValue(const std::vector<FormField> &fields, const std::string &key) {
    // The first field with the exact key wins, case included. A missing field and an empty one
    // look the same to the caller.
    for (const auto &f : fields)
        if (f.key == key)
            return f.value;
    return {};
}

FakeDataService::FakeDataService(FakeCloud &cloud) : cloud_(cloud) {
    // The handlers hold this object's address, so the service must stay alive for as long as the
    // cloud may call them.
    for (const char *service : {"ValidateAccount", "validate_account.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return validate(r); });
    for (const char *service : {"QuGetDPFromQuery", "qu_get_dp_from_query.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return query(r); });
    for (const char *service : {"QuExecute", "qu_execute.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return execute(r); });
    for (const char *service : {"QuUpdateFromDP", "qu_update_from_dp.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return update(r); });
    cloud_.handle("POST", "PostEWHash", [this](const RecordedRequest &r) { return registerHash(r); });
}

void FakeDataService::setTable(FakeDataTable table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

FakeDataTable FakeDataService::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

std::vector<std::string> FakeDataService::hashes() const {
    std::lock_guard lock(mutex_);
    return hashes_;
}

// "OK;" and the digest for a known account and a digest of 64 hexadecimal digits.
Answer FakeDataService::registerHash(const RecordedRequest &r) {
    const auto account = cloud_.account(r.param("username"));
    if (!account || account->password != r.param("password") || account->companyId != r.param("companyId"))
        return answer("NOK;invalid user");
    const std::string hash = r.param("hash");
    if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), [](char c) { return HexDigitValue(c) >= 0; }))
        return answer("NOK;not a SHA-256 digest");
    // The digest is recorded after both checks have passed, so hashes() shows none that was
    // refused.
    std::lock_guard lock(mutex_);
    hashes_.push_back(hash);
    return answer("OK;" + hash);
}

std::vector<std::string> FakeDataService::deltas() const {
    std::lock_guard lock(mutex_);
    return deltas_;
}

std::vector<std::string> FakeDataService::statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
}

// "ok;<limits exceeded>;;;<limit text>;<user id>;<access level>" for a known account.
Answer FakeDataService::validate(const RecordedRequest &r) const {
    // The account is tested before it is read, so an unknown user gets the same answer as a wrong
    // password.
    const auto account = cloud_.account(r.param("username"));
    if (!account || account->password != r.param("password") || account->companyId != r.param("companyId"))
        return answer("NOK;invalid user");
    return answer("ok;false;;;none;" + std::to_string(account->userId) + ";" + std::to_string(account->accessLevel));
}

bool FakeDataService::credentialsMatch(const std::vector<FormField> &form) const {
    // The key here is "companyid", in lower case, unlike the parameter that validate reads;
    // FormValue compares exactly, so the spelling matters. The form must also carry the id "2".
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
    // Recorded before the table is checked, so statements() also shows a statement that is
    // answered with an error.
    statements_.push_back(statement);
    // The statement is not parsed. It is enough that the table's name occurs somewhere in it, in
    // either case, and the answer then holds the full table: "select * from items where ID=1"
    // brings back the rows with other ids too.
    if (AsciiUpper(statement).find(AsciiUpper(table_.name)) == std::string::npos)
        return answer("###ERRORE### Table unknown: " + statement);
    TDataPacket packet;
    packet.Fields = table_.fields;
    // Row state 0 has none of the change flags that update() tests for.
    for (const auto &row : table_.rows)
        packet.Rows.push_back({0, std::vector<TPacketValue>(row.begin(), row.end())});
    return answer(WriteDataPacket(packet));
}

Answer FakeDataService::execute(const RecordedRequest &r) {
    const auto form = DecodeForm(r.body);
    if (!credentialsMatch(form))
        return answer("NOK invalid user");
    std::lock_guard lock(mutex_);
    // The statement is recorded and not carried out; the table stays as it was.
    statements_.push_back(FormValue(form, "qu"));
    return answer("OK");
}

} // namespace qn::test

namespace qn::test {

// Applies the delta to the table by the key column KeyIndex: inserted rows are added, a
// modification changes the fields it carries in the row its original names, deleted rows go.
// Nothing changes unless every change finds its row.
Answer FakeDataService::update(const RecordedRequest &r) {
    std::string body = r.body;
    // The delta is cut off before the form is decoded, because raw XML may hold "=", "&" or line
    // feeds that DecodeForm would take for separators. What follows "DeltaXml=" counts as delta up
    // to the end of the body.
    const std::size_t at = body.find("DeltaXml=");
    if (at == std::string::npos)
        return answer("NOK: no DeltaXml");
    // Nine is the length of "DeltaXml=".
    std::string delta = body.substr(at + 9);
    body.erase(at);
    // Drops the line feed that ends the field in the line framing; it is not part of the delta.
    if (!delta.empty() && delta.back() == '\n')
        delta.pop_back();
    const auto form = DecodeForm(body);
    if (!credentialsMatch(form))
        return answer("NOK: invalid user");
    // Raw XML starts with "<". Other text is taken as encoded and sent through DecodeForm as a
    // form of its own, so "%3CDATA" becomes "<DATA".
    if (!delta.starts_with("<"))
        delta = FormValue(DecodeForm("DeltaXml=" + delta), "DeltaXml");
    std::lock_guard lock(mutex_);
    // Recorded ahead of the checks below, so a delta refused for its table or its content can
    // still be inspected.
    deltas_.push_back(delta);
    if (!SameText(FormValue(form, "DestinationTable"), table_.name) || FormValue(form, "newProtocol") != "yes")
        return answer("NOK: unknown table " + FormValue(form, "DestinationTable"));
    TDataPacket packet;
    try {
        packet = ReadDataPacket(delta);
    } catch (const std::exception &e) {
        return answer(std::string("NOK: ") + e.what());
    }
    // KeyIndex counts columns from zero; without it the first column is the key.
    const std::size_t key = std::stoul(FormValue(form, "KeyIndex").empty() ? "0" : FormValue(form, "KeyIndex"));
    if (key >= table_.fields.size())
        return answer("NOK: no key column " + std::to_string(key));
    // The changes are made on a copy, so the early returns below leave the table as it was.
    auto rows = table_.rows;
    auto find = [&](const TPacketValue &value) {
        // An absent key value matches no row.
        return std::find_if(rows.begin(), rows.end(), [&](const auto &row) { return value && row[key] == *value; });
    };
    for (std::size_t i = 0; i < packet.Rows.size(); ++i) {
        const TDataPacketRow &change = packet.Rows[i];
        if (change.RowState & prsInserted) {
            std::vector<TFieldValue> row;
            for (const auto &value : change.Values)
                row.push_back(value ? *value : TFieldValue());
            rows.push_back(row);
        } else if (change.RowState & prsDeleted) {
            const auto it = find(change.Values[key]);
            if (it == rows.end())
                return answer("NOK: row to delete not found");
            rows.erase(it);
        } else if (change.RowState & prsOriginal) {
            // A modification takes two packet rows: the original, whose key finds the row, and
            // right behind it the modified one with the new values.
            const auto it = find(change.Values[key]);
            if (it == rows.end() || i + 1 >= packet.Rows.size() || !(packet.Rows[i + 1].RowState & prsModified))
                return answer("NOK: row to modify not found");
            // Moves the loop on to the modified row, so it is not visited again as a change of its
            // own. With the original at 0 and the modified row at 1, the loop goes on at 2.
            const TDataPacketRow &modified = packet.Rows[++i];
            // A value the delta leaves out keeps what the row had. The key column may change as
            // well, since the row was found by its original key.
            for (std::size_t c = 0; c < modified.Values.size() && c < it->size(); ++c)
                if (modified.Values[c])
                    (*it)[c] = *modified.Values[c];
        }
    }
    table_.rows = rows;
    return answer("OK");
}

} // namespace qn::test
