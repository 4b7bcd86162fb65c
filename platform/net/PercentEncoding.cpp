/*
 * Escapes a value for a URL query one byte at a time, so a character of several bytes becomes
 * several escapes.
 */
#include "platform/net/PercentEncoding.h"

namespace qn {

std::string PercentEncode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(value.size());
    for (const char c : value) {
        // Unsigned, because a negative char would give a negative index into hex below: byte 0xE9
        // becomes "%E9".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            result += c;
        } else {
            result += '%';
            result += hex[b >> 4];
            result += hex[b & 0x0F];
        }
    }
    return result;
}

} // namespace qn
