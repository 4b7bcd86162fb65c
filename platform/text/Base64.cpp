#include "platform/text/Base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/Exceptions.h"

namespace qn {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr signed char kSkip = -2;
constexpr signed char kPad = -3;

// Each byte's sextet, or -1 outside the alphabet, kSkip for a blank, kPad for "=".
constexpr auto kSextets = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
    for (const char c : {'\r', '\n', ' ', '\t'})
        t[static_cast<unsigned char>(c)] = kSkip;
    t['='] = kPad;
    return t;
}();

// The sextet of each of a group's four symbols placed where its bits land in the group's three
// bytes, read as a little-endian word; a symbol outside the alphabet sets bits above them all.
constexpr std::uint32_t kBad = 0x01FFFFFF;
struct GroupTables {
    std::array<std::uint32_t, 256> t[4];
};
constexpr GroupTables kGroup = [] {
    GroupTables g{};
    for (auto &t : g.t)
        t.fill(kBad);
    for (std::uint32_t v = 0; v < 64; ++v) {
        const auto c = static_cast<unsigned char>(Alphabet[v]);
        g.t[0][c] = v << 2;
        g.t[1][c] = (v >> 4) | ((v & 0x0F) << 12);
        g.t[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        g.t[3][c] = v << 16;
    }
    return g;
}();

#if defined(__x86_64__) || defined(__i386__)
// Sixteen symbols at a time with SSSE3: each byte is checked against the alphabet by its two
// nibbles, shifted to its sextet, and the sextets are packed into twelve bytes (written as
// sixteen, the last four being room). Stops before the first block holding anything else.
__attribute__((target("ssse3"))) void decodeBlocks(const unsigned char *s, std::size_t n, std::size_t &i,
                                                   unsigned char *out, std::size_t &o) {
    // Per low nibble, the high-nibble classes it is no symbol in; per high nibble, its class.
    const __m128i lutLo =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i lutHi =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Added to a symbol by its high nibble ("/" one below "+") to give its sextet.
    const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8(0x2F);
    const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    while (i + 20 <= n) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
        const __m128i lo = _mm_and_si128(in, nibble);
        const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lutLo, lo), _mm_shuffle_epi8(lutHi, hi));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF)
            return;
        const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), hi));
        const __m128i sextets = _mm_add_epi8(in, roll);
        const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
        const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), _mm_shuffle_epi8(words, pack));
        i += 16;
        o += 12;
    }
}

bool haveSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

// Decodes into `out`, which has room for text.size() / 4 * 3 + 3 bytes; answers the length.
std::size_t decode(std::string_view text, unsigned char *out) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0, o = 0;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    constexpr bool fastGroups = std::endian::native == std::endian::little;
    while (i < n) {
        // Whole groups without blanks or padding, the bulk of any text, whenever a group starts.
        if (bits == 0 && padding == 0 && symbols % 4 == 0) {
            // A group's three bytes written as one word (the fourth byte is room the caller
            // leaves), while a whole further group follows.
#if defined(__x86_64__) || defined(__i386__)
            static const bool ssse3 = haveSsse3();
            if (ssse3)
                decodeBlocks(s, n, i, out, o);
#endif
            if (fastGroups)
                while (i + 8 <= n) {
                    const std::uint32_t x =
                        kGroup.t[0][s[i]] | kGroup.t[1][s[i + 1]] | kGroup.t[2][s[i + 2]] | kGroup.t[3][s[i + 3]];
                    if (x >= kBad)
                        break;
                    std::memcpy(out + o, &x, 4);
                    i += 4;
                    o += 3;
                }
            while (i + 4 <= n) {
                const int a = kSextets[s[i]], b = kSextets[s[i + 1]], c = kSextets[s[i + 2]], d = kSextets[s[i + 3]];
                if ((a | b | c | d) < 0)
                    break;
                const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
                out[o] = static_cast<unsigned char>(v >> 16);
                out[o + 1] = static_cast<unsigned char>(v >> 8);
                out[o + 2] = static_cast<unsigned char>(v);
                i += 4;
                o += 3;
            }
            if (i >= n)
                break;
        }
        // One symbol at a time: blanks, padding and the errors.
        const int v = kSextets[s[i++]];
        if (v == kSkip)
            continue;
        if (v == kPad) {
            ++padding;
            ++symbols;
            continue;
        }
        if (v < 0 || padding > 0)
            throw EConvertError("Invalid Base64 text");
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<unsigned char>((buffer >> bits) & 0xFF);
        }
    }
    if (symbols % 4 != 0 || padding > 2)
        throw EConvertError("Invalid Base64 text");
    return o;
}

} // namespace

std::string Base64Encode(std::string_view bytes, std::size_t lineLength) {
    std::string plain;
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
    std::string out(text.size() / 4 * 3 + 3, '\0');
    out.resize(decode(text, reinterpret_cast<unsigned char *>(out.data())));
    return out;
}

std::vector<std::uint8_t> Base64DecodeBytes(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    out.resize(decode(text, out.data()));
    return out;
}

} // namespace qn
