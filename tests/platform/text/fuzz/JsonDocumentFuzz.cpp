// Any bytes given to the JSON parser end in a document or in a parse error: never a crash, a
// hang or unbounded memory. A document that parses reads back as itself from the text of each
// writer, so that nothing the program writes is refused when it reads it again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::optional<qn::JsonValue> doc;
    try {
        doc = qn::ParseJson(text);
    } catch (const qn::EJsonParseError &) {
        return 0;
    }
    for (const std::string &written : {doc->toCompact(), doc->toAsciiCompact(), doc->toPretty()}) {
        const std::optional<qn::JsonValue> back = qn::TryParseJson(written);
        if (!back || !(*back == *doc))
            __builtin_trap();
    }
    // The input's first line as a path: path look-ups take text from settings and peers.
    (void)doc->findPath(text.substr(0, text.find('\n')));
    return 0;
}
