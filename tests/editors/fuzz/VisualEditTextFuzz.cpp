// Any page text sent to the visual editor's web view and handed back unchanged comes back byte
// for byte; any text a browser may report is taken without a fault.
#include "editors/VisualEditText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    qn::TVisualEditText text;
    const std::string document = text.ToBrowser(input);
    const std::string &body = text.SentContent();
    if (document.size() < body.size() + 14 ||
        document.compare(document.size() - body.size() - 14, body.size(), body) != 0)
        std::abort();
    if (text.FromBrowser(body) != input)
        std::abort();
    // The content edited by text the browser never writes: no fault.
    text.FromBrowser("<b>" + body + "</p><qn-tag data-qn=\"" + body.substr(0, 12) + "\">");
    // The same bytes as a browser's report: no fault, and the text around the body stays.
    const std::string around = text.Head();
    text.SetBaseline(input);
    const std::string back = text.FromBrowser(input + body);
    if (back.compare(0, around.size(), around) != 0)
        std::abort();
    return 0;
}
