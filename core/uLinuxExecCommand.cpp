/*
 * Collects a shell command's output as UTF-8 text and reports failures in that same returned text,
 * so a caller cannot tell them from output by type.
 */
#include "core/uLinuxExecCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/text/Text.h"

namespace qn {

std::string BufferToString(const char *Buffer, std::size_t MaxSize) {
    std::string text;
    if (!Buffer)
        return text;
    // Without the cast, a byte such as 0xE9 could be taken as a negative number instead of U+00E9.
    for (std::size_t i = 0; i < MaxSize && Buffer[i] != '\0'; ++i)
        AppendUtf8(text, static_cast<unsigned char>(Buffer[i]));
    return text;
}

std::string ExecPCommand(const std::string &cmd) {
    std::string result;
    try {
        struct PipeCloser {
            void operator()(std::FILE *f) const { pclose(f); }
        };
        // Closing goes through `pclose`, which also waits for the shell to end, even when an
        // exception leaves the block.
        std::unique_ptr<std::FILE, PipeCloser> pipe(popen(cmd.c_str(), "r"));
        if (!pipe)
            return std::string("EOSError: ") + std::strerror(errno);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe.get()))
            result += BufferToString(buffer, sizeof buffer);
    } catch (const std::exception &e) {
        result = std::string("Exception: ") + e.what();
    }
    return result;
}

} // namespace qn
