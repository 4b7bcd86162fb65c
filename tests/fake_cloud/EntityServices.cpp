// The entity services: "jdataset" (GET: the rows of an entity as a table document; POST: a
// change set to apply, or the soft delete of a file; HEAD: the entity's description in the
// "dsetinfo" header) and "entitypk" (a new key), over the entities "folders", "files",
// "folderexists" and "web_domains".
//
// The documents sent are written here by hand, column lists and all, as the cloud writes them,
// so that the program's reader is tested against text its own writer did not make. Change sets
// are read with the program's reader.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <variant>

#include "cloud/FDDatSStorage.h"
#include "platform/text/Base64.h"
#include "platform/files/Digests.h"
#include "platform/data/FDMemTable.h"
#include "platform/text/Text.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

namespace {

Answer text(int status, const std::string &body) { return Answer::text(status, body); }
Answer unauthorized() { return Answer::unauthorized(); }

// A request's parameters by name (ASCII case ignored). The custom parameters arrive as one query
// value holding line feeds: its first line is the value of the pair that carries it, every
// further line one more "name=value".
using Params = std::map<std::string, std::string, CaseInsensitiveLess>;

Params entityParams(const RecordedRequest &r) {
    Params out;
    // emplace keeps the value that is already there, so the first one put in for a name wins over
    // later ones.
    auto put = [&out](const std::string &name, const std::string &value) {
        if (!name.empty())
            out.emplace(name, value);
    };
    for (const auto &[name, value] : r.params()) {
        std::size_t start = 0;
        std::size_t lf = value.find('\n');
        // Without a line feed, lf is npos and the whole value is taken.
        put(name, value.substr(0, lf));
        while (lf != std::string::npos) {
            start = lf + 1;
            lf = value.find('\n', start);
            const std::string line = value.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
            // The split is at the first "=", so a value may hold further ones; a line without "="
            // is dropped. A parameter "qnEntity" with the value "files", line feed,
            // "CURRENT_FOLDER=7" gives two entries: qnEntity is "files" and CURRENT_FOLDER is "7".
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                put(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return out;
}

// A missing parameter reads as empty, so the callers below treat the two alike.
std::string get(const Params &p, const std::string &name) {
    const auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
}

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            // JSON allows the slash to be escaped but does not ask for it, so the program's reader
            // has to cope with paths written this way.
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

using Value = std::variant<std::monostate, std::int64_t, std::string>;
// One row of a document to send. The names are bare pointers, so they must be literals or
// otherwise outlive the row, and they have to match the column names of the list the row is sent
// with.
struct Row {
    std::vector<std::pair<const char *, Value>> values; // in column order; null values left out
};

// The column lists of the entities, as the cloud's documents carry them.
const char *const FoldersColumns =
    R"({"class":"Column","Name":"PK_ID","SourceName":"PK_ID","DataType":"Int32","Searchable":true,"OInUpdate":true,"OInWhere":true,"OInKey":true,"OriginColName":"PK_ID","SourceDataTypeName":"INTEGER","SourceDirectory":"INTEGER"},)"
    R"({"class":"Column","Name":"NAME","SourceName":"NOME_CARTELLA","DataType":"WideString","Size":200,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"NOME_CARTELLA","SourceDataTypeName":"VARCHAR","SourceDirectory":"VARCHAR"},)"
    R"({"class":"Column","Name":"FKPARENTDIRECTORY","SourceName":"FK_CARTELLA","DataType":"Int32","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FK_CARTELLA","SourceDataTypeName":"INTEGER","SourceDirectory":"INTEGER"},)"
    R"({"class":"Column","Name":"FULLPATH","SourceName":"PERCORSO_ASSOLUTO","DataType":"WideString","Size":32000,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"PERCORSO_ASSOLUTO","SourceDataTypeName":"VARCHAR","SourceDirectory":"VARCHAR"})";

// The key is 64 bits wide and may be null here, while the folders' own list has a 32-bit key that
// may not.
const char *const FolderExistsColumns =
    R"({"class":"Column","Name":"PK_ID","SourceName":"PK_ID","DataType":"Int64","Searchable":true,"AllowNull":true,"OAllowNull":true,"OriginColName":"PK_ID","SourceDataTypeName":"BIGINT","SourceDirectory":"BIGINT"})";

// entityGetLocked looks for the opening text of the FILE_SIZE column, from its "Name" to its
// "DataType", to widen it for large files. If that text is changed here it must change there too,
// or the search fails and the replacement throws. Columns for which the rows give no value, such
// as UPLOAD_DATE, are read as null.
const char *const FilesColumns =
    R"({"class":"Column","Name":"PK_ID","SourceName":"PK_ID","DataType":"Int32","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OInKey":true,"OriginColName":"PK_ID"},)"
    R"({"class":"Column","Name":"LOGICAL_FILENAME","SourceName":"LOGICAL_FILENAME","DataType":"WideString","Size":2000,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"LOGICAL_FILENAME"},)"
    R"({"class":"Column","Name":"FILE_SIZE","SourceName":"FILE_SIZE","DataType":"Int32","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FILE_SIZE"},)"
    R"({"class":"Column","Name":"FK_FILE_TYPE","SourceName":"FK_TIPO_FILE","DataType":"Int32","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FK_TIPO_FILE"},)"
    R"({"class":"Column","Name":"UPLOAD_DATE","SourceName":"DATA_INSERIMENTO","DataType":"DateTimeStamp","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"DATA_INSERIMENTO"},)"
    R"({"class":"Column","Name":"REL_TO","SourceName":"REL_TO","DataType":"WideString","Size":200,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"REL_TO"},)"
    R"({"class":"Column","Name":"DESCRIPTION","SourceName":"DESCRIZIONE","DataType":"WideString","Size":2000,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"DESCRIZIONE"},)"
    R"({"class":"Column","Name":"FK_FOLDER","SourceName":"FK_CARTELLA","DataType":"Int32","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FK_CARTELLA"},)"
    R"({"class":"Column","Name":"FK_USER_OWNER","SourceName":"FK_USERS","DataType":"Int32","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FK_USERS"},)"
    R"({"class":"Column","Name":"REL_TO_PK","SourceName":"REL_TO_PK","DataType":"Int64","Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"REL_TO_PK"},)"
    R"({"class":"Column","Name":"EXTERNAL_REVISION","SourceName":"EXTERNAL_REVISION","DataType":"WideString","Size":30,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"EXTERNAL_REVISION"},)"
    R"({"class":"Column","Name":"PRIVATE","SourceName":"PRIVATO","DataType":"WideString","Size":1,"Searchable":true,"AllowNull":true,"FixedLen":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"PRIVATO"},)"
    R"({"class":"Column","Name":"FULL_PATH","SourceName":"FULL_PATH","DataType":"WideString","Size":8000,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FULL_PATH"},)"
    R"({"class":"Column","Name":"FILE_NAME","SourceName":"FILE_NAME","DataType":"WideString","Size":10000,"Searchable":true,"AllowNull":true,"ReadOnly":true,"OAllowNull":true,"OReadOnly":true,"OriginColName":"FILE_NAME"},)"
    R"({"class":"Column","Name":"CONTENT_SHA256","SourceName":"CONTENT_SHA256","DataType":"WideString","Size":100,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"CONTENT_SHA256"})";

