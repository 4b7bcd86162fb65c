/*
 * Finds the folder of the running executable through Linux's /proc/self/exe link, falling back to
 * the current folder when that link cannot be read.
 */
#include "platform/files/ProgramPath.h"

#include <filesystem>
#include <system_error>

namespace qn {

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : exe.parent_path();
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

} // namespace qn
