/*
 * Checks how fills are filed into a month calendar and summed per day, week and month. The
 * CalendarGrid and CalendarDays tests pass hand-made rows from fill() to build_calendar_month and
 * read the response: the weeks grid, the list of days, the month figures and details_by_date. The
 * CalendarJournalTest tests call calendar_month instead, on a journal that SetUp writes and
 * rebuilds before each test, so they also cover reading the rows from the database.
 */
#include "app/services/calendar.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/journal.hpp"

namespace {

using lw::calendar::CalendarDayDetail;
using lw::calendar::CalendarDaySummary;
using lw::calendar::CalendarMonthResponse;

// Sets just the fields these tests depend on; the others keep their defaults. An empty
// execution_datetime becomes 10:00 on trade_day, so a test of the fallback to the execution time
// has to pass its own.
CalendarDayDetail fill(int64_t assignment_id, int64_t trade_id, const std::string& trade_day, double realized_pl,
                       const std::string& execution_datetime = "") {
  CalendarDayDetail d;
  d.assignment_id = assignment_id;
  d.raw_execution_id = assignment_id;
  d.trade_id = trade_id;
  d.trade_day = trade_day;
  d.execution_datetime = execution_datetime.empty() ? trade_day + "T10:00:00" : execution_datetime;
  d.realized_pl = realized_pl;
  return d;
}

// Each week as its Monday and, per weekday, the date shown or "-" for a day outside the month.
std::vector<std::string> grid_of(const CalendarMonthResponse& m) {
  std::vector<std::string> weeks;
  for (const auto& week : m.weeks) {
    std::string line = week.week_start + ":";
    EXPECT_EQ(week.days.size(), 5u);
    for (const auto& day : week.days) {
      line += ' ';
      // A cell is an optional day; "2025-03-03" from index 8 on is "03".
      line += day ? day->date.substr(8) : "-";
    }
    weeks.push_back(line);
  }
  return weeks;
}

// ---------------------------------------------------------------------------------------------
// Grid

TEST(CalendarGrid, WeeksRunMondayToFridayOverTheWholeMonth) {
  struct Case {
    int year;
    int month;
    std::vector<std::string> grid;
  };
  // The months are chosen for their edges. A week gets a row as long as its Monday is not after
  // the month's last day: 31 March 2025 is a Monday and opens a sixth row, while June 2024 ends on
  // Sunday the 30th and stops at the row of the 24th.
  const Case cases[] = {
      // The 1st is a Saturday: the first week lies wholly before the month.
      {2025, 3,
       {"2025-02-24: - - - - -", "2025-03-03: 03 04 05 06 07", "2025-03-10: 10 11 12 13 14",
        "2025-03-17: 17 18 19 20 21", "2025-03-24: 24 25 26 27 28", "2025-03-31: 31 - - - -"}},
      // The 1st is a Monday and the last day a Tuesday.
      {2024, 4,
       {"2024-04-01: 01 02 03 04 05", "2024-04-08: 08 09 10 11 12", "2024-04-15: 15 16 17 18 19",
        "2024-04-22: 22 23 24 25 26", "2024-04-29: 29 30 - - -"}},
      // A leap February ending on a Thursday.
      {2024, 2,
       {"2024-01-29: - - - 01 02", "2024-02-05: 05 06 07 08 09", "2024-02-12: 12 13 14 15 16",
        "2024-02-19: 19 20 21 22 23", "2024-02-26: 26 27 28 29 -"}},
      // The last day is a Sunday: no week starts after it.
      {2024, 6,
       {"2024-05-27: - - - - -", "2024-06-03: 03 04 05 06 07", "2024-06-10: 10 11 12 13 14",
        "2024-06-17: 17 18 19 20 21", "2024-06-24: 24 25 26 27 28"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month);
    const auto m = lw::calendar::build_calendar_month(c.year, c.month, std::nullopt, {});
    EXPECT_EQ(grid_of(m), c.grid);
  }
}

// Without rows the sums are zero, but best_day and worst_day stay unset instead of naming an empty
// day. The days list holds days with fills, while the grid still has a zeroed summary for a
// weekday of the month without any.
TEST(CalendarGrid, MonthWithoutFillsHasEmptyWeekdaysAndNoFigures) {
  const auto m = lw::calendar::build_calendar_month(2025, 3, 7, {});
  EXPECT_EQ(m.year, 2025);
  EXPECT_EQ(m.month, 3);
  EXPECT_EQ(m.account_id, 7);
  EXPECT_EQ(m.month_realized_pl, 0);
  EXPECT_EQ(m.trade_days, 0);
  EXPECT_EQ(m.green_days, 0);
  EXPECT_EQ(m.red_days, 0);
  EXPECT_FALSE(m.best_day);
  EXPECT_FALSE(m.worst_day);
  EXPECT_TRUE(m.days.empty());
  EXPECT_TRUE(m.details_by_date.empty());
  // Row 0 starts on 24 February and lies outside March, so the month's first Monday is in row 1.
  // Weekdays count from 0 for Monday to 4 for Friday.
  const auto& monday = m.weeks.at(1).days.at(0);
  ASSERT_TRUE(monday);
  EXPECT_EQ(monday->date, "2025-03-03");
  EXPECT_EQ(monday->weekday, 0);
  EXPECT_EQ(monday->assignment_count, 0);
  EXPECT_EQ(m.weeks.at(1).days.at(4)->weekday, 4);
  EXPECT_EQ(m.weeks.at(1).week_realized_pl, 0);
}

// 0 and 13 are the nearest values outside the range, so a bound that is off by one lets one of
// them through.
TEST(CalendarGrid, MonthOutsideOneToTwelveIsRefused) {
  EXPECT_THROW(lw::calendar::build_calendar_month(2024, 13, std::nullopt, {}), std::invalid_argument);
  EXPECT_THROW(lw::calendar::build_calendar_month(2024, 0, std::nullopt, {}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Days and month figures

TEST(CalendarDays, FiguresPerDayAndForTheMonth) {
  // March 2024: Mon 4 (an entry and a scratch exit), Tue 5 (two wins of two trades and a loss),
  // Wed 6 (a loss), Sat 9 (a win that must not count anywhere).
  const auto m = lw::calendar::build_calendar_month(2024, 3, std::nullopt,
                                                    {fill(1, 10, "2024-03-04", 0), fill(2, 11, "2024-03-04", 0),
                                                     fill(3, 10, "2024-03-05", 40), fill(4, 11, "2024-03-05", 15.5),
                                                     fill(5, 10, "2024-03-05", -5), fill(6, 11, "2024-03-06", -30),
                                                     fill(7, 12, "2024-03-09", 500)});
  ASSERT_EQ(m.days.size(), 3u);
  const CalendarDaySummary& mon = m.days[0];
  EXPECT_EQ(mon.date, "2024-03-04");
  EXPECT_EQ(mon.weekday, 0);
  EXPECT_EQ(mon.realized_pl, 0);
  EXPECT_EQ(mon.trade_count, 2);
  EXPECT_EQ(mon.assignment_count, 2);
  EXPECT_EQ(mon.win_count, 0);
  EXPECT_EQ(mon.loss_count, 0);
  const CalendarDaySummary& tue = m.days[1];
  EXPECT_EQ(tue.weekday, 1);
  // 40 + 15.5 - 5 = 50.5. Trade 10 has two of the three rows, so trade_count is 2, while wins and
  // losses are counted per row.
  EXPECT_DOUBLE_EQ(tue.realized_pl, 50.5);
  EXPECT_EQ(tue.trade_count, 2);
  EXPECT_EQ(tue.assignment_count, 3);
  EXPECT_EQ(tue.win_count, 2);
  EXPECT_EQ(tue.loss_count, 1);
  EXPECT_EQ(m.days[2].date, "2024-03-06");

  // 0 + 50.5 - 30 = 20.5. Monday is a trade day but, at zero, neither green nor red, so those two
  // counts need not add up to trade_days.
  EXPECT_DOUBLE_EQ(m.month_realized_pl, 20.5);
  EXPECT_EQ(m.trade_days, 3);
  EXPECT_EQ(m.green_days, 1);
  EXPECT_EQ(m.red_days, 1);
  EXPECT_EQ(m.best_day->date, "2024-03-05");
  EXPECT_EQ(m.worst_day->date, "2024-03-06");

  // The grid shows the same summaries and sums only the month's days per week.
  const auto& week = m.weeks.at(0);
  EXPECT_EQ(week.week_start, "2024-02-26");
  EXPECT_FALSE(week.days[3]);
  ASSERT_TRUE(week.days[4]);  // Friday 1 March, without fills
  EXPECT_EQ(week.days[4]->assignment_count, 0);
  EXPECT_EQ(m.weeks.at(1).days[1]->realized_pl, 50.5);
  EXPECT_DOUBLE_EQ(m.weeks.at(1).week_realized_pl, 20.5);
  EXPECT_EQ(m.weeks.at(1).days[4]->assignment_count, 0);  // Friday 8 March had no fill

  EXPECT_EQ(m.details_by_date.size(), 3u);
  EXPECT_EQ(m.details_by_date.count("2024-03-09"), 0u);
  const auto& tuesday_fills = m.details_by_date.at("2024-03-05");
  ASSERT_EQ(tuesday_fills.size(), 3u);
  // Rows of one day keep the order in which they were passed in: 3, 4, 5.
  EXPECT_EQ(tuesday_fills[0].assignment_id, 3);
  EXPECT_EQ(tuesday_fills[2].assignment_id, 5);
}

// The month's first weekday sits in the last cell of a row that starts in February, and that row's
// sum comes from this one day.
TEST(CalendarDays, FirstMarchFridayIsInTheGrid) {
  const auto m = lw::calendar::build_calendar_month(2024, 3, std::nullopt, {fill(1, 1, "2024-03-01", 12)});
  ASSERT_TRUE(m.weeks.at(0).days[4]);
  EXPECT_EQ(m.weeks.at(0).days[4]->date, "2024-03-01");
  EXPECT_EQ(m.weeks.at(0).days[4]->realized_pl, 12);
  EXPECT_EQ(m.weeks.at(0).week_realized_pl, 12);
}

// Best and worst are the highest and lowest day sums, whatever their sign. On a tie the earlier
// date stays, so a later day must be strictly better or worse to replace it. A day at zero
// qualifies too, as the last case shows.
TEST(CalendarDays, BestAndWorstDay) {
  struct Case {
    const char* name;
    std::vector<CalendarDayDetail> rows;
    std::string best;
    std::string worst;
  };
  const Case cases[] = {
      {"every day lost: the best is the smallest loss",
       {fill(1, 1, "2024-03-04", -50), fill(2, 2, "2024-03-05", -10), fill(3, 3, "2024-03-06", -80)}, "2024-03-05",
       "2024-03-06"},
      {"equal best days: the earlier wins",
       {fill(1, 1, "2024-03-04", 20), fill(2, 2, "2024-03-05", -5), fill(3, 3, "2024-03-06", 20)}, "2024-03-04",
       "2024-03-05"},
      {"equal worst days: the earlier wins",
       {fill(1, 1, "2024-03-04", -7), fill(2, 2, "2024-03-05", 3), fill(3, 3, "2024-03-06", -7)}, "2024-03-05",
       "2024-03-04"},
      {"a single day is best and worst", {fill(1, 1, "2024-03-13", 0)}, "2024-03-13", "2024-03-13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = lw::calendar::build_calendar_month(2024, 3, std::nullopt, c.rows);
    ASSERT_TRUE(m.best_day);
    ASSERT_TRUE(m.worst_day);
    EXPECT_EQ(m.best_day->date, c.best);
    EXPECT_EQ(m.worst_day->date, c.worst);
  }
}

// The trade day is tried first, then the execution time. A row with no real date in either is
// dropped without an error, and so is one that falls on a weekend.
TEST(CalendarDays, BookingDayOfEachRow) {
  struct Case {
    const char* name;
    std::string trade_day;
    std::string execution_datetime;
    std::optional<std::string> filed_under;  // nullopt: the row is dropped
  };
  const Case cases[] = {
      {"plain trade day", "2024-03-05", "2024-03-05T10:00:00", "2024-03-05"},
      {"trade day with a time is cut to its date", "2024-03-05 00:00:00", "2024-03-05T10:00:00", "2024-03-05"},
      {"unreadable trade day falls back to the execution time", "2024-03-xx", "2024-03-07T09:31:00", "2024-03-07"},
      {"impossible date falls back as well", "2024-02-30", "2024-03-04T09:31:00", "2024-03-04"},
      {"neither readable", "bad", "worse", std::nullopt},
      {"Saturday", "2024-03-09", "2024-03-09T10:00:00", std::nullopt},
      {"Sunday", "2024-03-10", "2024-03-10T10:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m =
        lw::calendar::build_calendar_month(2024, 3, std::nullopt, {fill(1, 1, c.trade_day, 9, c.execution_datetime)});
    if (!c.filed_under) {
      EXPECT_TRUE(m.days.empty());
      EXPECT_TRUE(m.details_by_date.empty());
      EXPECT_EQ(m.month_realized_pl, 0);
      continue;
    }
    ASSERT_EQ(m.days.size(), 1u);
    EXPECT_EQ(m.days[0].date, *c.filed_under);
    ASSERT_EQ(m.details_by_date.count(*c.filed_under), 1u);
    // The detail's trade_day is rewritten to the date used, for example from "2024-02-30" to
    // "2024-03-04", so it matches its key.
    EXPECT_EQ(m.details_by_date.at(*c.filed_under).at(0).trade_day, *c.filed_under);
  }
}

// ---------------------------------------------------------------------------------------------
// On a journal

// Monday 4 March 2024: buy 100 ABC at 10; Tuesday: sell 50 at 12 (+100); Wednesday: sell 50 at 9
// (-50). Friday 8 March: buy 10 XYZ at 20 in a second account; Saturday 9 March: sell them at 25.
class CalendarJournalTest : public lw::testing::JournalTest {
 protected:
  // The base fixture is set up first, because the helpers called below belong to it. Each account
  // is rebuilt separately with its own tickers. The APR fill lies on the day after March ends, to
  // test the month bound. Just ABC gets a setup, so XYZ can show the case without one.
  void SetUp() override {
    JournalTest::SetUp();
    add_fill("2024-03-04T09:45:00", "Buy", 100, 10);
    add_fill("2024-03-05T10:00:00", "Sell", 50, 12);
    add_fill("2024-03-06T15:30:00", "Sell", 50, 9);
    m_other = add_account("Second");
    add_fill("2024-03-08T10:00:00", "Buy", 10, 20, "XYZ", "TOS", m_other);
    add_fill("2024-03-09T10:00:00", "Sell", 10, 25, "XYZ", "TOS", m_other);
    add_fill("2024-04-01T10:00:00", "Buy", 1, 30, "APR");
    rebuild({"ABC", "APR"});
    rebuild({"XYZ"}, m_other);
    conn().execute("UPDATE trades SET setup_id = ? WHERE ticker = 'ABC'", setup_id("Breakout"));
  }
  int64_t m_other = 0;
};

// With no account given, both accounts are mixed: ABC makes three days and the XYZ entry a fourth.
// (12 - 10) * 50 = 100 and (9 - 10) * 50 = -50 leave 50; the Saturday exit would have added (25 -
// 20) * 10 = 50.
TEST_F(CalendarJournalTest, ScaledOutTradeShowsOnEachDay) {
  const auto m = lw::calendar::calendar_month(db(), 2024, 3);
  ASSERT_EQ(m.days.size(), 4u);
  EXPECT_EQ(m.days[0].date, "2024-03-04");
  EXPECT_EQ(m.days[0].realized_pl, 0);
  EXPECT_EQ(m.days[0].assignment_count, 1);
  EXPECT_EQ(m.days[0].trade_count, 1);
  EXPECT_DOUBLE_EQ(m.days[1].realized_pl, 100);  // fees never count
  EXPECT_EQ(m.days[1].win_count, 1);
  EXPECT_DOUBLE_EQ(m.days[2].realized_pl, -50);
  EXPECT_EQ(m.days[2].loss_count, 1);
  EXPECT_EQ(m.days[3].date, "2024-03-08");  // the XYZ entry; its Saturday exit is nowhere
  EXPECT_DOUBLE_EQ(m.month_realized_pl, 50);
  EXPECT_EQ(m.trade_days, 4);
  EXPECT_EQ(m.green_days, 1);
  EXPECT_EQ(m.red_days, 1);
  EXPECT_EQ(m.best_day->date, "2024-03-05");
  EXPECT_EQ(m.worst_day->date, "2024-03-06");
  EXPECT_EQ(m.details_by_date.count("2024-03-09"), 0u);

  const CalendarDayDetail& exit = m.details_by_date.at("2024-03-05").at(0);
  EXPECT_EQ(exit.execution_datetime, "2024-03-05T10:00:00");
  EXPECT_EQ(exit.trade_day, "2024-03-05");
  EXPECT_EQ(exit.ticker, "ABC");
  EXPECT_EQ(exit.side, "Sell");
  EXPECT_EQ(exit.assigned_shares, 50);
  EXPECT_EQ(exit.price, 12);
  EXPECT_EQ(exit.position_after_assignment, 50);
  EXPECT_EQ(exit.direction, "Long");
  EXPECT_EQ(exit.account_id, account());
  EXPECT_EQ(exit.account_name, "Main");
  EXPECT_EQ(exit.account_display_name, "Main account");
  EXPECT_EQ(exit.setup, "Breakout");
  const CalendarDayDetail& other = m.details_by_date.at("2024-03-08").at(0);
  EXPECT_EQ(other.account_display_name, "Second");  // the name stands in for a missing display name
  EXPECT_EQ(other.setup, std::nullopt);
}

// An account filter narrows the days and is echoed in account_id. April shows the fill of the 1st
// and nothing from March, and February is empty, so neither month picks up its neighbour's fills.
TEST_F(CalendarJournalTest, AccountFilterAndMonthBounds) {
  const auto main_only = lw::calendar::calendar_month(db(), 2024, 3, account());
  EXPECT_EQ(main_only.account_id, account());
  EXPECT_EQ(main_only.days.size(), 3u);
  const auto other_only = lw::calendar::calendar_month(db(), 2024, 3, m_other);
  ASSERT_EQ(other_only.days.size(), 1u);
  EXPECT_EQ(other_only.days[0].date, "2024-03-08");

  const auto april = lw::calendar::calendar_month(db(), 2024, 4);
  ASSERT_EQ(april.days.size(), 1u);
  EXPECT_EQ(april.days[0].date, "2024-04-01");
  EXPECT_TRUE(lw::calendar::calendar_month(db(), 2024, 2).days.empty());
}

// A missing profit is not read as zero: the row is left out, so Wednesday disappears from days and
// details instead of showing as a flat day. Monday's entry still counts, which leaves two days and
// Tuesday's 100.
TEST_F(CalendarJournalTest, ExitWithoutStoredPlIsNotCounted) {
  // The execution time is a column of raw_executions, so the assignment to change is found through
  // that table.
  conn().execute(
      "UPDATE execution_assignments SET realized_pl = NULL WHERE side = 'Sell' AND raw_execution_id IN "
      "(SELECT raw_execution_id FROM raw_executions WHERE execution_datetime = '2024-03-06T15:30:00')");
  const auto m = lw::calendar::calendar_month(db(), 2024, 3, account());
  ASSERT_EQ(m.days.size(), 2u);
  EXPECT_EQ(m.details_by_date.count("2024-03-06"), 0u);
  EXPECT_DOUBLE_EQ(m.month_realized_pl, 100);
}

}  // namespace