// The names are in lower case here, and entityPostLocked asks for them in that form when it reads
// a change set.
const char *const DomainsColumns =
    R"({"class":"Column","Name":"pk_id","SourceName":"PK_ID","DataType":"Int32","Searchable":true,"OInUpdate":true,"OInWhere":true,"OInKey":true,"OriginColName":"PK_ID"},)"
    R"({"class":"Column","Name":"web_alias","SourceName":"WEB_ALIAS","DataType":"WideString","Size":200,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"WEB_ALIAS"},)"
    R"({"class":"Column","Name":"template_name","SourceName":"TEMPLATE_NAME","DataType":"WideString","Size":200,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"TEMPLATE_NAME"},)"
    R"({"class":"Column","Name":"full_domain","SourceName":"FULL_DOMAIN","DataType":"WideString","Size":500,"Searchable":true,"AllowNull":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,"OriginColName":"FULL_DOMAIN"})";

// The descriptions sent in "dsetinfo", before Base64.
const std::map<std::string, std::string, CaseInsensitiveLess> Descriptions = {
    {"folders",
     R"({"Name":"folders","Fields":[{"Name":"PK_ID","dataType":"ftInteger","size":0},{"Name":"NAME","dataType":"ftWideString","size":200},)"
     R"({"Name":"FKPARENTDIRECTORY","dataType":"ftInteger","size":0},{"Name":"FULLPATH","dataType":"ftWideString","size":32000}],)"
     R"("Params":[{"Name":"fkparentfolder","dataType":"ftInteger","size":0},{"Name":"FULL_PARENT_PATH","dataType":"ftWideString","size":32000},)"
     R"({"Name":"pk_folder","dataType":"ftInteger","size":0}]})"},
    {"files",
     R"({"Name":"files","Fields":[{"Name":"PK_ID","dataType":"ftInteger","size":0},{"Name":"LOGICAL_FILENAME","dataType":"ftWideString","size":2000},)"
     R"({"Name":"FILE_NAME","dataType":"ftWideString","size":10000},{"Name":"CONTENT_SHA256","dataType":"ftWideString","size":100}],)"
     R"("Params":[{"Name":"CURRENT_FOLDER","dataType":"ftInteger","size":0},{"Name":"ONLY_LAST_REVISION","dataType":"ftFixedWideChar","size":1},)"
     R"({"Name":"RECOURSIVE","dataType":"ftFixedWideChar","size":1}]})"},
    {"web_domains",
     R"({"Name":"web_domains","Fields":[{"Name":"pk_id","dataType":"ftInteger","size":0},{"Name":"web_alias","dataType":"ftWideString","size":200},)"
     R"({"Name":"template_name","dataType":"ftWideString","size":200},{"Name":"full_domain","dataType":"ftWideString","size":500}],"Params":[]})"},
};

