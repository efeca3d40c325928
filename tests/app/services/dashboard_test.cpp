#include "app/services/dashboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/local_clock.hpp"
#include "app/services/account_values.hpp"
#include "app/services/review.hpp"
#include "app/services/trades.hpp"
#include "support/journal.hpp"

namespace {

using lw::schemas::DashboardResponse;
using lw::schemas::EquityCurvePoint;
using lw::schemas::TradeSummary;

TradeSummary closed_trade(int64_t id, const std::optional<std::string>& close_datetime, double realized_pl) {
  TradeSummary t;
  t.trade_id = id;
  t.status = "Closed";
  t.close_datetime = close_datetime;
  t.realized_pl = realized_pl;
  return t;
}

TEST(DashboardStreaks, WalkClosedTradesInCloseOrder) {
  struct Case {
    const char* name;
    std::vector<TradeSummary> trades;  // in listing order
    int64_t current_win, current_loss, longest_win, longest_loss;
  };
  const Case cases[] = {
      {"+10 +5 0 -3 -4 in close order",
       {closed_trade(5, "2024-03-05T10:00:00", -4), closed_trade(4, "2024-03-04T10:00:00", -3),
        closed_trade(3, "2024-03-03T10:00:00", 0), closed_trade(2, "2024-03-02T10:00:00", 5),
        closed_trade(1, "2024-03-01T10:00:00", 10)},
       0, 2, 2, 2},
      {"a scratch ends a winning run without starting a losing one",
       {closed_trade(3, "2024-03-03T10:00:00", 0), closed_trade(2, "2024-03-02T10:00:00", 1),
        closed_trade(1, "2024-03-01T10:00:00", 1)},
       0, 0, 2, 0},
      {"close order, not listing order, decides",
       {closed_trade(3, "2024-03-01T10:00:00", 7), closed_trade(2, "2024-03-03T10:00:00", 2),
        closed_trade(1, "2024-03-02T10:00:00", -1)},
       1, 0, 1, 1},
      {"a missing close date sorts first; equal dates keep listing order",
       {closed_trade(3, "2024-03-02T10:00:00", -2), closed_trade(2, "2024-03-02T10:00:00", 3),
        closed_trade(1, std::nullopt, 4)},
       1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DashboardResponse d = lw::dashboard::dashboard_summary_from_trades(c.trades);
    EXPECT_EQ(d.current_win_streak, c.current_win);
    EXPECT_EQ(d.current_loss_streak, c.current_loss);
    EXPECT_EQ(d.longest_win_streak, c.longest_win);
    EXPECT_EQ(d.longest_loss_streak, c.longest_loss);
  }
}

TEST(DashboardSummary, EmptyJournalGivesZerosAndNulls) {
  const DashboardResponse d = lw::dashboard::dashboard_summary_from_trades({});
  EXPECT_EQ(d.open_trades + d.closed_trades + d.review_trades, 0);
  EXPECT_EQ(d.total_realized_pl, 0);
  EXPECT_EQ(d.current_open_risk, 0);
  EXPECT_FALSE(d.total_r || d.average_r || d.win_rate || d.profit_factor);
  EXPECT_FALSE(d.open_now_pl_dollars || d.open_stop_pl_dollars || d.open_giveback_to_stop_dollars);
  EXPECT_EQ(d.longest_win_streak + d.longest_loss_streak, 0);
}

// ABC: 100 bought at 50 with an initial stop at 48 (risk 200), sold in two halves at 54 and 56
// (closed, +500). XYZ: 100 bought at 20 with an initial stop at 19 (risk 100), half sold at 22
// (+100, still open), current stop at 21.
class DashboardJournal : public lw::testing::JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
    add_fill("2024-03-05T10:00:00", "Sell", 50, 54);
    add_fill("2024-03-06T10:00:00", "Sell", 50, 56);
    add_fill("2024-03-04T10:00:00", "Buy", 100, 20, "XYZ");
    add_fill("2024-03-05T11:00:00", "Sell", 50, 22, "XYZ");
    rebuild({"ABC", "XYZ"});
    m_abc = trade_ids("ABC").at(0);
    m_xyz = trade_ids("XYZ").at(0);
    add_stop(m_abc, "initial", 48);
    add_stop(m_xyz, "initial", 19);
    add_stop(m_xyz, "current", 21);
  }

