/*
 * Checks how the lw::numfmt functions turn doubles into text and round them. Most tests walk a
 * table of inputs and compare the result with a literal, and a trace names the row that failed.
 * The same awkward inputs, such as 2.675, 1e-05 and negative zero, return in several tables, so
 * the formats can be compared value by value. The rounding tests work on doubles instead of text
 * and treat the sign of zero separately.
 */
#include "app/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// One row of a text table: name feeds SCOPED_TRACE, and expected is the full output, so a stray
// digit or sign fails the row.
struct TextCase {
  const char* name;
  double value;
  const char* expected;
};

// Fixed notation runs from 0.0001 up to just below 1e16, and outside that range an exponent
// appears. Integral values in fixed form gain ".0", so 100000.0 gives "100000.0", while 1e+16
// needs no point because the exponent marks it.
TEST(NumberFormatTest, ShortestRoundTripAlwaysHasPointOrExponent) {
  const TextCase cases[] = {
      {"zero", 0.0, "0.0"},
      {"negative zero", -0.0, "-0.0"},
      {"integral value below 1e16 stays fixed", 100000.0, "100000.0"},
      {"smallest fixed exponent", 0.0001, "0.0001"},
      {"below 1e-4 switches to exponent", 1e-05, "1e-05"},
      {"1e16 switches to exponent", 1e+16, "1e+16"},
      {"just below 1e16 keeps its fraction", 1000000000000000.5, "1000000000000000.5"},
      {"binary value of 2.675 prints as typed", 2.675, "2.675"},
      {"fraction", 123456.7, "123456.7"},
      {"seven digit integer", 1234567.0, "1234567.0"},
      {"half", 12.5, "12.5"},
      {"negative", -1234.5, "-1234.5"},
      {"sum with binary error keeps all digits", 0.1 + 0.2, "0.30000000000000004"},
      {"mantissa digits in exponent form", 1.5e20, "1.5e+20"},
      {"three-digit exponent", 1e100, "1e+100"},
      {"smallest denormal", 5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lw::numfmt::shortest(c.value), c.expected);
  }
}

TEST(NumberFormatTest, AppendShortestAppendsToExistingText) {
  std::string out = "price=";
  lw::numfmt::append_shortest(out, 100.0);
  out += '|';
  lw::numfmt::append_shortest(out, 1e-05);
  EXPECT_EQ(out, "price=100.0|1e-05");
}

TEST(NumberFormatTest, GeneralUsesSixSignificantDigits) {
  const TextCase cases[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"integral value drops the point", 100000.0, "100000"},
      {"small fixed", 0.0001, "0.0001"},
      {"small exponent", 1e-05, "1e-05"},
      {"large exponent", 1e+16, "1e+16"},
      {"three decimals kept", 2.675, "2.675"},
      {"rounded to six digits", 123456.7, "123457"},
      {"seven digits go to exponent form", 1234567.0, "1.23457e+06"},
      {"price", 10.25, "10.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lw::numfmt::general(c.value), c.expected);
  }
}

// The double nearest to 2.675 lies slightly below it, so two decimals give "2.67" and not "2.68".
// Large values stay in fixed form here.
TEST(NumberFormatTest, TwoDecimalsRoundsTheBinaryValue) {
  const TextCase cases[] = {
      {"zero", 0.0, "0.00"},
      {"negative zero", -0.0, "-0.00"},
      {"integral", 100000.0, "100000.00"},
      {"small rounds to zero", 0.0001, "0.00"},
      {"smaller rounds to zero", 1e-05, "0.00"},
      {"large stays fixed", 1e+16, "10000000000000000.00"},
      {"2.675 is stored below the tie", 2.675, "2.67"},
      {"one decimal padded", 123456.7, "123456.70"},
      {"integer padded", 1234567.0, "1234567.00"},
      {"tiny negative keeps its sign", -0.001, "-0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lw::numfmt::two_decimals(c.value), c.expected);
  }
}

// A true tie needs a value binary can hold exactly. 0.125 lies midway between 0.12 and 0.13 and
// goes to the even 2, while 0.375 goes up to the even 8.
TEST(NumberFormatTest, RoundHalfEvenOnTheExactBinaryValue) {
  struct Case {
    const char* name;
    double value;
    int decimals;
    double expected;
  };
  const Case cases[] = {
      {"zero", 0.0, 2, 0.0},
      {"large value unchanged", 1e+16, 2, 1e+16},
      {"integral unchanged", 100000.0, 2, 100000.0},
      {"small value to zero", 0.0001, 2, 0.0},
      {"smaller value to zero", 1e-05, 4, 0.0},
      {"2.675 is below the tie", 2.675, 2, 2.67},
      {"negative mirror", -2.675, 2, -2.67},
      {"exact tie goes to even digit", 0.125, 2, 0.12},
      {"exact tie goes up to even digit", 0.375, 2, 0.38},
      {"1.005 is below the tie", 1.005, 2, 1.0},
      {"tie at zero decimals goes to even", 2.5, 0, 2.0},
      {"one decimal", 123456.7, 0, 123457.0},
      {"seven digits", 1234567.0, 1, 1234567.0},
      {"three decimals", 123456.789, 2, 123456.79},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison is intended: the result has to be the same double that the expected literal
    // denotes.
    EXPECT_EQ(lw::numfmt::round_half_even(c.value, c.decimals), c.expected);
  }
}

TEST(NumberFormatTest, RoundHalfEvenKeepsSignOfNegativeZeroResults) {
  const double rounded = lw::numfmt::round_half_even(-0.001, 2);
  EXPECT_EQ(rounded, 0.0);
  // 0.0 and -0.0 compare equal, so the check above can't see the sign and signbit has to.
  EXPECT_TRUE(std::signbit(rounded));
  EXPECT_TRUE(std::signbit(lw::numfmt::round_half_even(-0.0, 2)));
}

TEST(NumberFormatTest, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(lw::numfmt::shortest(inf), "Infinity");
  EXPECT_EQ(lw::numfmt::shortest(-inf), "-Infinity");
  EXPECT_EQ(lw::numfmt::shortest(std::nan("")), "NaN");
  // NaN is unequal to itself, so EXPECT_EQ could not be used here.
  EXPECT_TRUE(std::isnan(lw::numfmt::round_half_even(std::nan(""), 2)));
  EXPECT_EQ(lw::numfmt::round_half_even(inf, 2), inf);
}

}  // namespace