// Puts the document together as text. The column list goes in unchanged, so it must be JSON
// objects with commas between them and no brackets around them. Rows are numbered from 0 and have
// nothing but an "Original" part, and the journal is empty, so the document carries no pending
// changes.
std::string document(const std::string &table, const char *columns, const std::vector<Row> &rows) {
    std::string out =
        R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[{"class":"Table","Name":)" +
        jsonString(table) + R"(,"SourceName":)" + jsonString(AsciiUpper(table)) + R"(,"TabID":0,"ColumnList":[)" +
        columns + R"(],"ConstraintList":[],"ViewList":[],"RowList":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i)
            out += ',';
        out += R"({"RowID":)" + std::to_string(i) + R"(,"Original":{)";
        bool first = true;
        for (const auto &[name, value] : rows[i].values) {
            // A null value is left out altogether, name included.
            if (std::holds_alternative<std::monostate>(value))
                continue;
            if (!first)
                out += ',';
            // Cleared once a value is really written, so leading nulls leave no stray comma: a
            // null PK_ID followed by the NAME "a" gives {"NAME":"a"}.
            first = false;
            out += jsonString(name) + ":";
            // Integers are written bare and text in quotes, whatever type the column declares; a
            // test can use this to list a file size as text.
            if (const auto *n = std::get_if<std::int64_t>(&value))
                out += std::to_string(*n);
            else
                out += jsonString(std::get<std::string>(value));
        }
        out += "}}";
    }
    out += R"(]}],"RelationList":[],"UpdatesJournal":{"Changes":[]}}}})";
    return out;
}

Answer documentAnswer(std::string body) {
    Answer a;
    a.body = std::move(body);
    a.contentType = "application/json";
    return a;
}

// Brings a path to the one form that folders are compared in: "/a/b//" becomes "/a/b", and the
// root "/" becomes the empty string. Callers rely on the empty result to recognise the root.
std::string withoutClosingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? std::string() : path;
}

// The slash required after the folder's name keeps "/docs2/x" from counting as below "/docs". A
// folder is not below itself, and with the empty root path anything that starts with a slash and
// has more behind it is below. The size test comes first, so the index stays within the path.
bool isBelow(const std::string &path, const std::string &folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// A value of a change-set row, in the form the dataset layer gives it.
std::optional<TFieldValue> rowValue(const TFDDatSTable &table, const TFDDatSRow &row, TFDDatSRowVersion version,
                                    const std::string &column) {
    // No result means that the row has no such version or the table no such column. A null in an
    // existing column is different: it comes back as a value holding monostate.
    const int index = table.Columns.IndexOfName(column);
    const TFDDatSRowData *data = row.Version(version);
    // The index is tested for being negative before the cast, which would turn -1 into a huge
    // number.
    if (index < 0 || !data || static_cast<std::size_t>(index) >= data->size())
        return std::nullopt;
    return FDColumnValueToField(table.Columns[index], (*data)[static_cast<std::size_t>(index)]);
}

std::optional<std::int64_t> rowInt(const TFDDatSTable &table, const TFDDatSRow &row, TFDDatSRowVersion version,
                                   const std::string &column) {
    // Accepts a key written as a number or as text, so 7 and "7" name the same row. Null, a
    // missing column and values of other kinds give no result.
    const auto v = rowValue(table, row, version, column);
    if (!v)
        return std::nullopt;
    if (const auto *n = std::get_if<std::int64_t>(&*v))
        return *n;
    if (const auto *s = std::get_if<std::string>(&*v))
        return std::stoll(*s);
    return std::nullopt;
}

std::optional<std::string> rowText(const TFDDatSTable &table, const TFDDatSRow &row, TFDDatSRowVersion version,
                                   const std::string &column) {
    // Null and a missing column both give no result, so callers choose the default themselves; an
    // integer is turned into its decimal text.
    const auto v = rowValue(table, row, version, column);
    if (!v || std::holds_alternative<std::monostate>(*v))
        return std::nullopt;
    if (const auto *s = std::get_if<std::string>(&*v))
        return *s;
    if (const auto *n = std::get_if<std::int64_t>(&*v))
        return std::to_string(*n);
    return std::nullopt;
}

} // namespace

// ---- the model -------------------------------------------------------------------------

std::int64_t FakeCloud::addFolder(const std::string &companyId, const std::string &fullPath) {
    // Makes the folders missing on the way and returns the id of an existing folder instead of
    // adding a second one.
    std::lock_guard lock(mutex_);
    return ensureFolderLocked(companyId, fullPath);
}

std::int64_t FakeCloud::addFolder(FakeFolder folder) {
    // Stores the folder as given: neither its parent nor its path is checked against the folders
    // already there.
    std::lock_guard lock(mutex_);
    return addFolderLocked(std::move(folder));
}