  std::vector<TradeSummary> summaries() { return lw::trades::trade_summaries(db()); }

  int64_t m_abc = 0;
  int64_t m_xyz = 0;
};

TEST_F(DashboardJournal, HeadlineFiguresCountPartialExitsOfOpenTrades) {
  const auto trades = summaries();
  const DashboardResponse d = lw::dashboard::dashboard_summary_from_trades(trades);
  EXPECT_EQ(d.open_trades, 1);
  EXPECT_EQ(d.closed_trades, 1);
  EXPECT_EQ(d.review_trades, 0);
  EXPECT_DOUBLE_EQ(d.total_realized_pl, 600);  // the open trade's +100 included
  ASSERT_TRUE(d.total_r);
  EXPECT_DOUBLE_EQ(*d.total_r, 2.5);  // only the closed trade: 500 / 200
  EXPECT_DOUBLE_EQ(d.win_rate.value_or(-1), 1.0);
  EXPECT_EQ(d.current_win_streak, 1);  // the open trade's profit is no streak
  EXPECT_EQ(d.longest_win_streak, 1);
  // No quotes: the figures at the current price are null, the one at the stop is not.
  EXPECT_FALSE(d.open_now_pl_dollars);
  EXPECT_FALSE(d.open_giveback_to_stop_dollars);
  ASSERT_TRUE(d.open_stop_pl_dollars);
  EXPECT_DOUBLE_EQ(*d.open_stop_pl_dollars, 150);  // realized 100, plus (21 - 20) x 50 at the stop
}

TEST_F(DashboardJournal, EquityCurveMovesAtEveryExit) {
  const auto trades = summaries();
  const auto curve = lw::dashboard::dashboard_equity_curve_from_trades(db(), trades);
  ASSERT_EQ(curve.size(), 3u);
  struct Want {
    int64_t trade_id;
    const char* close_datetime;
    const char* status;
    double realized_pl, cumulative_pl;
    std::optional<double> r_multiple;
  };
  const Want want[] = {{m_abc, "2024-03-05T10:00:00", "Closed", 200, 200, 1.0},
                       {m_xyz, "2024-03-05T11:00:00", "Open", 100, 300, 1.0},
                       {m_abc, "2024-03-06T10:00:00", "Closed", 300, 600, 1.5}};
  for (size_t i = 0; i < curve.size(); ++i) {
    SCOPED_TRACE(i);
    const EquityCurvePoint& p = curve[i];
    EXPECT_EQ(p.trade_id, want[i].trade_id);
    EXPECT_EQ(p.event_type, "Realized Exit");
    EXPECT_EQ(p.close_datetime, want[i].close_datetime);
    EXPECT_EQ(p.close_date, std::string(want[i].close_datetime).substr(0, 10));
    EXPECT_EQ(p.status, want[i].status);
    EXPECT_DOUBLE_EQ(p.realized_pl, want[i].realized_pl);
    EXPECT_DOUBLE_EQ(p.cumulative_pl, want[i].cumulative_pl);
    ASSERT_TRUE(p.r_multiple);
    EXPECT_DOUBLE_EQ(*p.r_multiple, *want[i].r_multiple);
    EXPECT_EQ(p.account_name, "Main");
    EXPECT_EQ(p.account_display_name, "Main account");
  }
  EXPECT_DOUBLE_EQ(curve.back().cumulative_pl, lw::dashboard::dashboard_summary_from_trades(trades).total_realized_pl);

  // Only the trades handed over count, and an account filter keeps to that account.
  const std::vector<TradeSummary> only_xyz{trades.front().trade_id == m_xyz ? trades.front() : trades.back()};
  EXPECT_EQ(lw::dashboard::dashboard_equity_curve_from_trades(db(), only_xyz).size(), 1u);
  EXPECT_TRUE(lw::dashboard::dashboard_equity_curve_from_trades(db(), trades, account() + 1).empty());
  EXPECT_TRUE(lw::dashboard::dashboard_equity_curve_from_trades(db(), {}).empty());
}

