#include "editors/VisualEditText.h"

namespace qn {

namespace {

bool holdsEmbedded(const std::string &original) {
    return original.find("[[#") != std::string::npos || original.find("{{#") != std::string::npos ||
           original.find("<?") != std::string::npos;
}

bool endsWith(const std::string &s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string TVisualEditText::ToBrowser(const std::string &text) {
    FProtection = std::make_unique<THtmlProtection>(text);
    const std::string protectedText = FProtection->Protect(text);
    std::string out;
    out.reserve(protectedText.size() + protectedText.size() / 8);
    const std::string &prefix = FProtection->Prefix();
    std::size_t i = 0;
    while (i < protectedText.size()) {
        const auto at = protectedText.find(prefix, i);
        if (at == std::string::npos)
            break;
        std::size_t index = 0, length = 0;
        if (!FProtection->TokenAt(protectedText, at, index, length)) {
            out.append(protectedText, i, at + prefix.size() - i);
            i = at + prefix.size();
            continue;
        }
        out.append(protectedText, i, at - i);
        const std::string &original = FProtection->Original(index);
        const std::string token = protectedText.substr(at, length);
        const bool inComment = endsWith(out, "<!--") && protectedText.compare(at + length, 3, "-->") == 0;
        const bool inValue = endsWith(out, "=\"") && protectedText.compare(at + length, 1, "\"") == 0;
        i = at + length;
        if (inComment) {
            out.resize(out.size() - 4);
            i += 3;
            if (holdsEmbedded(original) && original.compare(0, 4, "<!--") != 0)
                out += std::string("<") + MarkElement + " contenteditable=\"false\" data-qn=\"" + token + "\">" +
                       EscapeHtmlText(original) + "</" + MarkElement + ">";
            else
                out += original;
        } else if (inValue) {
            if (holdsEmbedded(original)) {
                out += token;
            } else {
                // The value as the page writes it, quotes and all.
                out.resize(out.size() - 1);
                out += original;
                ++i;
            }
        } else {
            out += holdsEmbedded(original) ? token : original;
        }
    }
    out.append(protectedText, i);
    return out;
}

std::string TVisualEditText::FromBrowser(const std::string &html) const {
    if (!FProtection)
        return html;
    const std::string &prefix = FProtection->Prefix();
    const std::string open = std::string("<") + MarkElement;
    const std::string close = std::string("</") + MarkElement + ">";
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const auto mark = html.find(open, i);
        const auto tok = html.find(prefix, i);
        const auto at = std::min(mark, tok);
        if (at == std::string::npos)
            break;
        out.append(html, i, at - i);
        if (at == mark) {
            // The mark stands for its template tag whatever the browser did to its text.
            const auto tagEnd = html.find('>', at);
            const auto markEnd = html.find(close, at);
            std::size_t index = 0, length = 0;
            const auto t = html.find(prefix, at);
            if (tagEnd != std::string::npos && markEnd != std::string::npos && t != std::string::npos && t < tagEnd &&
                FProtection->TokenAt(html, t, index, length)) {
                out += FProtection->Original(index);
                i = markEnd + close.size();
            } else {
                out += html[at];
                i = at + 1;
            }
            continue;
        }
        std::size_t index = 0, length = 0;
        if (!FProtection->TokenAt(html, at, index, length)) {
            out.append(html, at, prefix.size());
            i = at + prefix.size();
            continue;
        }
        const std::string &original = FProtection->Original(index);
        i = at + length;
        if (endsWith(out, "=\"") && html.compare(i, 1, "\"") == 0) {
            // A value: the page's own quotes come with it.
            out.resize(out.size() - 1);
            out += original;
            ++i;
        } else if (html.compare(i, 3, "=\"\"") == 0) {
            // A template tag among the attributes, which the browser gave an empty value.
            out += original;
            i += 3;
        } else {
            out += original;
        }
    }
    out.append(html, i);
    return out;
}

} // namespace qn
