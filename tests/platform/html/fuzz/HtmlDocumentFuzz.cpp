// Any page text goes through parse, write-back and an inner HTML round trip without a crash.
// Every byte 0x01 of the input stands for a template tag of its own; in UTF-8 text each of them
// must come back unchanged wherever it landed: in text, in a start or end tag, in a value, a
// comment, a script or a PHP block, or in a part of a broken page that the parser drops. Where
// HTML's own serialisation of the page reads back as the same tree, the written page must write
// again unchanged and read back as the original's tree: the same elements, attributes, comments
// and script, style, pre and textarea text, byte for byte.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/html/HtmlDocument.h"
#include "tests/platform/html/HtmlReference.h"

namespace {

bool isUtf8Text(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0)
            return false;
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

bool hugeNumericReference(const std::string &s) {
    for (auto at = s.find("&#"); at != std::string::npos; at = s.find("&#", at + 1)) {
        std::size_t k = at + 2, digits = 0;
        if (k < s.size() && (s[k] == 'x' || s[k] == 'X'))
            ++k;
        while (k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k]))) {
            ++k;
            ++digits;
        }
        if (digits > 7)
            return true;
    }
    return false;
}

bool holdsNoscript(const std::string &s) {
    std::string lower(s);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("<noscript") != std::string::npos;
}

void fail(const char *what, const std::string &a, const std::string &b) {
    std::fprintf(stderr, "%s\n--- input\n%s\n--- output\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text;
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01) {
            tags.push_back("[[#field=t.f" + std::to_string(tags.size()) + "#]]");
            text += tags.back();
        } else {
            text += static_cast<char>(data[i]);
        }
    }
    try {
        qn::THtmlDocument doc(text);
        const std::string once = doc.Format();
        if (!isUtf8Text(text))
            return 0;
        for (const auto &tag : tags)
            if (once.find(tag) == std::string::npos)
                fail(("template tag lost: " + tag).c_str(), text, once);
        if (auto *body = doc.Body()) {
            doc.SetInnerHtml(body, doc.InnerHtml(body));
            const std::string again = doc.Format();
            for (const auto &tag : tags)
                if (once.find(tag) != std::string::npos && again.find(tag) == std::string::npos)
                    fail(("template tag lost by an inner HTML round trip: " + tag).c_str(), once, again);
        }
        // Template tags and PHP blocks of the input's own bytes may hold any markup, which the
        // template engine or PHP reads, not a browser, and the text of a broken one may become
        // a whole one where HTML moves text: only pages without them are checked further.
        const std::string own(reinterpret_cast<const char *>(data), size);
        if (own.find("<?") != std::string::npos || own.find("[[#") != std::string::npos ||
            own.find("{{#") != std::string::npos)
            return 0;
        // A tree that no page gives (a list item moved into another one out of a table) reads
        // back otherwise whoever writes it: such pages are left out.
        if (!qn::reference::SerialisesStably(text))
            return 0;
        if (const std::string twice = qn::THtmlDocument(once).Format(); twice != once)
            fail("the written page writes differently again", once, twice);
        // The model reads a template tag as a mark that the engine replaces, where a browser
        // would read its text (and move it out of a table, or into a formatting element): the
        // trees are compared for pages without template tags. The parser 0.10.1 misreads a
        // numeric reference beyond 32 bits (it drops the text after it), so such pages are left
        // out too.
        // The model reads noscript content as a browser that runs scripts reads it, as text; the
        // reference reads it with scripts off, as markup, whose open elements then run on past the
        // noscript: pages with one are left out as well.
        if (tags.empty() && !hugeNumericReference(text) && !holdsNoscript(text) &&
            qn::reference::Tree(once) != qn::reference::Tree(text))
            fail("the written page reads as another tree", text, once);
    } catch (const qn::Exception &) {
    }
    return 0;
}
