#pragma once
// Text helpers shared by every layer: trimming and Unicode letter case. Case mapping and the
// white-space property come from ICU, so every letter is handled, not only ASCII ones.
// All functions are pure and may be called from any thread. Texts are UTF-8; bytes that are no
// valid UTF-8 pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace lw {

// `value` without leading and trailing white space: the characters with Unicode's White_Space
// property plus the information separators U+001C-U+001F. Returns a view into `value`.
std::string_view trim(std::string_view value);

// Full Unicode upper and lower case ("éxa" -> "ÉXA", "straße" -> "STRASSE"), locale-independent.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Unicode case folding: the form in which two texts that differ only in letter case are equal.
std::string fold_case(std::string_view text);

// Comparisons that ignore letter case for every letter ("RÜCKKEHR" equals "Rückkehr").
bool equals_ignoring_case(std::string_view a, std::string_view b);
// Order of the case-folded texts; the order of "éa", "Éb", "öa", "Öz" is that list's.
bool less_ignoring_case(std::string_view a, std::string_view b);

// Whether `c` is one of the ASCII digits 0-9 (never a byte of a multi-byte character).
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence starting at `pos` (1 for an ASCII byte), or 0 when
// none starts there: no overlong forms, surrogates or code points above U+10FFFF.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return pos + i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (b0 >= 0xE1 && b0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// ASCII-only lower case, for matching our own fixed keywords and machine names (file extensions,
// host names, operating-system names) where other letters never occur or must not match.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Whether `text` has `word` (given in lower case) at `pos`, ignoring ASCII letter case.
bool has_ascii_word_at(std::string_view text, size_t pos, std::string_view lower_word);

}  // namespace lw
