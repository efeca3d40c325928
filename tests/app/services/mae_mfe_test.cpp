/*
 * Checks the report on how far closed trades moved against and in favour of their entry, using
 * fills, stops and price bars stored in a test journal. The tests build trades with round_trip(),
 * add a stop where results in multiples of the initial risk are needed, store bars with add_bars()
 * and then read mae_mfe_report(). All bars of one add_bars() call share a low and a high, so an
 * excursion is simply the distance from the entry to one of these two prices.
 */
#include "app/services/mae_mfe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/journal.hpp"

namespace lw::mae_mfe {
namespace {

class MaeMfeTest : public testing::JournalTest {
 protected:
  // A round trip of 100 shares on one day, 10:00 to 15:00; returns its trade id.
  int64_t round_trip(const std::string& ticker, const std::string& day, double entry, double exit,
                     const std::string& side = "Buy") {
    // Any side other than "Buy" is taken as a short, which needs its own closing side.
    const std::string close_side = side == "Buy" ? "Sell" : "Buy to Cover";
    add_fill(day + "T10:00:00", side, 100, entry, ticker);
    add_fill(day + "T15:00:00", close_side, 100, exit, ticker);
    rebuild({ticker});
    return trade_ids(ticker).back();
  }
  // Bars of one series at the given times, all with the same low and high.
  void add_bars(const std::string& ticker, const std::string& interval, const std::vector<std::string>& times,
                double low, double high) {
    for (const auto& at : times) {
      // The open is stored as the low and the close as the high, so the values bind as low, high,
      // low, high. The hash joins ticker, interval and time to keep each row distinct.
      conn().execute(
          "INSERT INTO intraday_bars (ticker, interval, bar_datetime, open, high, low, close, import_hash) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          ticker, interval, at, low, high, low, high, ticker + interval + at);
    }
  }
  static std::vector<std::string> times(const std::string& day, const std::vector<std::string>& clocks) {
    std::vector<std::string> out;
    for (const auto& c : clocks) out.push_back(day + "T" + c);
    return out;
  }
};

TEST_F(MaeMfeTest, LongTradeThatNeverWentAgainstItHasNoAdverseExcursion) {
  const int64_t id = round_trip("ABC", "2024-03-04", 10, 11);
  add_stop(id, "initial", 9);
  // The low of 10.2 stays above the entry at 10, so the adverse excursion is held at 0 and does
  // not go negative. The best move is 12.5 - 10 = 2.5 a share, or $250; with $100 at risk that is
  // 2.5R, and the $100 gained captures 0.4 of it.
  add_bars("ABC", "5m", times("2024-03-04", {"10:00:00", "11:00:00", "15:00:00"}), 10.2, 12.5);
  add_bars("ABC", "5m", times("2024-03-04", {"09:55:00", "15:05:00"}), 1, 100);  // outside the trade's life

  const auto report = mae_mfe_report(db(), {});
  ASSERT_EQ(report.trades.size(), 1u);
  // Comparing the JSON text also fixes the order of the keys and the way numbers and nulls are
  // written.
  EXPECT_EQ(to_json_text(report.trades[0]),
            "{\"trade_id\":" + std::to_string(id) +
                R"(,"ticker":"ABC","direction":"Long","open_datetime":"2024-03-04T10:00:00",)"
                R"("close_datetime":"2024-03-04T15:00:00","account_id":)" + std::to_string(account()) +
                R"(,"account_name":"Main","account_display_name":"Main account","setup":null,"avg_entry":10.0,)"
                R"("realized_pl":100.0,"realized_r":1.0,"initial_risk_dollars":100.0,"total_shares":100.0,)"
                R"("interval_used":"5m","bar_count":3,"mae_per_share":0.0,"mfe_per_share":2.5,"mae_dollars":0.0,)"
                R"("mfe_dollars":250.0,"mae_r":0.0,"mfe_r":2.5,"capture_efficiency":0.4,"excursion_ratio":0.0})");
  EXPECT_EQ(report.summary.trades_without_bars, 0);
}

TEST_F(MaeMfeTest, FinestIntervalWithThreeBarsWinsAndOneMinuteBarsAreNeverUsed) {
  round_trip("ABC", "2024-03-04", 10, 11);
  // Four 1-minute bars would win if that interval were considered. The 2-minute series is one bar
  // short of three, so 5m is the finest that qualifies; the midnight daily bar lies before the
  // entry.
  add_bars("ABC", "1m", times("2024-03-04", {"10:00:00", "10:01:00", "10:02:00", "10:03:00"}), 5, 20);
  add_bars("ABC", "2m", times("2024-03-04", {"10:00:00", "10:02:00"}), 6, 19);
  add_bars("ABC", "5m", times("2024-03-04", {"10:00:00", "10:05:00", "10:10:00", "10:15:00"}), 9.5, 11.5);
  add_bars("ABC", "daily", times("2024-03-04", {"00:00:00"}), 1, 50);
  // A short trade on another ticker with only daily bars.
  round_trip("XYZ", "2024-03-05", 50, 45, "Sell Short");
  // Daily bars normally have no clock time, but these need one so that three of them fall between
  // the entry at 10:00 and the exit at 15:00.
  add_bars("XYZ", "daily", {"2024-03-05T10:00:00", "2024-03-05T12:00:00", "2024-03-05T15:00:00"}, 44, 52);

  const auto report = mae_mfe_report(db(), {});
  ASSERT_EQ(report.trades.size(), 2u);
  // Newest open first.
  EXPECT_EQ(report.trades[0].ticker, "XYZ");
  EXPECT_EQ(report.trades[0].interval_used, "daily");
  EXPECT_EQ(report.trades[0].mae_per_share, 2);  // 52 - 50 against a short
  EXPECT_EQ(report.trades[0].mfe_per_share, 6);  // 50 - 44
  EXPECT_EQ(report.trades[1].interval_used, "5m");
  EXPECT_EQ(report.trades[1].bar_count, 4);
  EXPECT_EQ(report.trades[1].mae_dollars, 50);
  EXPECT_EQ(report.trades[1].mae_r, std::nullopt);  // no initial risk
  // The gain of 1 over a best move of 1.5, rounded to four decimals.
  EXPECT_EQ(report.trades[1].capture_efficiency, 0.6667);
}

TEST_F(MaeMfeTest, TradesWithoutEnoughBarsOrEntryAreCountedApart) {
  round_trip("ABC", "2024-03-04", 10, 11);                                     // no bars at all
  round_trip("DEF", "2024-03-04", 10, 11);                                     // two bars only
  add_bars("DEF", "2m", times("2024-03-04", {"10:00:00", "10:02:00"}), 9, 12);
  add_fill("2024-03-06T10:00:00", "Buy", 10, 5, "OPN");                        // open: not reported
  rebuild({"OPN"});
  // Three bars would be enough for a report, so the trade is left out only because it is still
  // open. It is not counted among the trades without bars either.
  add_bars("OPN", "2m", times("2024-03-06", {"10:00:00", "10:02:00", "10:04:00"}), 4, 6);

  const auto report = mae_mfe_report(db(), {});
  EXPECT_TRUE(report.trades.empty());
  // With no trades to average, the figures are null and not zero.
  EXPECT_EQ(to_json_text(report.summary),
            R"({"trade_count":0,"trades_without_bars":2,"avg_mae_r":null,"avg_mfe_r":null,)"
            R"("avg_capture_efficiency":null,"median_mae_r":null,"median_mfe_r":null})");
}

TEST_F(MaeMfeTest, MedianIsTheUpperMiddleAndAveragesUseRoundedValues) {
  const std::vector<std::string> days{"2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07"};
  for (size_t i = 0; i < days.size(); ++i) {
    const std::string ticker = "T" + std::to_string(i);
    // Entry and exit are equal, so nothing is realized and the capture efficiency is 0 for each
    // trade.
    add_stop(round_trip(ticker, days[i], 10, 10), "initial", 9);  // 1R = $100
    // The lows are 9, 8, 7 and 6 against an entry of 10, which gives adverse moves of 1R to 4R.
    // The high of 10.5 gives each trade 0.5R in its favour.
    add_bars(ticker, "15m", times(days[i], {"10:00:00", "12:00:00", "15:00:00"}), 9.0 - i, 10.5);
  }
  const auto report = mae_mfe_report(db(), {});
  ASSERT_EQ(report.trades.size(), 4u);
  // With an even count the median takes the upper of the two middle values, 3, and not their mean
  // of 2.5.
  EXPECT_EQ(report.summary.median_mae_r, 3.0);  // of 1, 2, 3, 4
  EXPECT_EQ(report.summary.avg_mae_r, 2.5);
  EXPECT_EQ(report.summary.median_mfe_r, 0.5);
  EXPECT_EQ(report.summary.avg_capture_efficiency, 0.0);
}

TEST_F(MaeMfeTest, FilterComparesTextDatesExactSetupAndSideIgnoringCase) {
  const int64_t id = round_trip("ABC", "2024-03-31", 10, 11);
  add_bars("ABC", "30m", times("2024-03-31", {"10:00:00", "10:30:00", "11:00:00"}), 9.5, 11.5);
  // The trade is built from fills without a setup, so one is written to its row directly.
  conn().execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", setup_id("Breakout"), id);

  // The filter fields are account, first day, last day, setup and side. A last day equal to the
  // trade's own day keeps it although it opened at 10:00, so the time of day does not count.
  struct Case {
    MaeMfeFilters filters;
    size_t rows;
  } cases[] = {{{std::nullopt, std::nullopt, "2024-03-31", std::nullopt, std::nullopt}, 1},
               {{std::nullopt, "2024-04-01", std::nullopt, std::nullopt, std::nullopt}, 0},
               {{std::nullopt, std::nullopt, std::nullopt, "Breakout", "LONG"}, 1},
               {{std::nullopt, std::nullopt, std::nullopt, "breakout", std::nullopt}, 0},
               {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "short"}, 0},
               {{account() + 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 0}};
  for (const auto& c : cases) {
    const auto report = mae_mfe_report(db(), c.filters);
    EXPECT_EQ(report.trades.size(), c.rows) << to_json_text(c.filters);
    // A trade that the filter removes is not counted as lacking bars.
    EXPECT_EQ(report.summary.trades_without_bars, 0) << to_json_text(c.filters);
  }
}

}  // namespace
}  // namespace lw::mae_mfe
