#pragma once
// Whether an editor's text and the file on disk have drifted apart, told by three digests, and
// the bytes the editor writes for a text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

enum class TFileStatusVal { fsfUnmodified, fsfLocalModified, fsfExternalModified };

struct TFileStatusSet {
    bool LocalModified = false;
    bool ExternalModified = false;
    bool Contains(TFileStatusVal v) const {
        return v == TFileStatusVal::fsfLocalModified      ? LocalModified
               : v == TFileStatusVal::fsfExternalModified ? ExternalModified
                                                          : false;
    }
};

struct TFileStatus {
    // SHA-256 as 64 lower-case hexadecimal characters, empty until first computed.
    std::string hashEditor;
    std::string hashOrigFile;
    std::string hashCurrentFile;

    TFileStatusSet status() const;
    // ARGB: red while the file changed on disk, yellow while the editor would write other
    // bytes, green otherwise.
    std::uint32_t statusColor() const;
};

inline constexpr std::uint32_t StatusRed = 0xFFFF0000;
inline constexpr std::uint32_t StatusYellow = 0xFFFFFF00;
inline constexpr std::uint32_t StatusGreen = 0xFF008000;

inline constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// The lines of a text as a string list holds them: CR LF, CR and LF each end a line, and a
// final line break does not start an empty last line.
std::vector<std::string_view> SplitLines(std::string_view text);

// The bytes the editor writes for `text`: UTF-8 with its byte-order mark (unless `mark` is
// false), each line followed by a line feed.
std::string EditorBytes(std::string_view text, bool mark = true);

// Whether the text begins with a PHP block ("<?php", in any case, or "<?="): PHP sends every
// byte before it, a byte-order mark too, before the headers the page sets, so such a page is
// written without one unless its file had one.
bool BeginsWithPhp(std::string_view text);

// `text` with trailing white space (every character up to and including the blank) removed
// from each line and every line ended by a line feed, as a save leaves it.
std::string TrimLinesForSave(std::string_view text);

} // namespace qn