std::int64_t FakeCloud::addFolderLocked(FakeFolder folder) {
    // A key handed out by "entitypk" comes back here with the insert. Say it gave out 12 and moved
    // the counter to 13: adding 12 computes max(13, 13) and leaves the counter alone. An id of 0
    // takes the next number.
    if (folder.id == 0)
        folder.id = nextFolderId_++;
    else
        nextFolderId_ = std::max(nextFolderId_, folder.id + 1);
    folders_.push_back(folder);
    return folder.id;
}

// The comparison is exact, case included, and stored paths have no closing slash, so callers strip
// it first. The pointer holds until folders_ changes.
FakeFolder *FakeCloud::findFolderLocked(const std::string &companyId, const std::string &fullPath) {
    for (FakeFolder &f : folders_)
        if (f.companyId == companyId && f.fullPath == fullPath)
            return &f;
    return nullptr;
}

std::int64_t FakeCloud::ensureFolderLocked(const std::string &companyId, const std::string &fullPath) {
    // Works from the full path up towards the root. For "/a/b/" it looks for "/a/b", then asks
    // itself for "/a", which asks for the empty path and gets -1; after that "/a" is added under
    // -1 and "/a/b" under the id of "/a". A folder already there ends the climb early.
    const std::string path = withoutClosingSlash(fullPath);
    if (path.empty())
        return -1;
    if (const FakeFolder *f = findFolderLocked(companyId, path))
        return f->id;
    const auto slash = path.rfind('/');
    FakeFolder f;
    f.companyId = companyId;
    // The parent comes first because its id is needed here. The call may add to folders_, which is
    // why the new folder is a local object and not a reference into the vector.
    f.parentId = ensureFolderLocked(companyId, path.substr(0, slash));
    f.name = path.substr(slash + 1);
    f.fullPath = path;
    return addFolderLocked(f);
}

std::optional<FakeFolder> FakeCloud::folder(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    for (const FakeFolder &f : folders_)
        if (f.id == id)
            return f;
    return std::nullopt;
}

std::vector<FakeFolder> FakeCloud::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

namespace {

// An empty value is kept as no entry at all, so a domain without a template or full domain has
// just one representation in the maps.
void setOrErase(std::map<std::string, std::string> &m, const std::string &key, const std::string &value) {
    if (value.empty())
        m.erase(key);
    else
        m[key] = value;
}

} // namespace

std::int64_t FakeCloud::domainIdLocked(const std::string &companyId, const std::string &alias) {
    // Accounts store aliases without ids, so the ids live in a list of their own and are given out
    // when an alias is first asked for. Later calls find the entry again, which keeps a domain's
    // id the same from one listing to the next.
    for (const FakeDomain &d : domainIds_)
        if (d.companyId == companyId && SameText(d.webAlias, alias))
            return d.id;
    FakeDomain d;
    d.id = nextDomainId_++;
    d.companyId = companyId;
    d.webAlias = alias;
    domainIds_.push_back(d);
    return d.id;
}

std::int64_t FakeCloud::addDomain(FakeDomain domain) {
    std::lock_guard lock(mutex_);
    // Goes through all accounts, since several may belong to the same company, and gives the
    // domain to every one that does.
    for (FakeAccount &a : accounts_) {
        if (a.companyId != domain.companyId)
            continue;
        // The primary alias, or one already in the list, is not added again, so a repeated call
        // merely updates the template and the full domain.
        if (!SameText(a.webAlias, domain.webAlias) &&
            std::none_of(a.additionalDomains.begin(), a.additionalDomains.end(),
                         [&](const std::string &d) { return SameText(d, domain.webAlias); }))
            a.additionalDomains.push_back(domain.webAlias);
        setOrErase(a.domainTemplates, domain.webAlias, domain.templateName);
        setOrErase(a.fullDomains, domain.webAlias, domain.fullDomain);
    }
    if (domain.id == 0)
        return domainIdLocked(domain.companyId, domain.webAlias);
    // As with folders, a given id moves the counter past itself, so it is not handed out a second
    // time.
    nextDomainId_ = std::max(nextDomainId_, domain.id + 1);
    // The alias's old entry has to go before the new one is added: domainIdLocked returns the
    // first match and would go on giving the old id.
    std::erase_if(domainIds_, [&](const FakeDomain &d) {
        return d.companyId == domain.companyId && SameText(d.webAlias, domain.webAlias);
    });
    domainIds_.push_back(domain);
    return domain.id;
}

std::vector<FakeDomain> FakeCloud::domains(const std::string &companyId) {
    std::lock_guard lock(mutex_);
    return domainsLocked(companyId);
}

// Builds the list afresh from the accounts on every call. It is not const because an alias without
// an id gets one here.
std::vector<FakeDomain> FakeCloud::domainsLocked(const std::string &companyId) {
    std::vector<FakeDomain> out;
    for (const FakeAccount &a : accounts_) {
        if (a.companyId != companyId)
            continue;
        // The primary alias comes first, then the additional ones in their stored order.
        std::vector<std::string> aliases;
        if (!a.webAlias.empty())
            aliases.push_back(a.webAlias);
        aliases.insert(aliases.end(), a.additionalDomains.begin(), a.additionalDomains.end());
        for (const std::string &alias : aliases) {
            FakeDomain d;
            d.id = domainIdLocked(companyId, alias);
            d.companyId = companyId;
            d.webAlias = alias;
            if (const auto it = a.domainTemplates.find(alias); it != a.domainTemplates.end())
                d.templateName = it->second;
            if (const auto it = a.fullDomains.find(alias); it != a.fullDomains.end())
                d.fullDomain = it->second;
            out.push_back(d);
        }
    }
    return out;
}

