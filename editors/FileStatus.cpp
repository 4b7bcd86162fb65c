/*
 * Compares digests to tell whether the editor or the disk has departed from hashOrigFile, and
 * shapes text for writing. EditorBytes and TrimLinesForSave both rebuild from SplitLines, so mixed
 * line breaks come out as line feeds.
 */
#include "editors/FileStatus.h"

#include <cctype>

namespace qn {

TFileStatusSet TFileStatus::status() const {
    TFileStatusSet s;
    s.LocalModified = hashEditor != hashOrigFile;
    s.ExternalModified = hashCurrentFile != hashOrigFile;
    return s;
}

std::uint32_t TFileStatus::statusColor() const {
    const auto s = status();
    // Tested first, so red wins when both the disk and the editor have changed.
    if (s.ExternalModified)
        return StatusRed;
    if (s.LocalModified)
        return StatusYellow;
    return StatusGreen;
}

// The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string EditorBytes(std::string_view text, bool mark) {
    std::string out;
    // The extra byte is for the line feed added when the last line has none.
    out.reserve(text.size() + Utf8Bom.size() + 1);
    if (mark)
        out.append(Utf8Bom);
    for (auto line : SplitLines(text)) {
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

bool BeginsWithPhp(std::string_view text) {
    if (text.substr(0, 3) == "<?=")
        return true;
    if (text.size() < 5)
        return false;
    std::string head(text.substr(0, 5));
    for (char &c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "<?php";
}

std::string TrimLinesForSave(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (auto line : SplitLines(text)) {
        std::size_t end = line.size();
        // Bytes of UTF-8 letters are above the blank once unsigned, so they are kept.
        while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= ' ')
            --end;
        out.append(line.substr(0, end));
        out.push_back('\n');
    }
    return out;
}

} // namespace qn