TEST_F(DashboardJournal, ExitWithoutRealizedPlMakesNoPoint) {
  // A trade under review whose exit has no stored P/L yet.
  conn().execute("UPDATE trades SET status = 'Review' WHERE trade_id = ?", m_abc);
  conn().execute(
      "UPDATE execution_assignments SET realized_pl = NULL WHERE trade_id = ? AND side = 'Sell' AND price = 56", m_abc);
  const auto trades = summaries();
  const auto curve = lw::dashboard::dashboard_equity_curve_from_trades(db(), trades);
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_EQ(curve.back().status, "Open");
  EXPECT_EQ(lw::dashboard::dashboard_summary_from_trades(trades).review_trades, 1);
}

// The screen is made in one pass over the streaming summaries (per-account tallies, the curve
// filled trade by trade); each piece must read, byte for byte, as the list forms make it from
// the whole list: two accounts with starting values and dates, adjustments, every kind of period
// rule, trades opened and closed today (so the day, week and month measures count), an open
// trade with a quote, a losing trade without R, an inactive account; all accounts, each one, an
// unknown one.
TEST_F(DashboardJournal, OnePassGivesWhatTheListFormsGive) {
  const std::string today = lw::local_clock::today();
  const int64_t other = add_account("Other");
  const int64_t idle = add_account("Idle");
  add_fill(today + "T09:31:00", "Buy", 300, 10.37, "QRS", "TOS", other);
  add_fill(today + "T09:52:00", "Sell", 120, 9.91, "QRS", "TOS", other);
  add_fill(today + "T10:12:00", "Sell", 180, 10.13, "QRS", "TOS", other);
  add_fill(today + "T09:40:00", "Buy", 70, 33.3, "QRS", "TOS", other);
  add_fill("2024-02-01T09:40:00", "Buy", 10, 5, "IDL", "TOS", idle);
  add_fill("2024-02-02T09:40:00", "Sell", 10, 4, "IDL", "TOS", idle);
  add_fill(today + "T09:35:00", "Sell Short", 50, 41.7, "ABC");
  add_fill(today + "T11:35:00", "Buy to Cover", 50, 42.9, "ABC");
  rebuild({"QRS"}, other);
  rebuild({"IDL"}, idle);
  rebuild({"ABC", "XYZ"});
  for (const int64_t id : trade_ids("QRS", other)) add_stop(id, "initial", 9.8);
  add_quote("XYZ", 23.5, today + "T15:00:00");
  add_quote("QRS", 31.1, today + "T15:00:00");
  conn().execute("UPDATE accounts SET is_active = 0 WHERE account_id = ?", idle);
  conn().execute(
      "INSERT INTO account_equity_settings (account_id, starting_value, starting_date, sizing_equity_mode) "
      "VALUES (?, 25000, '2024-03-05', 'mark_to_market'), (?, 8000, NULL, 'realized')",
      account(), other);
  conn().execute(
      "INSERT INTO account_value_adjustments (account_id, adjustment_date, amount) VALUES (?, '2024-03-01', 500), "
      "(?, '2024-03-06', -250.5), (?, ?, 1000)",
      account(), account(), other, today);
  for (const int64_t id : {account(), other}) {
    conn().execute(
        "INSERT INTO account_risk_limits (account_id, period, metric, limit_value, unit) VALUES "
        "(?, 'day', 'realized_loss', 2, 'ru'), (?, 'week', 'new_risk', 3, 'ru'), (?, 'month', 'new_risk', 5, 'pct'), "
        "(?, 'month', 'realized_loss', 1.5, 'pct')",
        id, id, id, id);
  }

  const auto text = [](const auto& value) { return lw::to_json_text(value); };
  for (const std::optional<int64_t> account_id : {std::optional<int64_t>{}, std::optional<int64_t>{account()},
                                                  std::optional<int64_t>{other}, std::optional<int64_t>{idle},
                                                  std::optional<int64_t>{idle + 1}}) {
    SCOPED_TRACE(account_id ? std::to_string(*account_id) : "all");
    lw::trades::TradeFilters filters;
    filters.account_id = account_id;
    const auto trades = lw::trades::trade_summaries(db(), filters);
    const auto screen = lw::dashboard::dashboard_bootstrap(db(), account_id);

    EXPECT_EQ(text(screen.summary), text(lw::dashboard::dashboard_summary_from_trades(trades)));
    EXPECT_EQ(text(screen.equity_curve), text(lw::dashboard::dashboard_equity_curve_from_trades(db(), trades, account_id)));
    EXPECT_EQ(text(screen.review_counts), text(lw::review::review_counts_from_summaries(trades)));
    const auto risks = lw::account_values::account_risk_summary(db(), account_id, trades);
    EXPECT_EQ(text(screen.account_risks), text(risks));
    EXPECT_EQ(text(screen.portfolio_return), text(lw::account_values::portfolio_return(db(), account_id, trades, risks)));
    std::vector<TradeSummary> open;
    for (const TradeSummary& t : trades) {
      if (t.status == "Open") open.push_back(t);
    }
    EXPECT_EQ(text(screen.open_trades), text(open));
    if (!account_id || *account_id == other) {
      // The rules measured something today, so the comparison is not one of zeros.
      ASSERT_FALSE(screen.account_risks.empty());
      double used = 0;
      for (const auto& row : screen.account_risks) {
        for (const auto& state : row.risk_limits) used += state.used_dollars;
      }
      EXPECT_GT(used, 0);
    }
  }
}