// ---- "jdataset" GET ----------------------------------------------------------------------

Answer FakeCloud::entityGetLocked(const FakeAccount &account, const RecordedRequest &r) {
    const Params p = entityParams(r);
    const std::string entity = AsciiLower(get(p, "qnEntity"));
    // Without max_records ten rows are sent: of twelve folders the first ten arrive, and
    // max_records=50 brings all twelve.
    std::int64_t maxRecords = 10;
    if (!get(p, "max_records").empty())
        maxRecords = std::stoll(get(p, "max_records"));
    std::vector<Row> rows;
    auto limited = [&](const std::string &name, const char *columns) {
        // The comparison is made in signed numbers, and a negative limit is raised to 0 before the
        // cast, which would otherwise make it enormous. The cut comes after the rows are
        // collected, so the first ones in stored order remain.
        if (static_cast<std::int64_t>(rows.size()) > maxRecords)
            rows.resize(static_cast<std::size_t>(std::max<std::int64_t>(maxRecords, 0)));
        return documentAnswer(document(name, columns, rows));
    };

    if (entity == "folders") {
        // The parameters are tried in a fixed order: the folder's own id, the parent's id, the
        // parent's path. Without them the top level is listed. The company is checked in the loop
        // below, so the conditions leave it out.
        std::function<bool(const FakeFolder &)> wanted;
        if (!get(p, "pk_folder").empty()) {
            const std::int64_t id = std::stoll(get(p, "pk_folder"));
            wanted = [id](const FakeFolder &f) { return f.id == id; };
        } else if (!get(p, "fkparentfolder").empty() && get(p, "fkparentfolder") != "-1000") {
            // A parent of -1000 does not get here; it counts as not given, and the parent's path
            // has its turn.
            const std::int64_t parent = std::stoll(get(p, "fkparentfolder"));
            wanted = [parent](const FakeFolder &f) { return f.parentId == parent; };
        } else if (!get(p, "FULL_PARENT_PATH").empty()) {
            const FakeFolder *parent =
                findFolderLocked(account.companyId, withoutClosingSlash(get(p, "FULL_PARENT_PATH")));
            // An unknown parent path gets -2, which differs from the -1 that ensureFolderLocked
            // gives to top-level folders, so it does not bring up the top level by mistake.
            const std::int64_t id = parent ? parent->id : -2;
            wanted = [id](const FakeFolder &f) { return f.parentId == id; };
        } else {
            // Both 0 and -1 count as having no parent.
            wanted = [](const FakeFolder &f) { return f.parentId <= 0; };
        }
        for (const FakeFolder &f : folders_)
            if (f.companyId == account.companyId && wanted(f))
                rows.push_back(
                    {{{"PK_ID", f.id}, {"NAME", f.name}, {"FKPARENTDIRECTORY", f.parentId}, {"FULLPATH", f.fullPath}}});
        return limited("folders", FoldersColumns);
    }

    if (entity == "folderexists") {
        const std::string path = withoutClosingSlash(get(p, "fullpath"));
        // 0 stands for not found and leads to a document without rows, not to an error.
        std::int64_t id = 0;
        if (const FakeFolder *f = findFolderLocked(account.companyId, path))
            id = f->id;
        else if (get(p, "create_if_not_exists") == "Y" && !path.empty())
            id = ensureFolderLocked(account.companyId, path);
        // The root has no folder record and so gives no row either.
        if (id > 0)
            rows.push_back({{{"PK_ID", id}}});
        return limited("folderexists", FolderExistsColumns);
    }

    if (entity == "files") {
        std::string folderPath;
        // Tells a request without a folder, which lists the whole drive, from one whose folder has
        // an empty path.
        bool anyFolder = true;
        if (!get(p, "CURRENT_FOLDER").empty()) {
            anyFolder = false;
            const std::int64_t id = std::stoll(get(p, "CURRENT_FOLDER"));
            // An id without a folder record, such as the -1 of the root, leaves folderPath empty,
            // and that matches the files whose path is "/".
            for (const FakeFolder &f : folders_)
                if (f.companyId == account.companyId && f.id == id)
                    folderPath = f.fullPath;
        }
        const bool recursive = get(p, "RECOURSIVE") == "S";
        const bool lastOnly = get(p, "ONLY_LAST_REVISION") == "S";
        // Pointers into files_ are enough, as the lock is held and the vector does not change
        // while the list is in use.
        std::vector<const FakeFile *> listed;
        for (const FakeFile &f : files_) {
            if (f.companyId != account.companyId || f.deleted)
                continue;
            // With the folder "/docs", a file in "/docs/" is listed, one in "/docs/img/" only if
            // the request is recursive, and one in "/docs2/" in neither case.
            const std::string dir = withoutClosingSlash(f.path);
            if (!anyFolder && !(dir == folderPath || (recursive && isBelow(dir, folderPath))))
                continue;
            // A later revision of the same file replaces the earlier one.
            if (lastOnly) {
                // Later means added later; the revision text is not compared. The newer file takes
                // the older one's place in the list, so the order of the names does not change.
                const auto same = std::find_if(listed.begin(), listed.end(),
                                               [&](const FakeFile *g) { return g->fullName() == f.fullName(); });
                if (same != listed.end()) {
                    *same = &f;
                    continue;
                }
            }
            listed.push_back(&f);
        }
        // A size given as text comes before a given number, and that before the real length of the
        // content. The digest is null when the file is set not to list one, the given text when
        // there is one, and otherwise computed from the content. A test can thus list values that
        // do not fit the content.
        for (const FakeFile *f : listed)
            rows.push_back({{{"PK_ID", f->id},
                             {"LOGICAL_FILENAME", f->name},
                             {"FILE_SIZE", f->listedSizeText ? Value(*f->listedSizeText)
                                                             : Value(f->listedSize.value_or(
                                                                   static_cast<std::int64_t>(f->content.size())))},
                             {"FK_FOLDER", f->folderId},
                             {"EXTERNAL_REVISION", f->revision},
                             {"PRIVATE", std::string(f->isPublic ? "N" : "S")},
                             {"FULL_PATH", f->path},
                             {"FILE_NAME", f->fullName()},
                             {"CONTENT_SHA256", !f->listsDigest     ? Value()
                                                : f->sha256.empty() ? Value(Sha256Hex(f->content))
                                                                    : Value(f->sha256)}}});
        // A size beyond 32 bits comes in a BIGINT column, as a cloud that holds such files lists it.
        const bool bigSizes = std::any_of(listed.begin(), listed.end(), [](const FakeFile *f) {
            // Looks at the size a test has set, not at the content's length. 2147483647 still fits
            // the narrow column; 2147483648 switches the whole answer to the wide one.
            return f->listedSize && *f->listedSize > std::numeric_limits<std::int32_t>::max();
        });
        if (bigSizes) {
            // Built once, on first need, from a copy, so FilesColumns itself keeps the narrow
            // type. Being static, the string outlives the call that takes its c_str().
            static const std::string wide = [] {
                std::string columns = FilesColumns;
                const std::string narrow = R"("Name":"FILE_SIZE","SourceName":"FILE_SIZE","DataType":"Int32")";
                columns.replace(columns.find(narrow), narrow.size(),
                                R"("Name":"FILE_SIZE","SourceName":"FILE_SIZE","DataType":"Int64")");
                return columns;
            }();
            return limited("files", wide.c_str());
        }
        return limited("files", FilesColumns);
    }

    if (entity == "web_domains") {
        for (const FakeDomain &d : domainsLocked(account.companyId))
            rows.push_back({{{"pk_id", d.id},
                             {"web_alias", d.webAlias},
                             {"template_name", d.templateName},
                             {"full_domain", d.fullDomain}}});
        return limited("web_domains", DomainsColumns);
    }
    // Asked last, so a built-in entity takes precedence over a named query of the same name. No
    // result from it means that the name is unknown.
    if (auto answer = namedQueryLocked(account, entity, maxRecords))
        return *answer;
    return text(404, "Unknown entity: " + get(p, "qnEntity"));
}

