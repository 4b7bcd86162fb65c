#include "core/qnSOUtils.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"

extern char **environ;

namespace qn {

namespace fs = std::filesystem;

int RunAndWait(const std::vector<std::string> &argv) {
    if (argv.empty())
        return -1;
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TDravelundSOUtils::executeFile(const std::string &FileName, void *, bool, bool) {
    return RunAndWait({"xdg-open", FileName}) == 0;
}

std::string TDravelundSOUtils::GetAppVersionStr() { return {}; }

TSOVersion TDravelundSOUtils::getSOVersion() { throw Exception("not implemented"); }

bool TDravelundSOUtils::RunAsAdmin(void *, const std::string &, const std::string &) { return false; }

namespace {

struct UnzCloser {
    void operator()(void *f) const { unzClose(f); }
};

// The path below `root` that an entry name stands for, or nothing when the name cannot be a
// path here: absolute, stepping out of the root, holding a zero byte, or too long for the
// file system (a part past NAME_MAX, the whole past PATH_MAX).
std::optional<fs::path> entryTarget(const fs::path &root, const std::string &name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == ".." || part.size() > NAME_MAX)
            return std::nullopt;
        if (!part.empty() && part != ".")
            relative /= part;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (relative.empty() || (root / relative).native().size() >= PATH_MAX)
        return std::nullopt;
    const fs::path target = fs::weakly_canonical(root / relative);
    // Also refuses a name that reaches outside through a link already inside the folder.
    const auto [rootEnd, targetPos] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (rootEnd != root.end() || target.native().size() >= PATH_MAX)
        return std::nullopt;
    return target;
}

// The current entry's name at its real length (up to 65,535 bytes), or nothing when the
// entry list cannot be read.
std::optional<std::string> currentEntryName(void *zip) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    std::string name(info.size_filename, '\0');
    if (!name.empty() && unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                                 nullptr, 0) != UNZ_OK)
        return std::nullopt;
    return name;
}

void extractCurrent(void *zip, const fs::path &target) {
    fs::create_directories(target.parent_path());
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return;
    // Written beside the target and renamed into place, so no half-written file is left; the
    // temporary name fits beside a target name of any valid length.
    std::optional<TAtomicFileWriter> out;
    bool ok = true;
    try {
        out.emplace(target.string());
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            out->Write(std::string_view(buffer, static_cast<std::size_t>(n)));
        ok = n == 0;
    } catch (const EFileError &) {
        ok = false;
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        ok = false;
    if (ok) {
        try {
            out->Commit();
        } catch (const EFileError &) {
            // The entry is left out, as one that cannot be written.
        }
    }
}

} // namespace

bool TDravelundSOUtils::UnzipFile(const std::string &ArcFileName, const std::string &PathDest) {
    if (ArcFileName.empty())
        return false;
    // Callers are promised a plain false: nothing an archive holds may escape as an exception.
    try {
        std::unique_ptr<void, UnzCloser> zip(unzOpen64(ArcFileName.c_str()));
        if (!zip)
            return false;
        std::error_code ec;
        fs::create_directories(PathDest, ec);
        const fs::path root = fs::weakly_canonical(fs::absolute(PathDest));
        for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
            const auto entry = currentEntryName(zip.get());
            if (!entry)
                break;
            try {
                const auto target = entryTarget(root, *entry);
                if (!target)
                    continue;
                if (entry->back() == '/')
                    fs::create_directories(*target);
                else
                    extractCurrent(zip.get(), *target);
            } catch (const fs::filesystem_error &) {
                // An entry that cannot be written is left out; the others are still extracted.
            }
        }
    } catch (const std::exception &) {
    }
    return false;
}

} // namespace qn
