// The drive services: attachment download (by id or name, with the attachment headers),
// public download, multipart upload, the custom web build and the copy of a base web file
// into the account's custom template.
#include <algorithm>

#include "platform/text/Text.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn::test {

namespace {

Answer text(int status, const std::string &body) { return Answer::text(status, body); }
Answer unauthorized() { return Answer::unauthorized(); }

Answer download(const FakeFile &file) {
    Answer a;
    a.body = file.content;
    a.contentType = "application/octet-stream";
    a.headers.emplace("filename", file.name);
    a.headers.emplace("v_path", file.path);
    a.headers.emplace("v_revision", file.revision);
    // The size is counted from the content, not taken from listedSize, so a test can let the
    // "files" listing and the download disagree.
    a.headers.emplace("filesize", std::to_string(file.content.size()));
    a.headers.emplace("pk_attachment", std::to_string(file.id));
    return a;
}

// A name with a folder names the file by its full name; a bare name by its name alone.
bool matchesName(const FakeFile &file, const std::string &fname) {
    return fname.find('/') == std::string::npos ? SameText(file.name, fname) : SameText(file.fullName(), fname);
}

} // namespace

std::int64_t FakeCloud::addFile(FakeFile file) {
    // Takes the lock for callers from outside; handlers that already hold it call addFileLocked
    // directly.
    std::lock_guard lock(mutex_);
    return addFileLocked(std::move(file));
}

std::int64_t FakeCloud::addFileLocked(FakeFile file) {
    // Id 0 asks for the next free id. A given id is kept and moves the counter past itself if
    // needed: with the counter at 5, adding id 9 sets it to 10, and adding id 3 leaves it at 5.
    if (file.id == 0)
        file.id = nextFileId_++;
    else
        nextFileId_ = std::max(nextFileId_, file.id + 1);
    files_.push_back(file);
    return file.id;
}

// Deleted files are found too, so a test can look at the flag after a soft delete.
std::optional<FakeFile> FakeCloud::file(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    for (const FakeFile &f : files_)
        if (f.id == id)
            return f;
    return std::nullopt;
}

std::vector<FakeFile> FakeCloud::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

const FakeFile *FakeCloud::findFileLocked(const std::string &companyId, const RecordedRequest &r) const {
    // The first match in the order of adding wins. The id takes precedence over the name and is
    // compared as text, so a docId that is no number simply finds nothing. The pointer leads into
    // files_ and holds until that vector changes.
    for (const FakeFile &f : files_) {
        if (f.companyId != companyId || f.deleted)
            continue;
        if (r.hasParam("docId") ? r.param("docId") == std::to_string(f.id) : matchesName(f, r.param("fname")))
            return &f;
    }
    return nullptr;
}

void FakeCloud::installDriveServices() {
    // HEAD is answered by this handler too: the same headers, no body.
    handle("GET", "DownloadAttachment", [this](const RecordedRequest &r) {
        // The lock is held until the answer is built, because the account and the file are used
        // through pointers into the cloud's own data.
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        if (!r.hasParam("docId") && r.param("fname").empty())
            return text(400, "docId or fname required");
        const FakeFile *f = findFileLocked(a->companyId, r);
        return f ? download(*f) : text(404, "file not found");
    });

    handle("GET", "downloadattachmentpub", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const std::string fname = r.param("fname");
        // The page include form names the file by account and id.
        const bool byId = r.hasParam("docId");
        // No account is asked for here: the public flag decides, and a private file gets the same
        // 404 as a missing one. By id, the company given in "cid" must match as well.
        for (const FakeFile &f : files_)
            if (f.isPublic && !f.deleted &&
                (byId ? r.param("docId") == std::to_string(f.id) && r.param("cid") == f.companyId
                      : matchesName(f, fname)))
                return download(f);
        return text(404, "file not found");
    });

    handle("POST", "UploadAttachment", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        const auto part =
            std::find_if(r.parts.begin(), r.parts.end(), [](const RecordedPart &p) { return p.name == "allegato"; });
        if (part == r.parts.end())
            return text(400, "part allegato missing");
        if (r.param("action") != "newfile" || r.param("filename").empty())
            return text(400, "action newfile and filename required");
        FakeFile f;
        f.companyId = a->companyId;
        f.name = r.param("filename");
        // Paths are kept with a closing slash: "/docs" becomes "/docs/", and a missing path
        // becomes "/". The default comes first, so back() has a character to read.
        f.path = r.param("fullpath").empty() ? "/" : r.param("fullpath");
        if (f.path.back() != '/')
            f.path += '/';
        f.content = part->content;
        f.folderId = std::stoll(r.param("fk_cartella").empty() ? "-1" : r.param("fk_cartella"));
        // The cloud files an upload under its path, making the folders it lacks.
        const std::int64_t folderId = ensureFolderLocked(a->companyId, f.path);
        // A positive folder id from the request is kept. Without one the value is -1 and the
        // folder made from the path takes its place; for the path "/" that is -1 again, the root.
        if (f.folderId <= 0)
            f.folderId = folderId;
        // An upload adds a new entry with a new id even if the full name exists; the "files"
        // entity folds such entries together when asked for the last revision.
        return text(200, std::to_string(addFileLocked(f)));
    });

    handle("GET", "buildcustomweb", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        // The file id is looked at first, so a request that names both a file and a folder builds
        // the file.
        if (r.hasParam("pk_allegato")) {
            for (const FakeFile &f : files_)
                if (f.companyId == a->companyId && std::to_string(f.id) == r.param("pk_allegato"))
                    return text(200, "built file " + f.fullName());
            return text(404, "file not found");
        }
        if (r.hasParam("fk_cartella"))
            return text(200, "built folder " + r.param("fk_cartella"));
        return text(400, "fk_cartella or pk_allegato required");
    });

    // Copies the base web's file into the account's custom template: "<file id>,<folder id>".
    handle("GET", "customizewebfile", [this](const RecordedRequest &r) {
        std::lock_guard lock(mutex_);
        const FakeAccount *a = findAccountLocked(r);
        if (!a)
            return unauthorized();
        const std::string name = r.param("filename");
        if (name.empty())
            return text(400, "filename required");
        FakeFile f;
        f.companyId = a->companyId;
        // With the template "blue", "css/site.css" becomes the file "site.css" in
        // "/@web/custom_template/blue/css/"; a name without a slash goes straight into the
        // template's folder.
        const auto slash = name.rfind('/');
        f.name = slash == std::string::npos ? name : name.substr(slash + 1);
        f.path = "/@web/custom_template/" + a->webTemplate + "/" +
                 (slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
        // The folder is made before the file is added, so the stored file already carries the
        // folder id that the answer repeats.
        f.folderId = ensureFolderLocked(a->companyId, f.path);
        const std::int64_t id = addFileLocked(f);
        return text(200, std::to_string(id) + "," + std::to_string(f.folderId));
    });
}

} // namespace qn::test
