/*
 * Answers the attachment download and upload requests of a FakeCloud, and builds the ZIP archive
 * that a download of several files returns. The constructor registers the handlers on the cloud.
 * Each download or upload first turns the request's credentials into a company id, then works only
 * with that company's files. Accounts and files stay in the cloud, and this class keeps just a
 * reference to it and the upload handler that was registered before its own. The handlers capture
 * this object, so it must live as long as requests can reach them.
 */
#include "tests/fake_cloud/DataFileServices.h"

#include <array>
#include <cstdint>

#include "platform/text/Text.h"

namespace qn::test {

namespace {

// The CRC-32 that ZIP uses, one table lookup per byte. The table is built on the first call and
// shared by later ones. Empty input gives 0, since the start value and the final inversion cancel
// out.
std::uint32_t crc32(const std::string &bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP wants its numbers: 0x0102 is written as 02 01. Bits above the lowest 16
// are dropped.
void put16(std::string &out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first, so 0x04034b50 becomes the bytes 50 4B 03 04, which begin with "PK".
void put32(std::string &out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

Answer file(const std::string &content) {
    Answer a;
    a.body = content;
    a.contentType = "application/octet-stream";
    return a;
}

// A name with a folder names the file by its full name; a bare name by its name alone.
bool matchesName(const FakeFile &f, const std::string &fname) {
    return fname.find('/') == std::string::npos ? SameText(f.name, fname) : SameText(f.fullName(), fname);
}

// Ids are compared as text, so "07" does not find file 7 and a word finds nothing instead of
// throwing. The result points into the caller's vector and is valid only while that vector lives
// unchanged.
const FakeFile *findById(const std::vector<FakeFile> &files, const std::string &company, const std::string &id) {
    for (const FakeFile &f : files)
        if (f.companyId == company && !f.deleted && std::to_string(f.id) == id)
            return &f;
    return nullptr;
}

} // namespace

// Each entry's header and content go to out while its directory record gathers in central, which
// is appended after the last entry. For one entry "a" holding "hi", the header (30), name (1) and
// content (2) put the directory at offset 33; the directory takes 47 bytes and the end record 22,
// 102 in all.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>> &entries) {
    std::string out;
    std::string central;
    for (const auto &[name, content] : entries) {
        // Taken before the header is written, because the directory record must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(content);
        const auto size = static_cast<std::uint32_t>(content.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0); // flags
        put16(out, 0); // stored
        put16(out, 0);
        // The day is in the low five bits and the month in the next four, with years counted from
        // 1980: 0x21 is 1 * 32 + 1. A fixed date makes equal entries give equal bytes.
        put16(out, 0x21); // 1980-01-01
        put32(out, crc);
        // Stored content is not compressed, so the packed and unpacked sizes are the same number.
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += content;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central += name;
    }
    // Must be read before central is appended, or it would give the directory's end.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// The handler already registered for UploadAttachment is fetched in the initializer list, before
// the body registers this class's own under the same name. Fetched later, it would be the new
// lambda, which would then call itself.
FakeFileService::FakeFileService(FakeCloud &cloud)
    : cloud_(cloud), driveUpload_(cloud.handler("POST", "UploadAttachment")) {
    for (const char *service : {"DownloadAttachment", "download_attachment.php"})
        cloud_.handle("POST", service, [this](const RecordedRequest &r) { return download(r); });
    cloud_.handle("POST", "DownloadAttachmentMulti", [this](const RecordedRequest &r) { return downloadMulti(r); });
    cloud_.handle("POST", "upload_attachment.php", [this](const RecordedRequest &r) { return upload(r); });
    cloud_.handle("POST", "UploadAttachment", [this](const RecordedRequest &r) {
        // A request without a company parameter belongs to the earlier handler; if there was none,
        // upload() takes it too.
        if (!r.hasParam("company") && driveUpload_)
            return driveUpload_(r);
        return upload(r);
    });
}

// Empty means refused: the user must exist, and both password and company must match that account
// exactly.
std::string FakeFileService::companyOf(const RecordedRequest &r) const {
    const auto account = cloud_.account(r.param("username"));
    if (!account || account->password != r.param("password") || account->companyId != r.param("company"))
        return {};
    return account->companyId;
}

Answer FakeFileService::download(const RecordedRequest &r) const {
    const std::string company = companyOf(r);
    if (company.empty())
        return Answer::unauthorized();
    // A local copy, which keeps the pointer from findById valid until the answer is built.
    const std::vector<FakeFile> files = cloud_.files();
    // docId wins over fname when both are sent, and an id that is not found does not fall back to
    // the name.
    if (r.hasParam("docId")) {
        const FakeFile *f = findById(files, company, r.param("docId"));
        return f ? file(f->content) : Answer::text(404, "file not found");
    }
    const std::string fname = r.param("fname");
    if (fname.empty())
        return Answer::text(400, "docId or fname required");
    for (const FakeFile &f : files)
        if (f.companyId == company && !f.deleted && matchesName(f, fname))
            return file(f.content);
    return Answer::text(404, "file not found");
}

Answer FakeFileService::downloadMulti(const RecordedRequest &r) const {
    const std::string company = companyOf(r);
    if (company.empty())
        return Answer::unauthorized();
    const std::string ids = r.param("docIds");
    if (ids.empty())
        return Answer::text(400, "docIds required");
    const std::vector<FakeFile> files = cloud_.files();
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t start = 0;
    // For "3;5" the first pass takes "3" and sets start to 2; the second finds no ";" and takes
    // the rest, "5", then stops. A trailing ";" leaves an empty last id, which answers 404.
    for (;;) {
        const std::size_t end = ids.find(';', start);
        const std::string id = ids.substr(start, end - start);
        const FakeFile *f = findById(files, company, id);
        // One id that is not found fails the whole request, so no partial archive is sent.
        if (!f)
            return Answer::text(404, "file not found: " + id);
        entries.emplace_back(f->name, f->content);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    Answer a = file(StoredZip(entries));
    a.contentType = "application/zip";
    return a;
}

Answer FakeFileService::upload(const RecordedRequest &r) {
    const std::string company = companyOf(r);
    if (company.empty())
        return Answer::unauthorized();
    if (r.param("action") != "newfile" || r.param("filename").empty())
        return Answer::text(400, "action newfile and filename required");
    const RecordedPart *part = nullptr;
    // The loop runs on after a match, so the last part of that name is the one used.
    for (const RecordedPart &p : r.parts)
        if (p.name == "allegato")
            part = &p;
    if (!part)
        return Answer::text(400, "part allegato missing");
    FakeFile f;
    f.companyId = company;
    f.name = r.param("filename");
    f.content = part->content;
    // std::stoll throws on text that is no number or is out of range; both become a 400 here.
    try {
        if (r.hasParam("forcedpkid")) {
            f.id = std::stoll(r.param("forcedpkid"));
            // A forced id must be free, otherwise the upload is refused before anything is added.
            if (cloud_.file(f.id))
                return Answer::text(409, "attachment " + r.param("forcedpkid") + " exists");
        }
        if (r.hasParam("fk_cartella"))
            f.folderId = std::stoll(r.param("fk_cartella"));
    } catch (const std::exception &) {
        return Answer::text(400, "bad number");
    }
    return Answer::text(200, std::to_string(cloud_.addFile(f)));
}

} // namespace qn::test
