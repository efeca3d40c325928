#pragma once
// Text helpers shared by every layer: trimming and Unicode letter case. Case mapping and the
// white-space property come from ICU, so every letter is handled, not only ASCII ones.
// All functions are pure and may be called from any thread. Texts are UTF-8; bytes that are no
// valid UTF-8 pass through unchanged.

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

// ASCII-only lower case, for matching our own fixed keywords and machine names (file extensions,
// host names, operating-system names) where other letters never occur or must not match.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Whether `text` has `word` (given in lower case) at `pos`, ignoring ASCII letter case.
bool has_ascii_word_at(std::string_view text, size_t pos, std::string_view lower_word);

}  // namespace lw
