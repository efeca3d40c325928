/*
 * Trims white space and maps letter case through ICU, with a separate ASCII-only path for fixed
 * keywords. Trimming narrows a view from both ends without copying. The Unicode case functions
 * share one mapping routine, and the comparisons fold both texts before comparing their bytes.
 */
#include "app/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <stdexcept>

namespace lw {

namespace {

bool is_trimmed_space(UChar32 c) {
  // Negative: an ill-formed byte sequence, which is never white space.
  return c >= 0 && ((c >= 0x1C && c <= 0x1F) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

enum class CaseOp { kUpper, kLower, kFold };

std::string map_case(std::string_view text, CaseOp op) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  // ICU calls return at once when handed a failed status, so it must start as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") keeps the mapping the same on every machine.
  switch (op) {
    case CaseOp::kUpper:
      icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
      break;
    case CaseOp::kLower:
      icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
      break;
    case CaseOp::kFold:
      icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, source, sink, nullptr, status);
      break;
  }
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case mapping failed: ") + u_errorName(status));
  return out;
}

}  // namespace

std::string_view trim(std::string_view value) {
  const auto* s = reinterpret_cast<const uint8_t*>(value.data());
  const auto length = static_cast<int32_t>(value.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    // U8_NEXT moves `next` past one whole character; `start` follows only once that character
    // proves to be white space.
    U8_NEXT(s, next, length, c);
    if (!is_trimmed_space(c)) break;
    start = next;
  }
  // The backward scan stops at `start`, so an all-blank text gives an empty view. For " a " the
  // result is bytes 1 to 2.
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, start, previous, c);
    if (!is_trimmed_space(c)) break;
    end = previous;
  }
  return value.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string to_upper(std::string_view text) { return map_case(text, CaseOp::kUpper); }

std::string to_lower(std::string_view text) { return map_case(text, CaseOp::kLower); }

std::string fold_case(std::string_view text) { return map_case(text, CaseOp::kFold); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Identical bytes fold identically, so this skips two mappings.
  if (a == b) return true;
  return fold_case(a) == fold_case(b);
}

bool less_ignoring_case(std::string_view a, std::string_view b) { return fold_case(a) < fold_case(b); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool has_ascii_word_at(std::string_view text, size_t pos, std::string_view lower_word) {
  // Testing `pos` first keeps the unsigned subtraction from wrapping round; a text too short for
  // the word gives false.
  if (pos > text.size() || text.size() - pos < lower_word.size()) return false;
  for (size_t i = 0; i < lower_word.size(); ++i) {
    if (ascii_lower(text[pos + i]) != lower_word[i]) return false;
  }
  return true;
}

}  // namespace lw
