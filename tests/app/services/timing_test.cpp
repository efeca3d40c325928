/*
 * Feeds small in-memory trade lists to the timing, holding and monthly report functions and
 * compares the returned rows, totals and JSON text with values worked out by hand. No database
 * takes part: the trade() helper builds each input, a filter struct narrows or regroups it, and
 * the report comes back as a plain value. The expected numbers follow from the P/L and timestamps
 * in the lists, so changing one trade means reworking its sums. Row order is part of what is
 * checked.
 */
#include "app/services/timing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/services/holding.hpp"
#include "app/services/monthly.hpp"

namespace lw::timing {
namespace {

// The trade comes out "Closed" even when close is null, so a test that needs another status must
// overwrite it afterwards. The id counter is static and runs on across tests, which keeps ids
// unique but makes their values depend on what ran before.
TradeSummary trade(const std::string& open, const std::optional<std::string>& close, double pl,
                   std::optional<double> r = {}, const std::optional<std::string>& setup = {},
                   std::vector<std::string> mistakes = {}) {
  static int64_t next_id = 0;
  TradeSummary t;
  t.trade_id = ++next_id;
  t.account_id = 1;
  t.account_name = "Main";
  t.ticker = "ABC";
  t.direction = "Long";
  t.status = "Closed";
  t.open_datetime = open;
  t.close_datetime = close;
  t.realized_pl = pl;
  t.r_multiple = r;
  t.setup = setup;
  t.mistake_names = std::move(mistakes);
  return t;
}

// Keeps the order of the report's rows, so comparing the result checks sorting as well as content.
std::vector<std::string> buckets_of(const TimingReportResponse& report) {
  std::vector<std::string> out;
  for (const auto& row : report.time_buckets) out.push_back(row.bucket);
  return out;
}

TEST(BucketMetrics, AgreeWithTheMetricBlockOverTheSameTrades) {
  // Wins, losses, a scratch and a trade without R.
  const std::vector<TradeSummary> trades{trade("2024-03-04T09:30:00", "2024-03-04T10:00:00", 100, 2.0),
                                         trade("2024-03-04T09:30:00", "2024-03-04T10:00:00", -50, -1.0),
                                         trade("2024-03-04T09:30:00", "2024-03-04T10:00:00", 0, 0.0),
                                         trade("2024-03-04T09:30:00", "2024-03-04T10:00:00", 30)};
  // Adding trades one at a time must give the same block as the function that takes the whole
  // list. Comparing JSON text covers the serialized fields in one go, including which of them are
  // null.
  report_core::MetricsAccumulator acc;
  for (const auto& t : trades) acc.add(t);
  EXPECT_EQ(to_json_text(acc.metrics()), to_json_text(report_core::closed_trade_metrics(trades)));
  // With nothing added, both paths must also agree on how they present empty metrics.
  EXPECT_EQ(to_json_text(report_core::MetricsAccumulator{}.metrics()),
            to_json_text(report_core::closed_trade_metrics(std::vector<TradeSummary>{})));
}

TEST(TimingReport, BinsAlignToTheClockAndTheUsedWidthIsEchoed) {
  // Widths other than 30 and 60 are replaced: 45, 0 and -5 give 30, while 90 gives 60. The report
  // must echo the width it used, not the one requested.
  struct Case {
    int64_t given;
    int64_t used;
    std::string bucket;
  } cases[] = {{30, 30, "09:30"}, {60, 60, "09:00"}, {45, 30, "09:30"}, {90, 60, "09:00"}, {0, 30, "09:30"},
               {-5, 30, "09:30"}};
  // At 09:44:59 a 45-minute grid counted from midnight would give 09:00, so the expected 09:30 for
  // a request of 45 shows that the 30-minute grid was really used.
  const std::vector<TradeSummary> trades{trade("2024-03-04T09:44:59", "2024-03-04T15:00:00", 10)};
  for (const auto& c : cases) {
    TimingReportFilters filters;
    filters.bin_minutes = c.given;
    const auto report = timing_report(trades, filters);
    EXPECT_EQ(report.bin_minutes, c.used) << c.given;
    EXPECT_EQ(report.filters.bin_minutes, c.used) << c.given;
    EXPECT_EQ(buckets_of(report), std::vector<std::string>{c.bucket}) << c.given;
  }
}

TEST(TimingReport, DateRangeBoundsTheBasisTimestamp) {
  // The trade opens before 2024-03-01 and closes on that day, so the same lower bound keeps it by
  // exit and drops it by entry. The exit cases also show that the bound is inclusive.
  const std::vector<TradeSummary> trades{trade("2024-02-28T10:00:00", "2024-03-01T11:00:00", 10)};
  // The basis is matched without regard to case and echoed in lower case. An unknown word such as
  // "sideways" falls back to entry, and the echo says so.
  struct Case {
    std::string basis;
    int64_t kept;
    std::string echoed;
  } cases[] = {{"exit", 1, "exit"}, {"EXIT", 1, "exit"}, {"entry", 0, "entry"}, {"sideways", 0, "entry"}};
  for (const auto& c : cases) {
    TimingReportFilters filters;
    filters.basis = c.basis;
    filters.date_from = "2024-03-01";
    const auto report = timing_report(trades, filters);
    EXPECT_EQ(report.totals.closed_trade_count, c.kept) << c.basis;
    EXPECT_EQ(report.basis, c.echoed);
    EXPECT_EQ(report.filters.basis, c.echoed);
  }
  // With exit as basis, the exit clock time gives the bucket.
  TimingReportFilters exit;
  exit.basis = "exit";
  EXPECT_EQ(buckets_of(timing_report(trades, exit)), std::vector<std::string>{"11:00"});
}

TEST(TimingReport, DateAloneCountsInItsWeekdayButInNoTimeBucket) {
  const std::vector<TradeSummary> trades{trade("2024-03-04", "2024-03-05T10:00:00", 10),          // Monday
                                         trade("2024-03-10T10:00:00", "2024-03-10T11:00:00", 5),  // Sunday
                                         trade("garbage", "2024-03-05T10:00:00", 7)};
  // The unreadable open time costs the third trade its weekday and time bucket but not its place
  // in the totals: 10 + 5 + 7 = 22. The untimed count of 2 is that trade plus the one with a date
  // alone.
  const auto report = timing_report(trades, {});
  EXPECT_EQ(report.totals.closed_trade_count, 3);
  EXPECT_EQ(report.totals.timed_trade_count, 1);
  EXPECT_EQ(report.totals.untimed_trade_count, 2);
  EXPECT_EQ(report.totals.net_pl, 22);
  // Weekdays without trades get no row. The size is asserted first because the next lines index
  // into the vector.
  ASSERT_EQ(report.weekday_buckets.size(), 2u);
  EXPECT_EQ(report.weekday_buckets[0].weekday, "Monday");
  EXPECT_EQ(report.weekday_buckets[1].weekday, "Sunday");
  EXPECT_EQ(buckets_of(report), std::vector<std::string>{"10:00"});
}

TEST(TimingReport, BestAndWorstPreferBucketsWithEnoughTrades) {
  std::vector<TradeSummary> trades;
  for (int i = 0; i < 2; ++i) trades.push_back(trade("2024-03-04T10:00:00", "2024-03-04T15:00:00", 500));
  for (int i = 0; i < 3; ++i) trades.push_back(trade("2024-03-04T09:30:00", "2024-03-04T15:00:00", 10));
  for (int i = 0; i < 3; ++i) trades.push_back(trade("2024-03-04T11:00:00", "2024-03-04T15:00:00", -20));
  TimingReportFilters filters;  // min_trades 3
  // The two trades at 10:00 earn 1000 together, yet with a minimum of 3 they cannot compete, so
  // 09:30 wins with 30 and 11:00 loses with -60.
  auto report = timing_report(trades, filters);
  EXPECT_EQ(report.totals.best_bucket, "09:30");
  EXPECT_EQ(report.totals.worst_bucket, "11:00");
  filters.min_trades = 4;  // no bucket qualifies: all compete
  report = timing_report(trades, filters);
  EXPECT_EQ(report.totals.best_bucket, "10:00");
  EXPECT_EQ(report.totals.worst_bucket, "11:00");
  // All eight trades fall on this Monday, so the weekday meets the minimum of 4 although no time
  // bucket does.
  EXPECT_EQ(report.totals.best_weekday, "Monday");

  // Without trades the leaders are null rather than an empty label.
  const auto empty = timing_report(std::vector<TradeSummary>{}, {});
  EXPECT_EQ(empty.totals.best_bucket, std::nullopt);
  EXPECT_EQ(empty.totals.costliest_mistake_bucket, std::nullopt);
}

TEST(TimingReport, MistakeRowsCountTradesOnceAndTagsByFrequency) {
  const std::vector<TradeSummary> trades{
      trade("2024-03-04T10:05:00", "2024-03-04T15:00:00", -100, {}, {}, {"Late", "Chased"}),
      trade("2024-03-04T10:10:00", "2024-03-04T15:00:00", -40, {}, {}, {"Chased"}),
      trade("2024-03-04T10:20:00", "2024-03-04T15:00:00", 60),
      trade("2024-03-04T11:00:00", "2024-03-04T15:00:00", -300, {}, {}, {"Oversized"}),
      trade("2024-03-04T12:00:00", "2024-03-04T15:00:00", 50)};
  const auto report = timing_report(trades, {});
  ASSERT_EQ(report.mistake_buckets.size(), 3u);
  // Two of the three trades at 10:00 carry mistakes, giving a rate of 2/3 and a mistaken P/L of
  // -100 - 40 = -140. The tag counts add up to 3 because one trade has two tags, but that trade
  // counts once among the mistaken ones.
  EXPECT_EQ(to_json_text(report.mistake_buckets[0]),
            R"({"bucket":"10:00","trade_count":3,"mistaken_trade_count":2,"mistake_rate":0.6666666666666666,)"
            R"("mistaken_pl":-140.0,"clean_pl":60.0,"tags":[{"name":"Chased","count":2},{"name":"Late","count":1}]})");
  // The 12:00 bucket has no mistakes and still gets a row, with a rate of zero.
  EXPECT_EQ(report.mistake_buckets[2].mistake_rate, 0.0);
  // The two leaders measure different things: 11:00 lost 300 on one mistaken trade, while 10:00
  // has more mistaken trades but lost only 140 on them.
  EXPECT_EQ(report.totals.costliest_mistake_bucket, "11:00");
  EXPECT_EQ(report.totals.most_mistakes_bucket, "10:00");
}

TEST(TimingReport, SetupMatrixOrdersSetupsByPlAndCellsByFirstOccurrence) {
  const std::vector<TradeSummary> trades{trade("2024-03-04T10:00:00", "2024-03-04T15:00:00", 10, {}, "Breakout"),
                                         trade("2024-03-04T09:30:00", "2024-03-04T15:00:00", 50),
                                         trade("2024-03-04T10:00:00", "2024-03-04T15:00:00", 50, {}, "Pullback"),
                                         trade("2024-03-04T09:30:00", "2024-03-04T15:00:00", 5, {}, "Breakout"),
                                         trade("2024-03-04", "2024-03-04T15:00:00", 1000, {}, "Untimed")};
  const auto matrix = timing_report(trades, {}).setup_matrix;
  // Pullback and Unassigned tie at 50, and Pullback comes first although its trade stands later in
  // the input. Breakout follows with 10 + 5 = 15. "Untimed" is absent despite its 1000, since a
  // date alone has no time bucket to form a cell with.
  EXPECT_EQ(matrix.setups, (std::vector<std::string>{"Pullback", "Unassigned", "Breakout"}));
  EXPECT_EQ(matrix.buckets, (std::vector<std::string>{"09:30", "10:00"}));
  std::vector<std::string> cells;
  for (const auto& cell : matrix.cells) cells.push_back(cell.setup + "@" + cell.bucket);
  // Unlike the two axes, the cells are not sorted: they follow the input order of the trades that
  // first fill them.
  EXPECT_EQ(cells, (std::vector<std::string>{"Breakout@10:00", "Unassigned@09:30", "Pullback@10:00",
                                             "Breakout@09:30"}));
}

TEST(TimingReport, SetupAndSideFiltersIgnoreCaseAndOnlyClosedTradesCount) {
  std::vector<TradeSummary> trades{trade("2024-03-04T10:00:00", "2024-03-04T15:00:00", 10, {}, "Breakout"),
                                   trade("2024-03-04T10:00:00", "2024-03-04T15:00:00", 20, {}, "Pullback"),
                                   trade("2024-03-04T10:00:00", std::nullopt, 30, {}, "Breakout")};
  // This trade matches both the setup and the side filter, so its status is what keeps its 30 out
  // of the result.
  trades[2].status = "Review";
  TimingReportFilters filters;
  filters.setup = "breakout";
  filters.side = "LONG";
  const auto report = timing_report(trades, filters);
  EXPECT_EQ(report.totals.closed_trade_count, 1);
  EXPECT_EQ(report.totals.net_pl, 10);
}

// ---- holding ----

TEST(HoldingBuckets, WholeCalendarDaysHeld) {
  // The day counts sit on both sides of each boundary, such as 7 and 8 or 30 and 31. A null label
  // means that no bucket index is returned, as for a negative span.
  struct Case {
    int64_t days;
    std::optional<std::string_view> label;
  } cases[] = {{0, "Intraday"},        {1, "1 day"},           {2, "2\u20133 days"},   {3, "2\u20133 days"},
               {4, "4\u20137 days"},   {7, "4\u20137 days"},   {8, "1\u20132 weeks"},  {15, "1\u20132 weeks"},
               {16, "2\u20134 weeks"}, {30, "2\u20134 weeks"}, {31, "1 month+"},       {400, "1 month+"},
               {-1, std::nullopt}};
  for (const auto& c : cases) {
    const auto index = holding::holding_bucket(c.days);
    if (!c.label) {
      EXPECT_EQ(index, std::nullopt) << c.days;
    } else {
      // Stops the test before an empty index is dereferenced.
      ASSERT_TRUE(index) << c.days;
      EXPECT_EQ(holding::kHoldingBuckets[*index], *c.label) << c.days;
    }
  }
}

TEST(HoldingReport, BucketsInTableOrderWithAverageDays) {
  // Days are counted between calendar dates, not in spans of 24 hours: the first trade is held for
  // less than eight full days but runs from the 1st to the 9th, which makes 8.
  const std::vector<TradeSummary> trades{
      trade("2024-03-01T15:59:00", "2024-03-09T09:31:00", 80, {}, "Swing"),  // 8 days: 1-2 weeks
      trade("2024-03-04T09:30:00", "2024-03-04T15:00:00", -20),              // intraday
      trade("2024-03-04T09:30:00", "2024-03-05T09:30:00", 30),               // 1 day
      trade("2024-03-04T09:30:00", "2024-03-20T09:30:00", 40, {}, "Swing"),  // 16 days: 2-4 weeks
      trade("2024-03-09T09:30:00", "2024-03-04T09:30:00", 7),                // negative: no bucket
      trade("bad", "2024-03-04T09:30:00", 3)};
  const auto report = holding::holding_report(trades, {});
  std::vector<std::string> labels;
  for (const auto& row : report.buckets) labels.push_back(row.bucket);
  EXPECT_EQ(labels, (std::vector<std::string>{"Intraday", "1 day", "1\u20132 weeks", "2\u20134 weeks"}));
  EXPECT_EQ(report.buckets[2].avg_days, 8.0);
  EXPECT_EQ(report.totals.closed_trade_count, 6);
  EXPECT_EQ(report.totals.dated_trade_count, 4);
  // The sum includes the two trades without a usable span: 80 - 20 + 30 + 40 + 7 + 3 = 140. The
  // average below divides by the four dated trades only, giving 6.25.
  EXPECT_EQ(report.totals.net_pl, 140);
  EXPECT_EQ(report.totals.avg_days_held, (8 + 0 + 1 + 16) / 4.0);
  EXPECT_EQ(report.totals.best_bucket, "1\u20132 weeks");  // no bucket has 3 trades: all compete
  EXPECT_EQ(report.totals.worst_bucket, "Intraday");
  EXPECT_EQ(report.setup_matrix.buckets, labels);
  // Swing leads with 80 + 40 = 120. Trades without a setup are gathered under "Unassigned".
  EXPECT_EQ(report.setup_matrix.setups, (std::vector<std::string>{"Swing", "Unassigned"}));
}

TEST(HoldingReport, DateFilterBoundsTheCloseDate) {
  // Both trades open on the same day in February, so only their close dates can separate them.
  const std::vector<TradeSummary> trades{trade("2024-02-28T10:00:00", "2024-03-01T11:00:00", 10),
                                         trade("2024-02-28T10:00:00", "2024-02-29T11:00:00", 20)};
  schemas::HoldingReportFilters filters;
  filters.date_from = "2024-03-01";
  EXPECT_EQ(holding::holding_report(trades, filters).totals.net_pl, 10);
}

// ---- monthly ----

TEST(MonthlyReport, MonthsWithTradesOnlyWithRunningTotalAndDailySums) {
  const std::vector<TradeSummary> trades{trade("2024-03-05T10:00:00", "2024-03-05T15:00:00", 70),
                                         trade("2024-03-05T10:00:00", "2024-03-05T11:00:00", 70),
                                         trade("2024-03-06T10:00:00", "2024-03-06T15:00:00", 100),
                                         trade("2024-03-07T10:00:00", "2024-03-07T15:00:00", -90),
                                         trade("2024-01-10T10:00:00", "2024-01-10T15:00:00", -40),
                                         trade("2024-01-02T10:00:00", std::nullopt, 5)};
  // The trade without a close time belongs to no month, though it still counts in the overall
  // totals. February gets no row because nothing closed in it.
  const auto report = monthly::monthly_report(trades, {});
  ASSERT_EQ(report.months.size(), 2u);
  const auto& jan = report.months[0];
  const auto& mar = report.months[1];
  EXPECT_EQ(jan.month, "2024-01");
  EXPECT_EQ(jan.label, "Jan 2024");
  EXPECT_EQ(mar.label, "Mar 2024");
  EXPECT_EQ(mar.net_pl, 150);
  // Runs on from January: -40 + 150 = 110.
  EXPECT_EQ(mar.cumulative_pl, 110);
  EXPECT_EQ(mar.best_day, 140);  // both trades of 03-05 together
  EXPECT_EQ(mar.worst_day, -90);
  EXPECT_EQ(mar.expectancy_dollars, 37.5);
  // The total of 115 includes the 5 from the trade without a close, but the monthly average does
  // not: (150 - 40) / 2 = 55.
  EXPECT_EQ(to_json_text(report.totals),
            R"({"closed_trade_count":6,"net_pl":115.0,"month_count":2,"profitable_months":1,"avg_per_month":55.0,)"
            R"("best_month":"Mar 2024","best_month_pl":150.0,"worst_month":"Jan 2024","worst_month_pl":-40.0})");
}

TEST(MonthlyReport, EmptyJournalGivesNullLeaders) {
  // With no months there is nothing to divide by or to rank, so the average and the leaders are
  // null instead of zero.
  const auto report = monthly::monthly_report(std::vector<TradeSummary>{}, {});
  EXPECT_TRUE(report.months.empty());
  EXPECT_EQ(report.totals.avg_per_month, std::nullopt);
  EXPECT_EQ(report.totals.best_month, std::nullopt);
}

}  // namespace
}  // namespace lw::timing
