/*
 * Table-driven tests pin down the helpers that turn broker text into stored values: sides,
 * tickers, dates, numbers, import hashes, thinkorswim descriptions and the figures of a fill. A
 * typical test loops over named rows and opens a SCOPED_TRACE for each, so a failed EXPECT names
 * its row and the loop goes on. Bad input has three distinct outcomes that callers must tell
 * apart: a RequestError whose exact message is compared, a false or empty result, or a
 * caller-given default. The tests keep their data in local variables and can run in any order.
 */
#include "app/services/utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::request_error_of;

using lw::RequestError;

// ---------------------------------------------------------------------------------------------
// Sides

TEST(SidesTest, DirectionAndEffectOfEachSide) {
  // adds is true where the side opens or enlarges a position in direction. Its negation is the
  // expected answer of is_reduce_side, so for the matching direction exactly one of the two
  // predicates holds.
  struct Case {
    std::string_view side;
    std::string_view direction;
    std::string_view other_direction;
    bool adds;
  };
  // The direction is that of the position, not of the order: "Sell" belongs to Long because it
  // takes shares out of a long position, and "Buy to Cover" belongs to Short because it closes a
  // short one.
  const Case cases[] = {
      {"Buy", "Long", "Short", true},
      {"Sell", "Long", "Short", false},
      {"Sell Short", "Short", "Long", true},
      {"Buy to Cover", "Short", "Long", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side));
    EXPECT_EQ(lw::direction_for_side(c.side), c.direction);
    EXPECT_EQ(lw::is_add_side(c.direction, c.side), c.adds);
    EXPECT_EQ(lw::is_reduce_side(c.direction, c.side), !c.adds);
    // A side never adds to or reduces a position of the other direction.
    EXPECT_FALSE(lw::is_add_side(c.other_direction, c.side));
    EXPECT_FALSE(lw::is_reduce_side(c.other_direction, c.side));
  }
}

// The literals stand apart from the constants, so a respelled constant fails here even if the code
// that uses the constants still agrees with itself.
TEST(SidesTest, ConstantsSpellTheStoredSides) {
  EXPECT_EQ(lw::kSideBuy, "Buy");
  EXPECT_EQ(lw::kSideSell, "Sell");
  EXPECT_EQ(lw::kSideSellShort, "Sell Short");
  EXPECT_EQ(lw::kSideBuyToCover, "Buy to Cover");
  EXPECT_EQ(lw::kDirectionLong, "Long");
  EXPECT_EQ(lw::kDirectionShort, "Short");
}

// Sides match exactly, with no trimming or case folding: "Buy To Cover" differs from the known
// side by one capital letter, and "Short" is a direction, not a side. For the same unknown text
// direction_for_side throws while the two predicates quietly answer false.
TEST(SidesTest, UnknownSidesFailOrAnswerFalse) {
  for (const char* side : {"buy", "BUY", "Short", "Buy To Cover", " Buy", ""}) {
    SCOPED_TRACE(side);
    // The message repeats the side unchanged, so " Buy" keeps its leading blank and the empty side
    // leaves nothing after the colon and space. The std::string is needed because two character
    // pointers cannot be added.
    EXPECT_EQ(request_error_of([&] { lw::direction_for_side(side); }), std::string("Unsupported side: ") + side);
    EXPECT_FALSE(lw::is_add_side("Long", side));
    EXPECT_FALSE(lw::is_reduce_side("Long", side));
    EXPECT_FALSE(lw::is_add_side("Short", side));
    EXPECT_FALSE(lw::is_reduce_side("Short", side));
  }
  // Here the sides are valid and the direction is not, which shows that the direction is matched
  // just as strictly.
  EXPECT_FALSE(lw::is_add_side("long", "Buy"));
  EXPECT_FALSE(lw::is_reduce_side("", "Sell"));
}

// ---------------------------------------------------------------------------------------------
// Text

