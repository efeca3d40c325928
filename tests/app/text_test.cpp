/*
 * Checks case mapping, case-insensitive comparison and trimming of UTF-8 text with tables of named
 * rows, so that a failing row is reported by name and the rows after it still run.
 */
#include "app/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lw {
namespace {

TEST(Text, CaseMappingCoversEveryLetter) {
  struct Case {
    const char* name;
    std::string text, upper, lower, folded;
  };
  // A hex escape swallows all hex digits after it, so the letter behind \xFF must lie outside a-f,
  // as z does.
  const Case cases[] = {
      {"ascii", "Abc-1", "ABC-1", "abc-1", "abc-1"},
      {"accents", "éxa Ö", "ÉXA Ö", "éxa ö", "éxa ö"},
      {"sharp s grows", "straße", "STRASSE", "straße", "strasse"},
      {"greek", "Σίσυφος", "ΣΊΣΥΦΟΣ", "σίσυφος", "σίσυφοσ"},
      {"invalid bytes pass through", "a\xFFz", "A\xFFZ", "a\xFFz", "a\xFFz"},
      {"empty", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_upper(c.text), c.upper);
    EXPECT_EQ(to_lower(c.text), c.lower);
    EXPECT_EQ(fold_case(c.text), c.folded);
  }
  EXPECT_TRUE(equals_ignoring_case("RÜCKKEHR", "Rückkehr"));
  EXPECT_FALSE(equals_ignoring_case("Rückkehr", "Ruckkehr"));
  EXPECT_TRUE(less_ignoring_case("Éb", "öa"));
  // The folded first letters are equal, so a before b decides. Compared as raw bytes, É (C3 89)
  // would sort before é (C3 A9).
  EXPECT_TRUE(less_ignoring_case("éa", "Éb"));
  // É is outside ASCII and stays as it is.
  EXPECT_EQ(ascii_lower("ÉXA"), "Éxa");
}

TEST(Text, TrimDropsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"ascii blanks", " \t a b \r\n", "a b"},
      {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"information separators", "\x1Cx\x1F", "x"},
      {"zero width space is no white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"invalid byte kept", "\xFF ", "\xFF"},
      {"only blanks", " \xE2\x80\x83 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.text), c.expected);
  }
}

}  // namespace
}  // namespace lw
