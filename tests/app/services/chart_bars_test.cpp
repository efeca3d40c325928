/*
 * Checks the path of price bars from CSV text to stored rows and back. The first tests cover the
 * pure steps: normalizing an interval name, reading date-time, number and header cells, and
 * turning a file into bars plus row warnings with read_bar_csv. The ChartBarsStore tests then
 * write bars through upsert_bars, which needs an open transaction, read them with get_bars, and
 * run both halves together through import_chart_bars_csv. A bad row costs a warning and that row
 * alone, whereas a bad file, ticker or interval fails the whole call.
 */
#include "app/services/chart_bars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/services/utils.hpp"
#include "support/journal.hpp"

namespace {

using lw::chart_bars::BarRecord;
using lw::chart_bars::ChartBar;
using lw::testing::request_error_of;

// Begins with the quote that closes the refused value, so a test puts "Unsupported interval '" and
// the value in front. The names are in text order, which is why 15m precedes 1h and 5m comes after
// 30m.
const std::string kUnsupportedTail = "'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.";

// ---------------------------------------------------------------------------------------------
// Intervals

TEST(ChartBarsInterval, AliasesAndNamesNormalize) {
  // Surrounding white space and letter case are ignored before the alias lookup, so " 60M " is
  // read as 60m and becomes 1h. The canonical names map to themselves, so normalizing twice is
  // harmless.
  struct Case {
    std::string input;
    std::string interval;
  };
  const Case cases[] = {
      {"1", "1m"},     {"2", "2m"},       {"5", "5m"},      {"15", "15m"},  {"30", "30m"},
      {"60", "1h"},    {" 60M ", "1h"},   {"1hr", "1h"},    {"1HOUR", "1h"}, {"1H", "1h"},
      {"D", "daily"},  {"1d", "daily"},   {"Day", "daily"}, {"daily", "daily"},
      {"1m", "1m"},    {"\t2M\n", "2m"},  {"5m", "5m"},     {"15m", "15m"}, {"30m", "30m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lw::chart_bars::normalize_interval(c.input), c.interval);
  }
}

// The message repeats the input before trimming and lower-casing, so " 4H " appears with its
// spaces and capital. "120" shows that a plain number of minutes is not enough: it must be a known
// alias.
TEST(ChartBarsInterval, OthersFailQuotingTheValueAsReceived) {
  for (const std::string input : {"4h", " 4H ", "", "1w", "daily2", "120", "m"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(request_error_of([&] { lw::chart_bars::normalize_interval(input); }),
              "Unsupported interval '" + input + kUnsupportedTail);
  }
}

TEST(ChartBarsInterval, MinutesAndMultiDayViews) {
  EXPECT_EQ(lw::chart_bars::interval_minutes("1m"), 1);
  EXPECT_EQ(lw::chart_bars::interval_minutes("1h"), 60);
  EXPECT_EQ(lw::chart_bars::interval_minutes("daily"), std::nullopt);
  EXPECT_EQ(lw::chart_bars::multiday_view_sessions("15m"), 5);
  EXPECT_EQ(lw::chart_bars::multiday_view_sessions("30m"), 10);
  EXPECT_EQ(lw::chart_bars::multiday_view_sessions("2m"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// CSV cells

TEST(ChartBarsCsvCells, DateTimesInEveryForm) {
  // Results share one fixed-width form, YYYY-MM-DDTHH:MM:SS, which lets stored times be compared
  // and sorted as text. Slashed dates put the month first, so 1/5/2024 is 5 January and 13/05/2024
  // fails. Two-digit years turn over between 68 and 69: 68 gives 2068 and 69 gives 1969.
  struct Case {
    std::string text;
    std::string expected;  // "" when the text must fail
  };
  const Case cases[] = {
      // Failures first.
      {"yesterday", ""},
      {"2024-02-30 09:30", ""},  // no such day
      {"13/05/2024", ""},        // no month 13
      {"2024-01-05 24:00", ""},
      {"05.01.2024", ""},
      {"", ""},
      // The listed patterns.
      {"2024-01-05 09:30:15", "2024-01-05T09:30:15"},
      {"2024-01-05 09:30", "2024-01-05T09:30:00"},
      {"2024-1-5 9:30", "2024-01-05T09:30:00"},
      {"2024-01-05T14:30:00", "2024-01-05T14:30:00"},
      {"2024-01-05T14:30", "2024-01-05T14:30:00"},
      {"1/5/2024 9:30:01", "2024-01-05T09:30:01"},
      {"01/05/2024 16:00", "2024-01-05T16:00:00"},
      {"1/5/24 9:30:05", "2024-01-05T09:30:05"},
      {"1/5/24 9:30", "2024-01-05T09:30:00"},
      {"2024/01/05 09:30:00", "2024-01-05T09:30:00"},
      {"2024/1/5 9:30", "2024-01-05T09:30:00"},
      {"2024-01-05", "2024-01-05T00:00:00"},
      {"1/5/2024", "2024-01-05T00:00:00"},
      {"12/31/99", "1999-12-31T00:00:00"},
      {"1/1/69", "1969-01-01T00:00:00"},
      {"1/1/68", "2068-01-01T00:00:00"},
      {"1/1/00", "2000-01-01T00:00:00"},
      // Zones: every Z goes, a written offset is dropped without converting.
      {"2024-01-05T14:30:00Z", "2024-01-05T14:30:00"},
      {"2024-01-05T14:30:00-05:00", "2024-01-05T14:30:00"},
      {"2024-01-05 14:30:00+09:30", "2024-01-05T14:30:00"},
      // ISO 8601 beyond the patterns: fractions are cut, a compact offset dropped.
      {"2024-01-05T14:30:00.987654", "2024-01-05T14:30:00"},
      {"2024-01-05T14:30:00.5+0100", "2024-01-05T14:30:00"},
      {"20240105T143000", "2024-01-05T14:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.expected.empty()) {
      const std::string message = request_error_of([&] { lw::chart_bars::parse_bar_datetime(c.text); });
      // A match at position 0 means the message starts with this prefix; the text after it depends
      // on the input and is left open here.
      EXPECT_EQ(message.rfind("Could not parse datetime from row: ", 0), 0u) << message;
    } else {
      EXPECT_EQ(lw::chart_bars::parse_bar_datetime(c.text), c.expected);
    }
  }
}

// Parentheses mean a negative amount, and dollar signs, thousands commas and spaces after the sign
// are removed: "(1,234.50)" becomes -1234.5.
TEST(ChartBarsCsvCells, Numbers) {
  struct Case {
    std::string cell;
    double expected;
  };
  const Case cases[] = {
      {"(1,234.50)", -1234.5}, {"$12.00", 12.0}, {"1,000", 1000.0}, {"$ 7.25", 7.25},
      {"-3", -3.0},            {"1e3", 1000.0},  {".5", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(lw::chart_bars::parse_bar_number(c.cell), c.expected);
  }
  // The parser lets these two through as NaN and infinity; read_bar_csv turns such values down
  // later with its "finite number" warning. The written word "nan", in contrast, is refused here
  // as text.
  EXPECT_TRUE(std::isnan(lw::chart_bars::parse_bar_number("$")));
  EXPECT_TRUE(std::isinf(lw::chart_bars::parse_bar_number("1e999")));
  EXPECT_EQ(request_error_of([] { lw::chart_bars::parse_bar_number("abc"); }), "Unrecognized number value: 'abc'");
  EXPECT_EQ(request_error_of([] { lw::chart_bars::parse_bar_number("nan"); }), "Unrecognized number value: 'nan'");
}

// Case, spaces, underscores and full stops are dropped, so different spellings of a column name
// meet in one lookup key.
TEST(ChartBarsCsvCells, HeaderNames) {
  EXPECT_EQ(lw::chart_bars::norm_header(" Bar Time "), "bartime");
  EXPECT_EQ(lw::chart_bars::norm_header("bar_time"), "bartime");
  EXPECT_EQ(lw::chart_bars::norm_header("BARTIME"), "bartime");
  EXPECT_EQ(lw::chart_bars::norm_header("Vol."), "vol");
}

// ---------------------------------------------------------------------------------------------
// CSV files

// A bar as "datetime open/high/low/close volume" ("-" for no volume).
std::string describe(const BarRecord& b) {
  // %g leaves out trailing zeros, so 1000.0 prints as "1000" and 10.5 as "10.5", which keeps the
  // expected texts short. It rounds to six significant digits, enough for the values used here.
  auto num = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  // A missing volume prints as "-" and a volume of zero as "0", because the two must stay apart.
  return b.bar_datetime + " " + num(b.open) + "/" + num(b.high) + "/" + num(b.low) + "/" + num(b.close) + " " +
         (b.volume ? num(*b.volume) : "-");
}

// Warnings number the records with the header as row 1, so the first data record is row 2. Blank
// lines are skipped without a number: in the blank-lines case the record of 8 January is row 3
// although it stands on the fifth line.
TEST(ChartBarsCsvFile, ColumnsAndRows) {
  struct Case {
    std::string name;
    std::string csv;
    std::vector<std::string> bars;
    std::vector<std::string> warnings;
  };
  // In the case of alike headers, "Close" and "close" share one key and the later column holds it.
  // Row 2 therefore takes 2; in row 3 that cell is blank, so the value comes from "c", 3, and not
  // from the first column's 1. Zero is an accepted price and volume, while a negative or
  // non-finite figure drops the row. The byte-order mark is a separate literal because a hex
  // escape would otherwise swallow the D and a of "Date" as further digits.
  const Case cases[] = {
      {"date and time-of-day columns",
       "Date,Time,Open,High,Low,Close,Volume\n2024-01-05,09:30,10,11,9,10.5,1000\n",
       {"2024-01-05T09:30:00 10/11/9/10.5 1000"},
       {}},
      {"date with a bar-time column",
       "Day,Bar Time,O,H,L,C\n1/5/2024,9:32,10,11,9,10.5\n",
       {"2024-01-05T09:32:00 10/11/9/10.5 -"},
       {}},
      {"a time column holding a full date-time needs no date",
       "Time,Date,Open,High,Low,Last\n2024-01-05 10:00,2024-01-06,1,2,0.5,1.5\n",
       {"2024-01-05T10:00:00 1/2/0.5/1.5 -"},
       {}},
      {"an offset is dropped, not applied",
       "Datetime,Open,High,Low,Close\n2024-01-05T14:30:00-05:00,1,2,1,2\n",
       {"2024-01-05T14:30:00 1/2/1/2 -"},
       {}},
      {"a date alone is midnight; money cells and short names",
       "date,o,h,l,c,vol\n2024-01-05,\"$1,000.00\",$1010,$990,\"1,005\",\"2,500\"\n",
       {"2024-01-05T00:00:00 1000/1010/990/1005 2500"},
       {}},
      {"the later of two alike headers wins; blank cells fall through",
       "timestamp,Close,close,c,open,high,low\n2024-01-05 09:30,1,2,,5,6,4\n2024-01-05 09:31,1,,3,5,6,4\n",
       {"2024-01-05T09:30:00 5/6/4/2 -", "2024-01-05T09:31:00 5/6/4/3 -"},
       {}},
      {"a missing close is row 3's warning; the other rows stay",
       "Date,Time,Open,High,Low,Close\n2024-01-05,09:30,1,2,1,2\n2024-01-05,09:31,1,2,1,\n"
       "2024-01-05,09:32,1,2,1,2\n",
       {"2024-01-05T09:30:00 1/2/1/2 -", "2024-01-05T09:32:00 1/2/1/2 -"},
       {"Row 3: Missing close column."}},
      {"blank lines get no number; a short record lacks its cells",
       "Date,Open,High,Low,Close\n\n2024-01-05,1,2,1,2\n\n2024-01-08\n2024-01-09,1,2,1,2\n",
       {"2024-01-05T00:00:00 1/2/1/2 -", "2024-01-09T00:00:00 1/2/1/2 -"},
       {"Row 3: Missing open column."}},
      {"unreadable date-times and numbers",
       "Datetime,Date,Open,High,Low,Close\n,,1,2,1,2\nsoon,,1,2,1,2\n2024-01-05,,x,2,1,2\n",
       {},
       {"Row 2: Missing datetime/timestamp column or date + time columns.",
        "Row 3: Could not parse datetime from row: 'soon' is not a date-time in a known form",
        "Row 4: Unrecognized number value: 'x'"}},
      {"impossible figures are refused",
       "Date,Open,High,Low,Close,Volume\n"
       "2024-01-01,\"(1,234.50)\",2,1,2,\n"
       "2024-01-02,1,1e999,1,2,\n"
       "2024-01-03,1,2,--,2,\n"
       "2024-01-04,1,2,1,-0.01,\n"
       "2024-01-05,1,2,1,2,-5\n"
       "2024-01-08,0,0,0,0,0\n",
       {"2024-01-08T00:00:00 0/0/0/0 0"},
       {"Row 2: Open must be a finite number of at least 0.", "Row 3: High must be a finite number of at least 0.",
        "Row 4: Low must be a finite number of at least 0.", "Row 5: Close must be a finite number of at least 0.",
        "Row 6: Volume must be a finite number of at least 0."}},
      {"a header row alone", "Date,Open,High,Low,Close\r\n", {}, {}},
      {"byte-order mark and CRLF", "\xEF\xBB\xBF" "Date,Open,High,Low,Close\r\n2024-01-05,1,2,1,2\r\n",
       {"2024-01-05T00:00:00 1/2/1/2 -"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reading = lw::chart_bars::read_bar_csv("ABC", "5m", "abc.csv", c.csv);
    std::vector<std::string> bars;
    for (const auto& b : reading.bars) bars.push_back(describe(b));
    EXPECT_EQ(bars, c.bars);
    EXPECT_EQ(reading.warnings, c.warnings);
  }
}

// The hash is built from ticker, interval, time and record number. The header is record 1, the bad
// row 2 and the good row 3, so the same bar at another place in a file gets a different hash.
TEST(ChartBarsCsvFile, BarsCarryTheirSourceAndRecordHash) {
  const auto reading =
      lw::chart_bars::read_bar_csv("ABC", "5m", "abc.csv", "Date,Open,High,Low,Close\n\nbad,1,1,1,1\n2024-01-05,1,2,1,2\n");
  ASSERT_EQ(reading.bars.size(), 1u);
  const auto& bar = reading.bars[0];
  EXPECT_EQ(bar.ticker, "ABC");
  EXPECT_EQ(bar.interval, "5m");
  EXPECT_EQ(bar.source, "abc.csv");
  // The record number counts the bad record but not the blank line.
  EXPECT_EQ(bar.import_hash, lw::make_import_hash({std::string("ABC|5m|2024-01-05T00:00:00|3")}));
}

// These problems throw instead of adding a warning, since without usable headers no row can be
// read. A blank first line counts as a missing header, although blank lines further down are
// skipped.
TEST(ChartBarsCsvFile, FilesThatAreNoBarFileFail) {
  const std::string not_bar =
      "This file is not a bar file: its header row needs a date or date-time column and open, high, low and close "
      "columns.";
  struct Case {
    std::string name;
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {"empty", "", "CSV does not contain a header row."},
      {"blank first line", "\nDate,Open,High,Low,Close\n", "CSV does not contain a header row."},
      {"a broker statement", "Account Statement for 123\nTrade History\n", not_bar},
      {"no date column", "Open,High,Low,Close\n1,2,1,2\n", not_bar},
      {"no close column", "Date,Open,High,Low,Volume\n2024-01-05,1,2,1,5\n", not_bar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_error_of([&] { lw::chart_bars::read_bar_csv("ABC", "5m", "x.csv", c.csv); }), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Storage

class ChartBarsStore : public lw::testing::JournalTest {
 protected:
  // One close gives the whole bar: 10 makes open 10, high 11, low 9 and close 10, which passes the
  // price checks. BarRecord is filled by position, so the values must follow the order of its
  // members. The hash leaves out prices and volume, so two versions of one bar share it.
  static BarRecord bar(const std::string& when, double close, std::optional<double> volume = 100,
                       const std::string& ticker = "ABC", const std::string& interval = "5m") {
    return {ticker, interval, when, close, close + 1, close - 1, close, volume, "test",
            lw::make_import_hash({ticker, interval, when, std::string("test")})};
  }

  // upsert_bars throws std::logic_error outside a transaction, so the helper opens one and commits
  // it after the write.
  lw::chart_bars::UpsertCounts upsert(const std::vector<BarRecord>& bars) {
    lw::db::Transaction tx(conn());
    const auto counts = lw::chart_bars::upsert_bars(conn(), bars);
    tx.commit();
    return counts;
  }

  int64_t stored_bars() { return *conn().query_int("SELECT COUNT(*) FROM intraday_bars"); }

  std::vector<std::string> times(const std::vector<ChartBar>& bars) {
    std::vector<std::string> out;
    for (const auto& b : bars) out.push_back(b.bar_datetime);
    return out;
  }
};

// A bar is identified by ticker, interval and time, so XYZ at 09:30 is a new bar beside ABC's. In
// the second batch 09:25 and 09:40 are new and 09:35 is a refresh, which makes 3 + 2 = 5 stored
// rows. An empty batch is allowed and counts nothing.
TEST_F(ChartBarsStore, CountsInsertsAndRefreshesExactly) {
  auto counts = upsert({bar("2024-01-05T09:30:00", 10), bar("2024-01-05T09:35:00", 11),
                        bar("2024-01-05T09:30:00", 12, 300), bar("2024-01-05T09:30:00", 10, 5, "XYZ")});
  // The same timestamp twice in one batch: one insert, then one refresh of it.
  EXPECT_EQ(counts.inserted, 3);
  EXPECT_EQ(counts.refreshed, 1);

  counts = upsert({bar("2024-01-05T09:25:00", 9), bar("2024-01-05T09:35:00", 13), bar("2024-01-05T09:40:00", 14)});
  EXPECT_EQ(counts.inserted, 2);
  EXPECT_EQ(counts.refreshed, 1);
  EXPECT_EQ(stored_bars(), 5);

  counts = upsert({});
  EXPECT_EQ(counts.inserted, 0);
  EXPECT_EQ(counts.refreshed, 0);
}

// The old created_at is a marker: a refresh that deleted and reinserted the row would replace it.
// The fresh bar differs in prices, source and hash and has no volume, so what survives can be told
// from what is overwritten.
TEST_F(ChartBarsStore, ARefreshReplacesPricesAndKeepsVolumeHashAndCreationWhenVolumeIsNull) {
  upsert({bar("2024-01-05T09:30:00", 10, 500)});
  conn().execute("UPDATE intraday_bars SET created_at = '2020-01-01 00:00:00'");
  const std::string hash = *conn().query_text("SELECT import_hash FROM intraday_bars");

  BarRecord fresh = bar("2024-01-05T09:30:00", 20, std::nullopt);
  fresh.source = "other.csv";
  fresh.import_hash = std::string(64, 'f');
  const auto counts = upsert({fresh});
  EXPECT_EQ(counts.inserted, 0);
  EXPECT_EQ(counts.refreshed, 1);

  const auto bars = lw::chart_bars::get_bars(db(), "abc", "5m");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].open, 20);
  EXPECT_EQ(bars[0].high, 21);
  EXPECT_EQ(bars[0].low, 19);
  EXPECT_EQ(bars[0].close, 20);
  EXPECT_EQ(bars[0].volume, 500);
  EXPECT_EQ(bars[0].source, "other.csv");
  EXPECT_EQ(*conn().query_text("SELECT import_hash FROM intraday_bars"), hash);
  EXPECT_EQ(*conn().query_text("SELECT created_at FROM intraday_bars"), "2020-01-01 00:00:00");

  // A volume given replaces the stored one.
  upsert({bar("2024-01-05T09:30:00", 20, 7)});
  EXPECT_EQ(lw::chart_bars::get_bars(db(), "ABC", "5m")[0].volume, 7);
}

// The first batch puts a good bar before the NaN one, to show that a valid bar ahead of a bad one
// is not kept either. The interval "5" is refused because upsert_bars expects the normalized name,
// here "5m".
TEST_F(ChartBarsStore, RefusesImpossibleBarsAndWritesNothing) {
  lw::db::Transaction tx(conn());
  BarRecord nan_close = bar("2024-01-05T09:35:00", 10);
  nan_close.close = std::nan("");
  EXPECT_THROW(lw::chart_bars::upsert_bars(conn(), std::vector{bar("2024-01-05T09:30:00", 10), nan_close}),
               std::invalid_argument);
  EXPECT_THROW(lw::chart_bars::upsert_bars(conn(), std::vector{bar("2024-01-05T09:30:00", 10, -1)}),
               std::invalid_argument);
  EXPECT_THROW(lw::chart_bars::upsert_bars(conn(), std::vector{bar("2024-01-05T09:30:00", 10, 1, "ABC", "5")}),
               std::invalid_argument);
  // Committing after the refusals makes the count meaningful, since a bar that had been written
  // would now be stored. It also ends the transaction, which the last call in this test relies on.
  tx.commit();
  EXPECT_EQ(stored_bars(), 0);
  // Outside a transaction the counts could not be exact.
  EXPECT_THROW(lw::chart_bars::upsert_bars(conn(), std::vector{bar("2024-01-05T09:30:00", 10)}), std::logic_error);
}

// "2024-01-05" is a prefix of "2024-01-05T09:30:00" and so sorts before it, which explains how a
// bare date acts as a bound. Both bounds are inclusive: an end of 15:55:00 keeps the bar at that
// exact time. Ticker and interval are normalized on reading, so " abc " and "5" find ABC at 5m.
TEST_F(ChartBarsStore, ReadsCompareBoundsAsText) {
  upsert({bar("2024-01-05T09:30:00", 1), bar("2024-01-04T15:55:00", 2), bar("2024-01-05T15:55:00", 3),
          bar("2024-01-08T09:30:00", 4), bar("2024-01-05T09:30:00", 5, 1, "ABC", "1m"),
          bar("2024-01-05T09:30:00", 6, 1, "ABCD")});
  // Oldest first, one series only.
  EXPECT_EQ(times(lw::chart_bars::get_bars(db(), " abc ", "5")),
            (std::vector<std::string>{"2024-01-04T15:55:00", "2024-01-05T09:30:00", "2024-01-05T15:55:00",
                                      "2024-01-08T09:30:00"}));
  // An end date excludes that day's bars, a start date includes the whole day.
  EXPECT_EQ(times(lw::chart_bars::get_bars(db(), "ABC", "5m", std::nullopt, "2024-01-05")),
            (std::vector<std::string>{"2024-01-04T15:55:00"}));
  EXPECT_EQ(times(lw::chart_bars::get_bars(db(), "ABC", "5m", "2024-01-05", "2024-01-05T15:55:00")),
            (std::vector<std::string>{"2024-01-05T09:30:00", "2024-01-05T15:55:00"}));
  // Empty bounds do not limit.
  EXPECT_EQ(lw::chart_bars::get_bars(db(), "ABC", "5m", "", "").size(), 4u);
  EXPECT_EQ(request_error_of([&] { lw::chart_bars::get_bars(db(), "ABC", "4h"); }),
            "Unsupported interval '4h" + kUnsupportedTail);
}

// An unset and an empty bound behave alike on either side. The 1m bar at 09:30 must stay out of
// each result, and a start after the last bar gives an empty list, not an error.
TEST_F(ChartBarsStore, ReadsWithOneBoundLimitOnlyThatSide) {
  upsert({bar("2024-01-04T15:55:00", 1), bar("2024-01-05T09:30:00", 2), bar("2024-01-08T09:30:00", 3),
          bar("2024-01-05T09:30:00", 4, 1, "ABC", "1m")});
  struct Case {
    std::optional<std::string_view> start, end;
    std::vector<std::string> times;
  } cases[] = {{"2024-01-05", std::nullopt, {"2024-01-05T09:30:00", "2024-01-08T09:30:00"}},
               {"2024-01-05T09:30:00", "", {"2024-01-05T09:30:00", "2024-01-08T09:30:00"}},
               {std::nullopt, "2024-01-05T09:30:00", {"2024-01-04T15:55:00", "2024-01-05T09:30:00"}},
               {"", "2024-01-04T23:59:59", {"2024-01-04T15:55:00"}},
               {"2024-01-09", std::nullopt, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(times(lw::chart_bars::get_bars(db(), "ABC", "5m", c.start, c.end)), c.times)
        << c.start.value_or("(none)") << " " << c.end.value_or("(none)");
  }
}

// The third record has "x" as its open and is reported as row 4, counting the header. parsed_bars
// counts the readable rows, and a blank volume is stored as null, not zero.
TEST_F(ChartBarsStore, CsvImportStoresReadableRowsAndCountsRefreshes) {
  const std::string csv =
      "Date,Time,Open,High,Low,Close,Volume\n"
      "2024-01-05,09:30,10,11,9,10.5,1000\n"
      "2024-01-05,09:35,10.5,12,10,11,\n"
      "2024-01-05,09:40,x,12,10,11,1\n";
  auto result = lw::chart_bars::import_chart_bars_csv(db(), " abc ", "5", "abc.csv", csv);
  EXPECT_EQ(result.ticker, "ABC");
  EXPECT_EQ(result.interval, "5m");
  EXPECT_EQ(result.source_file, "abc.csv");
  EXPECT_EQ(result.parsed_bars, 2);
  EXPECT_EQ(result.inserted_bars, 2);
  EXPECT_EQ(result.duplicate_bars, 0);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Row 4: Unrecognized number value: 'x'"});

  // The same bars come in again, so both are refreshes, reported as duplicate_bars, and their
  // source changes to the newer file.
  result = lw::chart_bars::import_chart_bars_csv(db(), "ABC", "5m", "again.csv", csv);
  EXPECT_EQ(result.inserted_bars, 0);
  EXPECT_EQ(result.duplicate_bars, 2);
  const auto bars = lw::chart_bars::get_bars(db(), "ABC", "5m");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].source, "again.csv");
  EXPECT_EQ(bars[1].volume, std::nullopt);
}

// The invalid UTF-8 stands after a good row, yet that row is not stored either. The "random bytes"
// content is valid UTF-8 with control characters, so it passes the encoding check and fails on its
// header.
TEST_F(ChartBarsStore, CsvImportFailuresStoreNothing) {
  const std::string good = "Date,Open,High,Low,Close\n2024-01-05,1,2,1,2\n";
  struct Case {
    std::string name;
    std::string ticker;
    std::string interval;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"blank ticker", "  ", "5m", good, "Ticker is required."},
      {"bad interval", "ABC", "weekly", good, "Unsupported interval 'weekly" + kUnsupportedTail},
      {"not UTF-8", "ABC", "5m", good + "2024-01-08,1,2,1,2\xff\xfe\n", "The file is not UTF-8 text."},
      {"empty", "ABC", "5m", "", "CSV does not contain a header row."},
      {"random bytes", "ABC", "5m", std::string("\x01\x02garbage,text\n1,2\n"),
       "This file is not a bar file: its header row needs a date or date-time column and open, high, low and close "
       "columns."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_error_of([&] {
                lw::chart_bars::import_chart_bars_csv(db(), c.ticker, c.interval, "x.csv", c.content);
              }),
              c.message);
  }
  EXPECT_EQ(stored_bars(), 0);
}

TEST_F(ChartBarsStore, CsvImportIsAllOrNothing) {
  // A date without a time is read as midnight, so this bar has the same key as the CSV's first
  // row, which will try to change its close from 1 to 5.
  upsert({bar("2024-01-05T00:00:00", 1, 100, "ABC", "daily")});
  // The third bar's write fails: the refresh and the first insert before it are undone too.
  conn().exec(
      "CREATE TRIGGER fail_bar BEFORE INSERT ON intraday_bars WHEN NEW.bar_datetime = '2024-01-09T00:00:00' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  const std::string csv = "Date,Open,High,Low,Close\n2024-01-05,5,6,4,5\n2024-01-08,1,2,1,2\n2024-01-09,1,2,1,2\n";
  // A database error is passed on to the caller instead of becoming a row warning. The close of 1
  // below proves that the refresh was undone, and the single bar that the insert for 8 January
  // was.
  EXPECT_THROW(lw::chart_bars::import_chart_bars_csv(db(), "ABC", "d", "x.csv", csv), lw::db::SqliteError);
  const auto bars = lw::chart_bars::get_bars(db(), "ABC", "daily");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].close, 1);
}

}  // namespace
