/*
 * Splits, joins and rewrites path strings, asks the file system about folders and links, and
 * substitutes text. The splitting functions build on one another: an extension is looked for only
 * after the last separator, so a dot in a folder name does not count. Both single-kind listings go
 * through ListFolder, which decides what is listed and in which order.
 */
#include "workspace/FileUtils.h"

#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qn {

std::string IncludeTrailingPathDelimiter(const std::string &path) {
    if (!path.empty() && path.back() == PathDelim)
        return path;
    return path + PathDelim;
}

std::string ExtractFilePath(const std::string &fileName) {
    auto pos = fileName.rfind(PathDelim);
    return pos == std::string::npos ? std::string() : fileName.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string &fileName) {
    auto pos = fileName.rfind(PathDelim);
    return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

std::string ExtractFileExt(const std::string &fileName) {
    auto name = ExtractFileName(fileName);
    // The last dot counts: "a.tar.gz" gives ".gz", "a." gives ".", and ".profile" is all
    // extension.
    auto pos = name.rfind('.');
    return pos == std::string::npos ? std::string() : name.substr(pos);
}

std::string LowerExtNoDot(const std::string &fileName) {
    auto ext = ExtractFileExt(fileName);
    if (!ext.empty())
        ext.erase(0, 1);
    // Lowers ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters pass
    // unchanged.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return ext;
}

std::string ChangeFileExt(const std::string &fileName, const std::string &ext) {
    auto cur = ExtractFileExt(fileName);
    // The extension is the tail of the name, so cutting by length is exact: "/a.b/c.txt" with
    // ".md" gives "/a.b/c.md".
    return fileName.substr(0, fileName.size() - cur.size()) + ext;
}

std::string PathCombine(const std::string &first, const std::string &second) {
    if (second.empty())
        return first;
    // Without this check the join would turn an empty part and "a" into "/a", an absolute path.
    if (first.empty())
        return second;
    if (second.front() == PathDelim)
        return second;
    return IncludeTrailingPathDelimiter(first) + second;
}

bool DirectoryExists(const std::string &path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool ForceDirectories(const std::string &path) {
    std::error_code ec;
    if (path.empty())
        return false;
    // The error code keeps this from throwing; the check below decides, so an existing folder
    // counts as success.
    fs::create_directories(path, ec);
    return DirectoryExists(path);
}

bool IsSymbolicLink(const std::string &path) {
    std::error_code ec;
    // Looks at the link itself, so a dangling link still gives true and a failed lookup false.
    // Pass no trailing separator: it would make the system follow the link.
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Throws the file system's error: a vanished or unreadable folder ends a listing. The temporary
// files of the program's own saves are no files of the project and are never listed.
void ListFolder(const std::string &folder, std::vector<std::string> *directories, std::vector<std::string> *files) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        // Follows links; a failed check gives false, so a dangling link lands among the files.
        const bool directory = entry.is_directory(ec);
        if (!directory && IsAtomicTempFileName(entry.path().filename().native()))
            continue;
        auto *into = directory ? directories : files;
        if (into)
            into->push_back(entry.path().string());
    }
    for (auto *list : {directories, files})
        if (list)
            std::sort(list->begin(), list->end());
}

std::vector<std::string> ListDirectories(const std::string &folder) {
    std::vector<std::string> out;
    ListFolder(folder, &out, nullptr);
    return out;
}

std::vector<std::string> ListFiles(const std::string &folder) {
    std::vector<std::string> out;
    ListFolder(folder, nullptr, &out);
    return out;
}

std::string RemoveAll(const std::string &text, const std::string &what) {
    // An empty pattern would match without moving `pos`, and the loop would never end.
    if (what.empty())
        return text;
    std::string out;
    size_t pos = 0;
    for (;;) {
        auto hit = text.find(what, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        // The search goes on in the source, not the result: removing "ab" from "aabb" leaves "ab".
        pos = hit + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string ReplaceEach(const std::string &text, const std::string &from, const std::string &to) {
    if (from.empty())
        return text;
    std::string out;
    size_t pos = 0;
    for (;;) {
        auto hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += to;
        // Inserted text is not searched again: "a" to "aa" turns "aba" into "aabaa".
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace qn
