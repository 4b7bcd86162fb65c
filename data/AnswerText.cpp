/*
 * Returns a response's body as UTF-8, converting only when the Content-Type names another charset,
 * and hands back the raw bytes when the conversion fails.
 */
#include "data/AnswerText.h"

#include <glib.h>

#include "platform/text/Text.h"

namespace qn {

std::string AnswerText(const THTTPResponse &response) {
    const std::string type = response.HeaderValue("Content-Type");
    const std::size_t at = AsciiLower(type).find("charset=");
    if (at == std::string::npos)
        return response.Content;
    // For "text/html; charset=ISO-8859-1; x", `at` is 11 and the semicolon is at 29, giving 10
    // characters. Without a later semicolon the length is huge and `substr` stops at the end.
    std::string charset = Trim(type.substr(at + 8, type.find(';', at) - at - 8));
    if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\''))
        charset = charset.substr(1, charset.size() - 2);
    if (charset.empty() || SameText(charset, "utf-8") || SameText(charset, "utf8"))
        return response.Content;
    gsize written = 0;
    gchar *converted = g_convert(response.Content.data(), static_cast<gssize>(response.Content.size()), "UTF-8",
                                 charset.c_str(), nullptr, &written, nullptr);
    if (!converted)
        return response.Content;
    // The explicit length keeps zero bytes inside the converted text.
    std::string text(converted, written);
    g_free(converted);
    return text;
}

} // namespace qn
