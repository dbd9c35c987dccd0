// Text conversion between the program's UTF-8 and the single-byte Windows-1252 code page in
// which "config.dat" keeps preset names and older language files keep their texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks {

// Every byte is a character: the five bytes that Windows-1252 leaves undefined become the
// C1 control characters of the same number, so any byte string converts and comes back.
std::string cp1252_to_utf8(std::string_view bytes);

// At most maxchars characters of utf8 as Windows-1252 bytes (one byte a character, so never
// a split character). A character the code page lacks, or a byte that is not UTF-8, becomes
// '?'.
std::string utf8_to_cp1252(std::string_view utf8, size_t maxchars = std::string_view::npos);

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The length in bytes of the first maxchars characters of the well-formed UTF-8 text s.
size_t utf8_prefix(std::string_view s, size_t maxchars);

}  // namespace ks