TEST(TickerTextTest, NormalizeTicker) {
  struct Case {
    const char* name;
    std::string_view input;
    const char* expected;
  };
  // Some literals are split because a hex escape swallows every hex digit that follows: "\xA0aapl"
  // in one piece would read the two letters a as part of the escape. The last row needs
  // upper-casing by character, as C3 A9 must become C3 89, which ASCII-only upper-casing would
  // leave alone.
  const Case cases[] = {
      {"empty", "", ""},
      {"blank", " \t ", ""},
      {"upper-cased and trimmed", "  abc\t", "ABC"},
      {"points and hyphens kept", "brk.b", "BRK.B"},
      {"line breaks trimmed", "\r\nxyz\r\n", "XYZ"},
      {"no-break space trimmed", "\xC2\xA0" "aapl\xC2\xA0", "AAPL"},
      {"ideographic space trimmed", "\xE3\x80\x80nvda", "NVDA"},
      {"inner blank kept", "a b", "A B"},
      {"every letter upper-cased", "\xC3\xA9xa", "\xC3\x89XA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lw::normalize_ticker(c.input), c.expected);
  }
}

TEST(TickerTextTest, TrimLeavesOtherMultibyteCharactersAlone) {
  // U+FEFF is no white space and U+00E9 shares its lead byte with U+00A0.
  EXPECT_EQ(lw::trim("\xEF\xBB\xBF" "a "), "\xEF\xBB\xBF" "a");
  // Only the outer blanks go. Both bytes of the last letter must stay, since cutting one of them
  // would leave broken UTF-8.
  EXPECT_EQ(lw::trim(" caf\xC3\xA9 "), "caf\xC3\xA9");
  EXPECT_EQ(lw::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not a blank
  // The blanks removed here and the zero-width space kept above share the bytes E2 80 and differ
  // only in the third (83 and AF against 8B), so trim has to judge whole characters.
  EXPECT_EQ(lw::trim("\xE2\x80\x83" "x\xE2\x80\xAF"), "x");      // em space, narrow no-break space
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TEST(ParseDateTimeTest, ReadsBrokerDatesAndTimes) {
  // datetime is the expected full text with seconds filled in, and day is its date part alone. A
  // time of nullopt and a blank time must give the same midnight result.
  struct Case {
    const char* name;
    std::string_view date;
    std::optional<std::string_view> time;
    const char* datetime;
    const char* day;
  };
  // Slashed dates put the month first, and so do dashed ones unless they start with a four-digit
  // year. Two-digit years turn over between 68 (2068) and 69 (1969). A time or offset inside the
  // date text is dropped without shifting the day: 23:30 at -05:00 is already 8 March in UTC, yet
  // the result stays 2024-03-07.
  const Case cases[] = {
      {"two-digit year with seconds", "3/7/24", "9:31:05", "2024-03-07T09:31:05", "2024-03-07"},
      {"12-hour time without seconds", "2024-03-07", "2:05 PM", "2024-03-07T14:05:00", "2024-03-07"},
      {"leading byte-order mark", "\xEF\xBB\xBF" "3/7/24", "9:31:05", "2024-03-07T09:31:05", "2024-03-07"},
      {"byte-order marks anywhere and blanks", " \xEF\xBB\xBF" "3/7/\xEF\xBB\xBF" "24 ", std::nullopt,
       "2024-03-07T00:00:00", "2024-03-07"},
      {"no time is midnight", "1/5/2024", std::nullopt, "2024-01-05T00:00:00", "2024-01-05"},
      {"blank time is midnight", "1/5/2024", "   ", "2024-01-05T00:00:00", "2024-01-05"},
      {"two-digit day and month", "12/31/2023", "23:59:59", "2023-12-31T23:59:59", "2023-12-31"},
      {"one-digit year-month-day", "2024-3-7", "9:5", "2024-03-07T09:05:00", "2024-03-07"},
      {"dashes with two-digit year", "3-7-24", "09:31", "2024-03-07T09:31:00", "2024-03-07"},
      {"dashes with four-digit year", "03-07-2024", "9:31:05", "2024-03-07T09:31:05", "2024-03-07"},
      {"year 68 is 2068", "1/2/68", std::nullopt, "2068-01-02T00:00:00", "2068-01-02"},
      {"year 69 is 1969", "1/2/69", std::nullopt, "1969-01-02T00:00:00", "1969-01-02"},
      {"year 00 is 2000", "2/29/00", std::nullopt, "2000-02-29T00:00:00", "2000-02-29"},
      {"year 99 is 1999", "12/31/99", std::nullopt, "1999-12-31T00:00:00", "1999-12-31"},
      {"ISO date-time keeps only its date", "2024-03-07T15:45:10", "10:00", "2024-03-07T10:00:00", "2024-03-07"},
      {"ISO date-time with blank and offset", "2024-03-07 23:30:00-05:00", std::nullopt, "2024-03-07T00:00:00",
       "2024-03-07"},
      {"ISO basic date", "20240307", std::nullopt, "2024-03-07T00:00:00", "2024-03-07"},
      {"12 AM is midnight", "3/7/24", "12:00:01 AM", "2024-03-07T00:00:01", "2024-03-07"},
      {"12 PM is noon", "3/7/24", "12:30 pm", "2024-03-07T12:30:00", "2024-03-07"},
      {"AM in any case and several blanks", "3/7/24", "9:31:05  aM", "2024-03-07T09:31:05", "2024-03-07"},
      {"tab before PM", "3/7/24", "11:59\tPM", "2024-03-07T23:59:00", "2024-03-07"},
      {"time trimmed", "3/7/24", " 16:00:00 \r\n", "2024-03-07T16:00:00", "2024-03-07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lw::ParsedDateTime parsed = lw::parse_date_time(c.date, c.time);
    EXPECT_EQ(parsed.datetime, c.datetime);
    EXPECT_EQ(parsed.date, c.day);
  }
}

TEST(ParseDateTimeTest, TimeOutsideTheFourFormsFails) {
  struct Case {
    const char* name;
    std::string_view time;
    const char* message;
  };
  // Without a suffix the hour runs from 0 to 23; with AM or PM it runs from 1 to 12, so both
  // "13:05 PM" and "0:05 AM" fail. The suffix needs a blank before it, and seconds take no
  // fraction.
  const Case cases[] = {
      {"hour 25", "25:00", "Unrecognized time value: '25:00'"},
      {"hour 24", "24:00:00", "Unrecognized time value: '24:00:00'"},
      {"minute 60", "9:60", "Unrecognized time value: '9:60'"},
      {"second 60", "9:59:60", "Unrecognized time value: '9:59:60'"},
      {"message shows the trimmed text", "  7  ", "Unrecognized time value: '7'"},
      {"no blank before PM", "2:05PM", "Unrecognized time value: '2:05PM'"},
      {"hour 13 with PM", "13:05 PM", "Unrecognized time value: '13:05 PM'"},
      {"hour 0 with AM", "0:05 AM", "Unrecognized time value: '0:05 AM'"},
      {"three-digit field", "9:031", "Unrecognized time value: '9:031'"},
      {"fraction of a second", "9:31:05.5", "Unrecognized time value: '9:31:05.5'"},
      {"other text after the time", "9:31 ET", "Unrecognized time value: '9:31 ET'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The date is valid in each row, so the error can come only from the time.
    EXPECT_EQ(request_error_of([&] { lw::parse_date_time("3/7/24", c.time); }), c.message);
  }
}

TEST(ParseDateTimeTest, DateOutsideTheFormsFails) {
  // An ISO date-time must be valid as a whole even though its time is thrown away, hence
  // "2024-03-07T25:00" fails. A slashed date with a time attached, such as "6/21/22 15:23:42", is
  // refused too; the time belongs in the second argument. Days are checked against the calendar:
  // 2023-02-29 fails, while 2/29/00 is read because 2000 was a leap year.
  const std::string_view dates[] = {
      "", "2/30/24", "13/1/24", "0/1/24", "3/7/024", "3/7/2024/", "2024/03/07", "07.03.2024",
      "2023-02-29", "Mar 7 2024", "2024-03-07T25:00", "0000-01-01", "3/7", "6/21/22 15:23:42",
  };
  for (std::string_view date : dates) {
    SCOPED_TRACE(std::string(date));
    EXPECT_EQ(request_error_of([&] { lw::parse_date_time(date, "9:30"); }),
              "Unrecognized date value: '" + std::string(date) + "'");
  }
}

// With both arguments bad, the message names the date alone, so a user who corrects it may then
// meet the time error.
TEST(ParseDateTimeTest, DateIsCheckedBeforeTime) {
  EXPECT_EQ(request_error_of([] { lw::parse_date_time("bad", "25:00"); }), "Unrecognized date value: 'bad'");
}

TEST(ParseIsoDateTimeTest, ReadsIsoForms) {
  // has_time separates a bare date from an explicit midnight, which have the same hour, minute and
  // second. offset counts seconds east of UTC and is empty when the text names no zone.
  struct Case {
    const char* name;
    std::string_view text;
    int year, month, day, hour, minute, second;
    bool has_time;
    std::optional<int> offset;
  };
  // The clock fields stay as written and the offset is only reported: "+05:30" gives 5 * 3600 + 30
  // * 60 = 19800 and leaves the hour at 9. Fractions are cut, not rounded, so 05.999999 is second
  // 5.
  const Case cases[] = {
      {"date only", "2024-03-07", 2024, 3, 7, 0, 0, 0, false, std::nullopt},
      {"basic date", "20240307", 2024, 3, 7, 0, 0, 0, false, std::nullopt},
      {"full time", "2024-03-07T09:31:05", 2024, 3, 7, 9, 31, 5, true, std::nullopt},
      {"blank separator", "2024-03-07 09:31:05", 2024, 3, 7, 9, 31, 5, true, std::nullopt},
      {"hours only", "2024-03-07T09", 2024, 3, 7, 9, 0, 0, true, std::nullopt},
      {"hours and minutes", "2024-03-07T09:31", 2024, 3, 7, 9, 31, 0, true, std::nullopt},
      {"basic time", "2024-03-07T093105", 2024, 3, 7, 9, 31, 5, true, std::nullopt},
      {"fraction dropped", "2024-03-07T09:31:05.999999", 2024, 3, 7, 9, 31, 5, true, std::nullopt},
      {"long fraction with comma", "2024-03-07T09:31:05,1234567", 2024, 3, 7, 9, 31, 5, true, std::nullopt},
      {"Z", "2024-03-07T14:31:00Z", 2024, 3, 7, 14, 31, 0, true, 0},
      {"extended offset", "2024-03-07T09:31:00+05:30", 2024, 3, 7, 9, 31, 0, true, 19800},
      {"basic negative offset", "2024-03-07T09:31:00-0700", 2024, 3, 7, 9, 31, 0, true, -25200},
      {"hour offset", "2024-03-07T09:31:00-03", 2024, 3, 7, 9, 31, 0, true, -10800},
      {"offset with seconds", "2024-03-07T09:31:00+00:00:30", 2024, 3, 7, 9, 31, 0, true, 30},
      {"fraction and offset", "2024-03-07T09:31:00.5-05:00", 2024, 3, 7, 9, 31, 0, true, -18000},
      {"leap day", "2024-02-29T00:00", 2024, 2, 29, 0, 0, 0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = lw::parse_iso_datetime(c.text);
    // ASSERT ends the whole test at the first row that does not parse, because reading through an
    // empty optional below would be undefined behaviour.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->year, c.year);
    EXPECT_EQ(parsed->month, c.month);
    EXPECT_EQ(parsed->day, c.day);
    EXPECT_EQ(parsed->hour, c.hour);
    EXPECT_EQ(parsed->minute, c.minute);
    EXPECT_EQ(parsed->second, c.second);
    EXPECT_EQ(parsed->has_time, c.has_time);
    // Two optionals are compared, so the offset 0 that "Z" gives is not equal to a missing offset.
    EXPECT_EQ(parsed->utc_offset_seconds, c.offset);
  }
}

// Malformed text gives an empty optional here, whereas parse_date_time throws a RequestError.
TEST(ParseIsoDateTimeTest, RejectsMalformedText) {
  // These forms are stricter than those of parse_date_time: "2024-3-7" is refused for want of
  // padding, though that function reads it. Separators must be used throughout or not at all
  // ("2024-0307" and "09:3105" mix them), a fraction may follow only seconds, offsets stay below
  // 24 hours, and nothing is trimmed, so a trailing blank fails.
  const std::string_view texts[] = {
      "", "2024-3-7", "2024-03-7", "2024-0307", "2024-02-30", "2023-02-29", "0000-01-01", "2024-13-01",
      "2024-03-07T", "2024-03-07T9:31", "2024-03-07T24:00", "2024-03-07T09:60", "2024-03-07T09:31:60",
      "2024-03-07T09:31:05.", "2024-03-07T09:31.5", "2024-03-07T09:3105", "2024-03-07X09:31",
      "2024-03-07T09:31:00+5", "2024-03-07T09:31:00+05:3", "2024-03-07T09:31:00+24:00",
      "2024-03-07T09:31:00Z+01", "2024-03-07T09:31:00ZZ", "2024-03-07T09:31:00 EST", "2024-03-07 ",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(lw::parse_iso_datetime(text).has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(ParseNumberTest, ReadsMoneyAndQuantityTexts) {
  struct Case {
    const char* name;
    std::optional<std::string_view> input;
    double default_value;
    double expected;
  };
  // A default of 7.0 shows that missing text returns the caller's value and not a fixed zero,
  // while "0" with default 3.0 shows that a real zero is not taken for missing. Dollar signs,
  // commas and quotes are removed before the emptiness check, so text made of nothing else also
  // gives the default. Parentheses negate whatever they enclose: "(-5)" becomes -(-5) = 5.
  const Case cases[] = {
      {"money in parentheses is negative", "($1,234.50)", 0.0, -1234.5},
      {"null gives default", std::nullopt, 7.0, 7.0},
      {"empty gives default", "", 7.0, 7.0},
      {"blank gives default", "  ", 7.0, 7.0},
      {"double dash gives default", "--", 7.0, 7.0},
      {"only removed characters give default", " $\",", 7.0, 7.0},
      {"default is zero", std::nullopt, 0.0, 0.0},
      {"plain", "12.5", 0.0, 12.5},
      {"dollar and thousands", "$1,234,567.89", 0.0, 1234567.89},
      {"quoted", "\"-2,810.00\"", 0.0, -2810.0},
      {"leading plus", "+500", 0.0, 500.0},
      {"minus", "-1000", 0.0, -1000.0},
      {"no leading digit", ".65", 0.0, 0.65},
      {"trailing point", "5.", 0.0, 5.0},
      {"exponent", "1.5e3", 0.0, 1500.0},
      {"signed upper-case exponent", "-2E-2", 0.0, -0.02},
      {"parentheses with blanks", "( 12.50 )", 0.0, -12.5},
      {"parentheses around a sign", "(-5)", 0.0, 5.0},
      {"blank after dollar", "$ 5", 0.0, 5.0},
      {"zero", "0", 3.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(lw::parse_number(c.input, c.default_value), c.expected);
  }
}

// The default argument is left out, and a std::string or a literal is accepted without being
// wrapped in an optional.
TEST(ParseNumberTest, AcceptsStringsDirectly) {
  const std::string text = "$12.25";
  EXPECT_EQ(lw::parse_number(text), 12.25);
  EXPECT_EQ(lw::parse_number("3"), 3.0);
}

// Exponents out of range are no error: overflow gives an infinity with the sign of the text, and
// underflow gives zero. A caller that needs a finite figure must check for it afterwards, as
// check_fill_figures does.
TEST(ParseNumberTest, ExtremeExponentsReadLikeStrtod) {
  EXPECT_EQ(lw::parse_number("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(lw::parse_number("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(lw::parse_number("1e-999"), 0.0);
}

TEST(ParseNumberTest, TextThatIsNoNumberFails) {
  struct Case {
    std::string_view input;
    const char* message;
  };
  // The accepted grammar is narrower than that of strtod, which would also read "inf", "nan" and
  // "0x1A". A single "-" fails although "--" counts as missing, and a blank between digits is not
  // removed. The message shows the trimmed input with its parentheses still in place.
  const Case cases[] = {
      {"abc", "Unrecognized number value: 'abc'"},
      {" n/a ", "Unrecognized number value: 'n/a'"},
      {"-", "Unrecognized number value: '-'"},
      {".", "Unrecognized number value: '.'"},
      {"()", "Unrecognized number value: '()'"},
      {"1.2.3", "Unrecognized number value: '1.2.3'"},
      {"1e", "Unrecognized number value: '1e'"},
      {"12 34", "Unrecognized number value: '12 34'"},
      {"inf", "Unrecognized number value: 'inf'"},
      {"nan", "Unrecognized number value: 'nan'"},
      {"0x1A", "Unrecognized number value: '0x1A'"},
      {"1_000", "Unrecognized number value: '1_000'"},
      {"(12.50", "Unrecognized number value: '(12.50'"},
      {"12%", "Unrecognized number value: '12%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(request_error_of([&] { lw::parse_number(c.input); }), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Import hash

TEST(ImportHashTest, HashesPipeJoinedTexts) {
  // SHA-256 of "a|1|": a null part is the empty text and keeps its separator.
  EXPECT_EQ(lw::make_import_hash({"a", 1, std::monostate{}}),
            "d9fe4942cfbbd6c568f3d32100afe89839ddbe2dcbdbae6c324203ee9b9a76f3");
  // SHA-256 of the empty text.
  EXPECT_EQ(lw::make_import_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ImportHashTest, DoublesUseShortestTextWithPointAndIntegersArePlain) {
  // SHA-256 of "Manual|7|ABC|2024-03-07T09:31:00|Buy|100.0|12.5|0.0|1709818260000000000".
  const std::vector<lw::HashPart> parts = {
      std::string("Manual"), 7, std::string("ABC"), std::string("2024-03-07T09:31:00"),
      std::string("Buy"),    100.0, 12.5, 0.0, std::int64_t{1709818260000000000},
  };
  const std::string expected = "3d35e942f820a58b69d2105b50b86c74838be4b1c1071c0c5f6c4269b2ec9d8a";
  EXPECT_EQ(lw::make_import_hash(parts), expected);
  // The same parts passed as a braced list must give the same digest as the vector, so literals
  // have to arrive as text parts. The last value does not fit in 32 bits, hence the explicit
  // std::int64_t.
  EXPECT_EQ(lw::make_import_hash({"Manual", 7, "ABC", "2024-03-07T09:31:00", "Buy", 100.0, 12.5, 0.0,
                                  std::int64_t{1709818260000000000}}),
            expected);
  // An integer and the same value as a double are different parts.
  EXPECT_NE(lw::make_import_hash({100}), lw::make_import_hash({100.0}));
}

// Negative zero keeps its sign, so it hashes differently from 0.0, and the exponent is written
// with two digits. Both matter to anything that must reproduce the digest.
TEST(ImportHashTest, TextIsHashedAsUtf8BytesAndSpecialDoublesAsWritten) {
  // SHA-256 of "café|-0.0|1e-05".
  EXPECT_EQ(lw::make_import_hash({"caf\xC3\xA9", -0.0, 1e-05}),
            "32ea79a07d2a4427c06018ddb01619782b9d97b453b7a8de3c3d3ca55a59edb4");
}

// hash_part keeps the type of the value it unwraps and turns an empty optional into
// std::monostate. The three parts below thus join to "a|1|", the same text as the explicit list.
TEST(ImportHashTest, OptionalValuesBecomeNullParts) {
  const std::optional<double> no_price;
  const std::optional<int> account = 1;
  const std::optional<std::string> text = "a";
  EXPECT_EQ(lw::make_import_hash({lw::hash_part(text), lw::hash_part(account), lw::hash_part(no_price)}),
            lw::make_import_hash({"a", 1, std::monostate{}}));
  // The double must stay a double when unwrapped; as an integer it would be hashed as "100"
  // instead of "100.0".
  EXPECT_EQ(lw::make_import_hash({lw::hash_part(std::optional<double>(100.0))}), lw::make_import_hash({100.0}));
}

// ---------------------------------------------------------------------------------------------
// thinkorswim descriptions

TEST(ParseTosDescriptionTest, ReadsStockFills) {
  struct Case {
    const char* name;
    std::string_view description;
    const char* side;
    double shares;
    const char* ticker;
    double price;
  };
  // The side comes from the word and the sign of the quantity is dropped: "SOLD -1,200" gives Sell
  // with 1200 shares, and an unsigned quantity works as well. The ticker is upper-cased, and text
  // after the price is ignored once a blank ends the price.
  const Case cases[] = {
      {"buy with exchange after the price", "BOT +100 ABC @45.10 NYSE", "Buy", 100, "ABC", 45.1},
      {"sell with thousands", "SOLD -1,200 XYZ @12.345", "Sell", 1200, "XYZ", 12.345},
      {"lower case and blanks", "  sold   -5 brk.b   @  1,234.50  ", "Sell", 5, "BRK.B", 1234.5},
      {"fractional shares", "BOT +0.049 SPYD @35.71429", "Buy", 0.049, "SPYD", 35.71429},
      {"price without leading digit", "BOT +2 XYZ @.65", "Buy", 2, "XYZ", 0.65},
      {"unsigned quantity", "BOT 300 AB-C @1", "Buy", 300, "AB-C", 1},
      {"symbol with digits", "Sold -10 X2 @3.5", "Sell", 10, "X2", 3.5},
      {"tab blanks", "BOT\t+10\tABC\t@\t2", "Buy", 10, "ABC", 2},
      {"order text after the price", "SOLD -500 NVDA @166.39 MARK", "Sell", 500, "NVDA", 166.39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = lw::parse_tos_description(c.description);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->side, c.side);
    EXPECT_DOUBLE_EQ(parsed->shares, c.shares);
    EXPECT_EQ(parsed->ticker, c.ticker);
    EXPECT_DOUBLE_EQ(parsed->price, c.price);
  }
}

TEST(ParseTosDescriptionTest, OtherDescriptionsGiveNull) {
  // The price sign must come right after a single symbol, which keeps option fills out: "ABC 100
  // (Weeklys)" has more text before the @. A symbol starts with a letter, so "1ABC" and "/ES" fail
  // where "X2" passes. A quantity needs digits on both sides of its point, unlike a price, for
  // which ".65" is enough.
  const std::string_view descriptions[] = {
      "BOT +1 ABC 100 (Weeklys) 19 JAN 24 50 CALL @2.10",
      "SOLD -2 NUGT 100 21 JUL 17 41 CALL @.65",
      "tIP BOT +1 /NQM22:XCME 1/20 APR 22 (Wednesday) (Wk5) /Q4CJ22:XCME 13450 CALL @140.50",
      "Ordinary Dividend~SPYD",
      "Cash balance at the start of business day 26.04 CST",
      "",
      "BOUGHT +100 ABC @1",
      "BOT+100 ABC @1",
      "BOT +100 ABC@1",
      "BOT +100 ABC @",
      "BOT +100 ABC @ X",
      "BOT +100 1ABC @1",
      "BOT +1. ABC @1",
      "BOT +.5 ABC @1",
      "BOT ++1 ABC @1",
      "BOT +100 /ES @1",
      "BOT +100",
  };
  for (std::string_view d : descriptions) {
    SCOPED_TRACE(std::string(d));
    EXPECT_FALSE(lw::parse_tos_description(d).has_value());
  }
}

// "1.2.3" is close enough to a price for the description to count as a stock fill, and the
// conversion then throws. "@ X" in contrast gives an empty result, so callers have to deal with
// both outcomes.
TEST(ParseTosDescriptionTest, MatchedPriceThatIsNoNumberFails) {
  EXPECT_EQ(request_error_of([] { lw::parse_tos_description("BOT +1 ABC @1.2.3"); }),
            "Unrecognized number value: '1.2.3'");
}

}  // namespace

TEST(FillFigures, ImpossibleSharesPricesAndFeesAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double shares, price, fees;
    const char* error;  // nullptr: accepted
  };
  // Each refused row breaks a single figure, so the order of the checks is not fixed here. NaN
  // needs rows of its own because it compares false with everything, and a test such as shares <=
  // 0 would let it through. A price of zero is allowed, and fees may be negative as long as they
  // are finite.
  const Case cases[] = {
      {"zero shares", 0, 10, 0, "Shares must be a finite number greater than 0."},
      {"negative shares", -5, 10, 0, "Shares must be a finite number greater than 0."},
      {"infinite shares", inf, 10, 0, "Shares must be a finite number greater than 0."},
      {"NaN shares", nan, 10, 0, "Shares must be a finite number greater than 0."},
      {"negative price", 5, -0.01, 0, "Price must be a finite number of at least 0."},
      {"infinite price", 5, inf, 0, "Price must be a finite number of at least 0."},
      {"NaN price", 5, nan, 0, "Price must be a finite number of at least 0."},
      {"infinite fees", 5, 10, -inf, "Fees must be a finite number."},
      {"NaN fees", 5, 10, nan, "Fees must be a finite number."},
      {"a fill", 5, 10, 1.5, nullptr},
      {"free fill with a rebate", 0.5, 0, -0.25, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null error marks a row that must pass without an exception; it has no message to compare,
    // so the loop moves on.
    if (!c.error) {
      EXPECT_NO_THROW(lw::check_fill_figures(c.shares, c.price, c.fees));
      continue;
    }
    try {
      lw::check_fill_figures(c.shares, c.price, c.fees);
      // Reaching this line means that no exception came. ADD_FAILURE records that without leaving
      // the loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const lw::RequestError& e) {
      // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
      // addresses.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}
