// Named queries of the accounts: "jdataset" answers a named query's rows by its name, and the
// catalogue "q_named_q" lists the names in its column "NOME". The table documents are written
// here by hand, as the cloud writes them.
#include <nlohmann/json.hpp>

#include <map>

#include "platform/text/Text.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

namespace {

// Gives a JSON string literal, quotes and escapes included, so a name holding a quote can't break
// the hand-written documents. The text must be valid UTF-8: dump() throws on anything else.
std::string quoted(const std::string &s) { return nlohmann::json(s).dump(); }

// Null must be filtered out by the caller: a std::monostate falls through to
// std::get<std::string>, which throws.
std::string valueText(const FakeNamedQuery::Value &v) {
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    // dump() writes the shortest form that reads back as the same double, so 0.1 stays 0.1, where
    // std::to_string would give 0.100000.
    if (const auto *d = std::get_if<double>(&v))
        return nlohmann::json(*d).dump();
    return quoted(std::get<std::string>(v));
}

std::string namedQueryDocument(const FakeNamedQuery &q, std::int64_t maxRecords) {
    std::string columns;
    for (const auto &c : q.columns) {
        if (!columns.empty())
            columns += ',';
        // "Size" appears only when it is above 0.
        columns += R"({"class":"Column","Name":)" + quoted(c.name) + R"(,"SourceName":)" + quoted(c.name) +
                   R"(,"DataType":)" + quoted(c.dataType) +
                   (c.size > 0 ? R"(,"Size":)" + std::to_string(c.size) : std::string()) +
                   R"(,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OriginColName":)" + quoted(c.name) + "}";
    }
    std::string rows;
    // A negative maxRecords is raised to 0 before the cast, since -1 as a size_t would be huge and
    // let every row through. With 3 rows, a limit of 5 gives 3, and 0 or -1 gives none.
    const std::size_t count =
        std::min<std::size_t>(q.rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(maxRecords, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            rows += ',';
        rows += R"({"RowID":)" + std::to_string(i) + R"(,"Original":{)";
        // The column index can't decide the comma, because leading columns may be skipped as null:
        // the row (null, 7) over columns A and B becomes {"B":7}.
        bool first = true;
        // Stops at the shorter of the two: cells missing at the end of a row are left out like
        // nulls, and cells beyond the last column are ignored.
        for (std::size_t c = 0; c < q.columns.size() && c < q.rows[i].size(); ++c) {
            if (std::holds_alternative<std::monostate>(q.rows[i][c]))
                continue;
            if (!first)
                rows += ',';
            first = false;
            rows += quoted(q.columns[c].name) + ":" + valueText(q.rows[i][c]);
        }
        rows += "}}";
    }
    return R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[{"class":"Table","Name":)" +
           quoted(q.name) + R"(,"SourceName":)" + quoted(AsciiUpper(q.name)) + R"(,"TabID":0,"ColumnList":[)" +
           columns + R"(],"ConstraintList":[],"ViewList":[],"RowList":[)" + rows +
           R"(]}],"RelationList":[],"UpdatesJournal":{"Changes":[]}}}})";
}

// The field type names of a description for the data types of a table document.
std::string fieldTypeName(const std::string &dataType) {
    static const std::map<std::string, std::string> names = {
        {"WideString", "ftWideString"}, {"String", "ftString"},     {"Int32", "ftInteger"}, {"Int64", "ftLargeint"},
        {"Double", "ftFloat"},          {"Currency", "ftCurrency"}, {"Date", "ftDate"},     {"DateTime", "ftDateTime"}};
    const auto it = names.find(dataType);
    // The lookup is case-sensitive, so "widestring" gives "ftUnknown" as well.
    return it == names.end() ? "ftUnknown" : it->second;
}

// Serves both the fields and the parameters of a description. Unlike the table document, it writes
// the size even when it is 0.
std::string describedColumns(const std::vector<FakeNamedQuery::Column> &columns) {
    std::string list;
    for (const auto &c : columns) {
        if (!list.empty())
            list += ',';
        list += R"({"Name":)" + quoted(c.name) + R"(,"dataType":)" + quoted(fieldTypeName(c.dataType)) + R"(,"size":)" +
                std::to_string(c.size) + "}";
    }
    return list;
}

} // namespace

// Takes no lock, so the caller must hold mutex_.
std::optional<std::string> FakeCloud::namedQueryDescriptionLocked(const FakeAccount &account,
                                                                  const std::string &entity) const {
    for (const FakeNamedQuery &q : namedQueries_) {
        if (q.companyId != account.companyId || !SameText(q.name, entity))
            continue;
        // Looks up by the name as stored, not as requested: the request may differ in case, but
        // setNamedQueryParams must have been given the query's exact spelling.
        const auto params = namedQueryParams_.find(q.name);
        return R"({"Name":)" + quoted(q.name) + R"(,"Fields":[)" + describedColumns(q.columns) + R"(],"Params":[)" +
               (params == namedQueryParams_.end() ? std::string() : describedColumns(params->second)) + "]}";
    }
    return std::nullopt;
}

// Replaces any earlier list for that name. The query need not exist yet, and the list applies to
// that name in every account.
void FakeCloud::setNamedQueryParams(const std::string &name, std::vector<FakeNamedQuery::Column> params) {
    std::lock_guard lock(mutex_);
    namedQueryParams_[name] = std::move(params);
}

void FakeCloud::addNamedQuery(FakeNamedQuery query) {
    std::lock_guard lock(mutex_);
    namedQueries_.push_back(std::move(query));
}

// The caller must hold mutex_. No value means the account has no such query, while a query without
// rows still yields a document.
std::optional<Answer> FakeCloud::namedQueryLocked(const FakeAccount &account, const std::string &entity,
                                                  std::int64_t maxRecords) const {
    FakeNamedQuery catalogue{account.companyId, "q_named_q", {{"NOME", "WideString", 200}}, {}};
    const FakeNamedQuery *found = nullptr;
    for (const FakeNamedQuery &q : namedQueries_) {
        if (q.companyId != account.companyId)
            continue;
        catalogue.rows.push_back({q.name});
        // The loop goes on after a match, as the catalogue needs the remaining names; among
        // queries with the same name, the last one added answers.
        if (SameText(q.name, entity))
            found = &q;
    }
    // The built-in catalogue steps in only when no added query matched, and only for this exact
    // lower-case spelling.
    if (!found && entity == "q_named_q")
        found = &catalogue;
    if (!found)
        return std::nullopt;
    Answer a;
    a.body = namedQueryDocument(*found, maxRecords);
    a.contentType = "application/json";
    return a;
}

} // namespace qn::test
