// UTF-8 decoding and encoding : an invalid byte decodes as
// U+FFFD with width 1, surrogates and overlong forms are invalid.
//
// Thread safety: pure functions over the caller's bytes; safe to call
// concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::lib::base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes consumed; 0 only at the end of input
};

// Decodes the rune that starts at s[pos].
DecodedRune DecodeRune(std::string_view s, size_t pos = 0);
// Decodes the rune that ends at s[end-1].
DecodedRune DecodeLastRune(std::string_view s, size_t end);
// Appends the UTF-8 form of r (U+FFFD for invalid code points).
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);
bool ValidUTF8(std::string_view s);
// Number of runes, counting each invalid byte as one.
size_t RuneCount(std::string_view s);
// Replaces each invalid byte with U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace quarn::lib::base