// The route writes the screen piece by piece after one pass over the summaries, holding the open
// trades as text and the exits in a compact form meanwhile: that text, whole or drained as a
// server drains it, must be the record's byte for byte, and its curve the one the exits query
// gives. Eighty open trades with partial exits at the same minute (assignment order and id
// decide), their text spanning several pieces; one exit whose New York time was converted from
// another zone (it sorts by that time, the last of all); a setup on one trade; a second account
// with a display name and a short trade; all accounts, each one, an unknown one.
TEST_F(DashboardJournal, WrittenScreenIsTheRecordsText) {
  const int64_t other = add_account("Other", "The other one");
  std::vector<std::string> tickers;
  for (int i = 0; i < 80; ++i) {
    tickers.push_back("T" + std::to_string(i));
    add_fill("2024-04-01T09:45:00", "Buy", 100 + i, 10 + i, tickers.back());
    add_fill("2024-04-02T10:00:00", "Sell", 10, 11 + i, tickers.back());
  }
  rebuild(tickers);
  add_fill("2024-04-03T09:45:00", "Sell Short", 40, 30, "QRS", "TOS", other);
  add_fill("2024-04-04T09:45:00", "Buy to Cover", 40, 28, "QRS", "TOS", other);
  rebuild({"QRS"}, other);
  conn().execute("UPDATE trades SET setup_id = ? WHERE ticker = 'T1'", setup_id("Breakout"));
  conn().execute(
      "UPDATE raw_executions SET execution_datetime_et = '2024-04-05T08:00:00' WHERE ticker = 'T3' AND side = 'Sell'");
  const auto text = [](const auto& value) { return lw::to_json_text(value); };

  for (const std::optional<int64_t> account_id : {std::optional<int64_t>{}, std::optional<int64_t>{account()},
                                                  std::optional<int64_t>{other}, std::optional<int64_t>{other + 1}}) {
    SCOPED_TRACE(account_id ? std::to_string(*account_id) : "all");
    const auto screen = lw::dashboard::dashboard_bootstrap(db(), account_id);
    const std::string want = text(screen);
    lw::trades::TradeFilters filters;
    filters.account_id = account_id;
    EXPECT_EQ(text(screen.equity_curve),
              text(lw::dashboard::dashboard_equity_curve_from_trades(db(), lw::trades::trade_summaries(db(), filters),
                                                                     account_id)));
    if (!account_id || *account_id == account()) {
      ASSERT_EQ(screen.open_trades.size(), 81u);
      ASSERT_GT(text(screen.open_trades).size(), size_t{64} << 10);
      ASSERT_EQ(screen.equity_curve.size(), account_id ? 83u : 84u);
      EXPECT_EQ(screen.equity_curve.back().ticker, "T3");
      EXPECT_EQ(screen.equity_curve.back().close_datetime, "2024-04-05T08:00:00");
    }

    lw::JsonWriter whole;
    lw::dashboard::write_dashboard_bootstrap(db(), account_id, whole);
    EXPECT_EQ(whole.take(), want);

    std::string sent;
    lw::JsonWriter drained;
    drained.drain_into(
        [&](std::string& text) {
          sent += text;
          text.clear();
        },
        1);
    lw::dashboard::write_dashboard_bootstrap(db(), account_id, drained);
    sent += drained.take();
    EXPECT_EQ(sent, want);
  }
}

}  // namespace
