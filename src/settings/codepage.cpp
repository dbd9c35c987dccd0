/*
 * Converts between single-byte Windows-1252 and UTF-8. Toward UTF-8, each byte maps to one code
 * point: bytes 0x80 to 0x9F go through the high table, and every other byte keeps its own value;
 * append_utf8 then encodes that code point. In the other direction, decode_utf8 reads one
 * character at a time and to_cp1252 searches the same table for its byte, giving '?' for anything
 * that does not map or does not decode. is_valid_utf8 and utf8_prefix walk text with the same
 * decoder, so all three functions agree on what a well-formed character is.
 */
#include "settings/codepage.h"

#include <cstdint>

namespace ks {

namespace {

// Unicode of the bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr char32_t high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// Picks 1 to 4 bytes by the size of c. For example, U+00E4 is below 0x800, so it becomes 0xC3
// (0xC0 | 3) followed by 0xA4 (0x80 | 0x24).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at s[i]; returns its length in bytes (0 if it is not well-formed
// UTF-8).
size_t decode_utf8(std::string_view s, size_t i, char32_t& c) {
    // s[i] is read unchecked, so callers must keep i below s.size(). The later bytes are read only
    // after the length check below.
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const uint8_t b0 = b(0);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t n;
    char32_t min;
    // The lead byte fixes the length and its payload bits. min is the smallest code point that
    // needs that length, so the overlong C0 80, which decodes to 0, fails the test below. Lead
    // bytes 0x80 to 0xBF and 0xF8 to 0xFF take the last branch and return 0.
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of s is rejected here.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(k) & 0x3F);
    }
    // For example, ED A0 80 builds 0xD800, a surrogate, and is rejected.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

// ASCII and 0xA0 to 0xFF map to the same byte. Other code points are looked up in high, so the C1
// codes listed there come back as their own byte, and any other unmapped character becomes '?'.
char to_cp1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int k = 0; k < 32; ++k)
        if (high[k] == c) return static_cast<char>(0x80 + k);
    return '?';
}

}  // namespace

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    // One byte per input byte is a lower bound, since each byte yields at least one UTF-8 byte.
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        append_utf8(out, b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string utf8_to_cp1252(std::string_view utf8, size_t maxchars) {
    std::string out;
    for (size_t i = 0; i < utf8.size() && out.size() < maxchars;) {
        char32_t c = 0;
        const size_t n = decode_utf8(utf8, i, c);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out += to_cp1252(c);
            i += n;
        }
    }
    return out;
}

// Stops at the first malformed character; an empty string counts as valid.
bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = decode_utf8(s, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A malformed byte counts as one character, as in utf8_to_cp1252, and the result never exceeds
// s.size(). For example, "äb" with maxchars 1 gives 2, the end of the ä.
size_t utf8_prefix(std::string_view s, size_t maxchars) {
    size_t i = 0;
    for (size_t k = 0; k < maxchars && i < s.size(); ++k) {
        char32_t c = 0;
        const size_t n = decode_utf8(s, i, c);
        i += n == 0 ? 1 : n;
    }
    return i;
}

}  // namespace ks
