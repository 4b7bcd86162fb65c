/*
 * Converts bytes to Base64 text, optionally broken into lines, and back again. Both directions
 * rest on one symbol order: Alphabet turns a 6-bit value into its character and sextet does the
 * reverse, so the two must change together.
 */
#include "platform/Base64.h"

#include "platform/Exceptions.h"

namespace qn {

namespace {

const char *const Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64Encode(std::string_view bytes, std::size_t lineLength) {
    std::string plain;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    plain.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        const auto b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0u;
        plain += Alphabet[b0 >> 2];
        plain += Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        plain += i + 1 < bytes.size() ? Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        plain += i + 2 < bytes.size() ? Alphabet[b2 & 0x3F] : '=';
    }
    if (lineLength == 0 || plain.size() <= lineLength)
        return plain;
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += lineLength) {
        if (i > 0)
            out += "\r\n";
        out.append(plain, i, lineLength);
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int v = sextet(c);
        // Nothing but blanks and further padding may follow an "=", so "TQ==TQ==" throws.
        if (v < 0 || padding > 0)
            throw EConvertError("Invalid Base64 text");
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        ++symbols;
        // "TQ" brings 12 bits: the top 8 go out as "M" and 4 stay behind. Bits already written
        // remain in the buffer, hence the mask.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Padding counts as symbols, so "TQ" without its "==" is refused.
    if (symbols % 4 != 0 || padding > 2)
        throw EConvertError("Invalid Base64 text");
    return out;
}

} // namespace qn