// ---- "jdataset" POST ---------------------------------------------------------------------

Answer FakeCloud::entityPostLocked(const FakeAccount &account, const RecordedRequest &r) {
    const Params p = entityParams(r);
    const std::string entity = AsciiLower(get(p, "qnEntity"));

    // The soft delete of a file: no body, the row named in the query.
    if (r.body.empty() && get(p, "DELETED") == "S") {
        if (entity != "files")
            return text(400, "only files are deleted this way");
        // The id is compared as text, and a file already deleted counts as missing, so deleting it
        // a second time gives 404.
        for (FakeFile &f : files_)
            if (f.companyId == account.companyId && std::to_string(f.id) == get(p, "PK_ID") && !f.deleted) {
                f.deleted = true;
                return text(200, "OK");
            }
        return text(404, "file not found");
    }

    TFDDatSManager changes;
    // A body that the reader cannot load becomes a 400 with the reader's message instead of an
    // exception in the handler.
    try {
        TMemoryStream stream;
        stream.bytes() = r.body;
        FDDatSLoadFromStream(changes, stream);
    } catch (const std::exception &e) {
        return text(400, std::string("not a table document: ") + e.what());
    }
    if (changes.Tables().Count() == 0)
        return text(400, "no table in the change set");
    // The first table is the one read, and its own name is not looked at: the entity in the
    // request decides what the rows mean.
    const TFDDatSTable &table = changes.Tables()[0];

    // Every change is checked before any is applied, so a refused set changes nothing.
    std::vector<std::function<void()>> steps;
    // Each row is checked against the state before the set, not against what earlier rows of the
    // same set will do. A set that inserts folder 20 and also modifies folder 20 is therefore
    // refused with 404 if that folder was not there before.
    for (const auto &rowPtr : table.Rows()) {
        const TFDDatSRow &row = *rowPtr;
        const TFDDatSRowState state = row.RowState;
        // Rows without a change may travel along in the document and are passed over.
        if (state != rsInserted && state != rsModified && state != rsDeleted)
            continue;
        // An inserted row has just its current version. The others are found by the original key,
        // so a key edited in the row cannot lead to a different record.
        const auto key = rowInt(table, row, state == rsInserted ? rvCurrent : rvOriginal, "PK_ID");

        if (entity == "folders") {
            const auto it = std::find_if(folders_.begin(), folders_.end(), [&](const FakeFolder &f) {
                // The key is tested first, so a row without one matches nothing and is reported as
                // not found, with the id 0.
                return key && f.companyId == account.companyId && f.id == *key;
            });
            if (state == rsInserted) {
                FakeFolder f;
                // Without a key the id is 0, and addFolderLocked gives the next one. A missing
                // parent puts the folder at the top level.
                f.id = key.value_or(0);
                f.companyId = account.companyId;
                f.name = rowText(table, row, rvCurrent, "NAME").value_or("");
                f.parentId = rowInt(table, row, rvCurrent, "FKPARENTDIRECTORY").value_or(-1);
                f.fullPath = withoutClosingSlash(rowText(table, row, rvCurrent, "FULLPATH").value_or(""));
                // The step holds its own copy of the folder, as the local one is gone by the time
                // the step runs.
                steps.push_back([this, f] { addFolderLocked(f); });
                continue;
            }
            if (it == folders_.end())
                return text(404, "folder not found: " + std::to_string(key.value_or(0)));
            // The steps remember the id and not the iterator, because an earlier step may add to
            // folders_ or erase from it.
            const std::int64_t id = it->id;
            if (state == rsDeleted) {
                // A folder goes with everything below it.
                steps.push_back([this, id, &account] {
                    // Looked up again when the step runs: if a set deletes both "/a" and "/a/b",
                    // the first step has already removed "/a/b", and the second finds nothing and
                    // returns. The account can be held by reference since the steps run before
                    // this method returns.
                    const auto gone = std::find_if(folders_.begin(), folders_.end(),
                                                   [id](const FakeFolder &f) { return f.id == id; });
                    if (gone == folders_.end())
                        return;
                    // A copy, because the erasing below moves or destroys the element it comes
                    // from.
                    const std::string path = gone->fullPath;
                    std::erase_if(folders_, [&](const FakeFolder &f) {
                        return f.companyId == account.companyId && (f.fullPath == path || isBelow(f.fullPath, path));
                    });
                    // Files are marked and not erased, so their records can still be read through
                    // file() and files().
                    for (FakeFile &f : files_) {
                        const std::string dir = withoutClosingSlash(f.path);
                        if (f.companyId == account.companyId && (dir == path || isBelow(dir, path)))
                            f.deleted = true;
                    }
                });
            } else {
                const auto name = rowText(table, row, rvCurrent, "NAME");
                const auto parent = rowInt(table, row, rvCurrent, "FKPARENTDIRECTORY");
                const auto path = rowText(table, row, rvCurrent, "FULLPATH");
                steps.push_back([this, id, name, parent, path] {
                    for (FakeFolder &f : folders_)
                        if (f.id == id) {
                            // The current version is taken as the complete row: a null or missing
                            // name becomes empty, a missing parent becomes -1.
                            f.name = name.value_or("");
                            f.parentId = parent.value_or(-1);
                            f.fullPath = withoutClosingSlash(path.value_or(""));
                        }
                });
            }
        } else if (entity == "files") {
            if (state == rsInserted)
                return text(400, "files are added by uploading them");
            // A file already deleted counts as missing here as well, so it can be neither renamed
            // nor deleted again.
            const auto it = std::find_if(files_.begin(), files_.end(), [&](const FakeFile &f) {
                return key && f.companyId == account.companyId && f.id == *key && !f.deleted;
            });
            if (it == files_.end())
                return text(404, "file not found: " + std::to_string(key.value_or(0)));
            const std::int64_t id = it->id;
            if (state == rsDeleted) {
                steps.push_back([this, id] {
                    for (FakeFile &f : files_)
                        if (f.id == id)
                            f.deleted = true;
                });
            } else {
                // The name is the one column applied; changes to other columns are accepted
                // without effect. Unlike with a folder, a missing name leaves the old one in
                // place.
                const auto name = rowText(table, row, rvCurrent, "LOGICAL_FILENAME");
                steps.push_back([this, id, name] {
                    for (FakeFile &f : files_)
                        if (f.id == id && name)
                            f.name = *name;
                });
            }
        } else if (entity == "web_domains") {
            // The account passed in is const, so it is looked up again to be changed. The caller
            // found it for the same request under the same lock, so the result is not null.
            FakeAccount &owner = *findAccountLocked(r);
            if (state == rsInserted) {
                const auto alias = rowText(table, row, rvCurrent, "web_alias");
                if (!alias || alias->empty())
                    return text(400, "web_alias required");
                if (aliasTakenLocked(*alias))
                    return text(409, "web alias already in use");
                FakeDomain d;
                // Like a folder's, this may be a key from "entitypk"; 0 means that none was sent.
                d.id = key.value_or(0);
                d.companyId = owner.companyId;
                d.webAlias = *alias;
                d.templateName = rowText(table, row, rvCurrent, "template_name").value_or("");
                d.fullDomain = rowText(table, row, rvCurrent, "full_domain").value_or("");
                // The domain is copied into the step, while the owner is held by reference: the
                // steps change the account's contents but do not add or remove accounts, so the
                // reference stays good.
                steps.push_back([this, d, &owner] {
                    owner.additionalDomains.push_back(d.webAlias);
                    setOrErase(owner.domainTemplates, d.webAlias, d.templateName);
                    setOrErase(owner.fullDomains, d.webAlias, d.fullDomain);
                    // With a key sent along, the alias is entered under it, so the answer below
                    // lists it with the id the program expects. Without one, domainIdLocked gives
                    // out an id when that answer is built.
                    if (d.id > 0) {
                        nextDomainId_ = std::max(nextDomainId_, d.id + 1);
                        domainIds_.push_back(d);
                    }
                });
                continue;
            }
            // Listing the domains also gives ids to aliases that had none, so the key is compared
            // with the same ids a reader of "web_domains" sees.
            const std::vector<FakeDomain> present = domainsLocked(owner.companyId);
            const auto it =
                std::find_if(present.begin(), present.end(), [&](const FakeDomain &d) { return key && d.id == *key; });
            if (it == present.end())
                return text(404, "domain not found: " + std::to_string(key.value_or(0)));
            const std::string alias = it->webAlias;
            if (state == rsDeleted) {
                // The primary alias belongs to the account itself and is not in additionalDomains,
                // so it is refused here instead of being dropped by the step.
                if (SameText(alias, owner.webAlias))
                    return text(409, "the primary web alias cannot be deleted");
                steps.push_back([alias, &owner] {
                    std::erase_if(owner.additionalDomains, [&](const std::string &d) { return SameText(d, alias); });
                    owner.domainTemplates.erase(alias);
                    owner.fullDomains.erase(alias);
                });
            } else {
                // The template and the full domain can be changed; a new alias in the row is not
                // taken over. An empty or missing value removes the entry through setOrErase.
                const std::string templateName = rowText(table, row, rvCurrent, "template_name").value_or("");
                const std::string fullDomain = rowText(table, row, rvCurrent, "full_domain").value_or("");
                steps.push_back([alias, templateName, fullDomain, &owner] {
                    setOrErase(owner.domainTemplates, alias, templateName);
                    setOrErase(owner.fullDomains, alias, fullDomain);
                });
            }
        } else {
            // Reached on the first changed row, so a set without changes is simply answered like a
            // read.
            return text(400, "the entity " + get(p, "qnEntity") + " takes no changes");
        }
    }
    // Runs in row order, and only when no row was refused, since each refusal above returns before
    // this point.
    for (const auto &step : steps)
        step();
    // The answer is the entity as it now stands, as a reading table would see it.
    return entityGetLocked(account, r);
}

// ---- services ----------------------------------------------------------------------------

void FakeCloud::installEntityServices() {
    // HEAD comes here too: it is answered with the description alone.
    handle("GET", "jdataset", [this](const RecordedRequest &r) {
        // Held for the whole request: the functions whose names end in "Locked" count on it, and
        // the account pointer leads into the guarded data.
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        if (r.method == "HEAD") {
            Answer answer;
            // The name is found whatever its case. For an entity without a description the named
            // queries are asked, and if they have none the answer goes out without the "dsetinfo"
            // header. Base64 keeps the JSON to plain ASCII, as a header value needs.
            const auto it = Descriptions.find(r.param("qnEntity"));
            if (it != Descriptions.end())
                answer.headers.emplace("dsetinfo", Base64Encode(it->second));
            else if (auto described = namedQueryDescriptionLocked(*a, r.param("qnEntity")))
                answer.headers.emplace("dsetinfo", Base64Encode(*described));
            return answer;
        }
        return entityGetLocked(*a, r);
    });

    handle("POST", "jdataset", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        return entityPostLocked(*a, r);
    });

    handle("GET", "entitypk", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        const std::string entity = AsciiLower(get(entityParams(r), "qnEntity"));
        // The counter moves on with each request, so two programs asking in turn get different
        // keys, and a key that is not used leaves a gap. The same counters number records added
        // without an id, so a reserved key is not given to one of them.
        if (entity == "folders")
            return text(200, std::to_string(nextFolderId_++));
        if (entity == "files")
            return text(200, std::to_string(nextFileId_++));
        if (entity == "web_domains")
            return text(200, std::to_string(nextDomainId_++));
        return text(404, "Unknown entity: " + entity);
    });
}

} // namespace qn::test
