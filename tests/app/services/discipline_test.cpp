/*
 * Checks the discipline reports against trades whose profit and loss can be worked out by hand.
 * Fills are entered and rebuilt into trades, then rule checks and mistakes are written straight to
 * the tables under the trade ids, so a trade has to exist before anything can be attached to it.
 * The reports then read that same database, and their figures are compared as values or as exact
 * JSON text, which also fixes field order and the difference between null and zero.
 */
#include "app/services/discipline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/journal.hpp"

namespace lw::discipline {
namespace {

class DisciplineTest : public testing::JournalTest {
 protected:
  // A round trip of 100 shares bought at 10 on `day` and sold at `exit` the same day.
  int64_t round_trip(const std::string& ticker, const std::string& day, double exit,
                     const std::optional<std::string>& setup = std::nullopt) {
    // With 100 shares bought at 10, the result is (exit - 10) x 100, so an exit of 12 gives +200
    // and one of 7 gives -300. Each call within a test uses a fresh ticker, which keeps the last
    // id for that ticker the trade just made.
    add_fill(day + "T10:00:00", "Buy", 100, 10, ticker);
    add_fill(day + "T15:00:00", "Sell", 100, exit, ticker);
    rebuild({ticker});
    const int64_t id = trade_ids(ticker).back();
    // This is the trade's own setup, separate from the setup its checked rules belong to. The
    // by-setup report groups on this one: its Pullback trades are checked against Breakout rules.
    if (setup) conn().execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", setup_id(*setup), id);
    return id;
  }
  int64_t rule(const std::string& setup, const std::string& text, const std::string& type = "entry") {
    conn().execute("INSERT INTO playbook_rules (setup_id, rule_text, rule_type) VALUES (?, ?, ?)", setup_id(setup),
                   text, type);
    // Must directly follow the insert, since a later insert on this connection would change the id
    // returned.
    return conn().last_insert_rowid();
  }
  // One check per answer: 1 followed, 0 broken, null not assessed. Each check gets its own rule
  // unless rules are given.
  void checks(int64_t trade_id, const std::vector<std::optional<int>>& answers, std::vector<int64_t> rules = {}) {
    for (size_t i = 0; i < answers.size(); ++i) {
      // A rule list shorter than the answers is allowed; the answers beyond it get fresh rules.
      // The counter keeps rule texts distinct across calls within a test.
      const int64_t rule_id = i < rules.size() ? rules[i] : rule("Breakout", "rule " + std::to_string(++m_rules));
      conn().execute("INSERT INTO trade_rule_checks (trade_id, rule_id, followed) VALUES (?, ?, ?)", trade_id,
                     rule_id, answers[i]);
    }
  }
  void mistake(int64_t trade_id, const std::string& name) {
    conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 0)", trade_id,
                   mistake_id(name));
  }

 private:
  int m_rules = 0;
};

TEST(AdherenceBand, BoundariesOfTheThreeBands) {
  struct Case {
    double adherence;
    size_t band;
  } cases[] = {{1.0, 0}, {0.999, 0}, {0.9989, 1}, {2.0 / 3, 1}, {0.5, 1}, {0.4999, 2}, {0.0, 2}};
  for (const auto& c : cases) EXPECT_EQ(adherence_band(c.adherence), c.band) << c.adherence;
}

TEST_F(DisciplineTest, BandsSplitAndUngradedTrades) {
  checks(round_trip("AAA", "2024-03-04", 12), {1, 1});            // followed all, +200
  checks(round_trip("BBB", "2024-03-04", 11), {1, 1, 0});         // 0.667, +100
  checks(round_trip("CCC", "2024-03-04", 9), {1, 0});             // 0.5, -100
  checks(round_trip("DDD", "2024-03-04", 8), {0});                // 0, -200
  // A check exists here but has no answer, so the trade counts as ungraded just like FFF, which
  // has no checks at all.
  checks(round_trip("EEE", "2024-03-04", 15), {std::nullopt});    // ungraded
  round_trip("FFF", "2024-03-04", 13);                            // ungraded
  add_fill("2024-03-05T10:00:00", "Buy", 10, 5, "OPN");           // open: never selected
  rebuild({"OPN"});
  checks(trade_ids("OPN").back(), {1});

  const auto report = adherence_report(db(), {});
  ASSERT_EQ(report.bands.size(), 3u);
  // The R figures are null because no stops are entered, and the profit factor is null because the
  // band has no losing trade.
  EXPECT_EQ(to_json_text(report.bands[0]),
            R"({"band":"Followed all","trade_count":1,"net_pl":200.0,"win_rate":1.0,"profit_factor":null,)"
            R"("avg_r":null,"total_r":null,"expectancy_dollars":200.0})");
  EXPECT_EQ(report.bands[1].band, "50\u201399% followed");
  EXPECT_EQ(report.bands[1].trade_count, 2);
  // +100 from BBB against -100 from CCC.
  EXPECT_EQ(report.bands[1].profit_factor, 1.0);
  EXPECT_EQ(report.bands[2].trade_count, 1);
  EXPECT_EQ(report.totals.graded_trade_count, 4);
  EXPECT_EQ(report.totals.ungraded_trade_count, 2);
  // Covers graded trades only: 200 + 100 - 100 - 200. The ungraded EEE and FFF would add 800.
  EXPECT_EQ(report.totals.net_pl, 0);
  EXPECT_EQ(report.totals.followed_all_count, 1);
  EXPECT_EQ(report.totals.deviation_count, 3);
  EXPECT_EQ(report.totals.deviation_expectancy, -200.0 / 3);
  EXPECT_EQ(report.totals.attributed_total, -200);  // +100 - 100 - 200
}

TEST_F(DisciplineTest, BrokenRuleCostsShareEachTradesPl) {
  const int64_t a = rule("Breakout", "Wait for volume", "entry");
  const int64_t b = rule("Pullback", "Stop under the low", "stop");
  const int64_t c = rule("Breakout", "Take half at 2R", "target");
  checks(round_trip("AAA", "2024-03-04", 7), {0, 0, 1}, {a, b, c});  // -300, broke A and B
  checks(round_trip("BBB", "2024-03-05", 11), {0, 1}, {a, c});       // +100, broke A
  checks(round_trip("CCC", "2024-03-06", 12), {1}, {b});             // +200, clean

  const auto report = adherence_report(db(), {});
  ASSERT_EQ(report.by_rule.size(), 2u);
  // The -300 trade broke two rules, so each is attributed half, while involvement charges the full
  // amount to both. C was followed and gets no row.
  EXPECT_EQ(to_json_text(report.by_rule[0]),
            "{\"rule_id\":" + std::to_string(b) +
                R"(,"rule_text":"Stop under the low","rule_type":"stop","setup":"Pullback","broke_count":1,)"
                R"("involvement_pl":-300.0,"attributed_pl":-150.0})");
  EXPECT_EQ(report.by_rule[1].rule_id, a);
  EXPECT_EQ(report.by_rule[1].broke_count, 2);
  EXPECT_EQ(report.by_rule[1].involvement_pl, -200);
  // -150 as half of AAA's loss, plus BBB's whole +100. Attributed shares add up to the trades' own
  // result, -150 - 50 = -200, whereas involvement counts AAA twice.
  EXPECT_EQ(report.by_rule[1].attributed_pl, -50);
  EXPECT_EQ(report.totals.attributed_total, -200);
}

TEST_F(DisciplineTest, SelectionComparesTextDatesAndExactNames) {
  checks(round_trip("AAA", "2024-03-31", 12, "Breakout"), {1});
  checks(round_trip("BBB", "2024-04-01", 11, "Pullback"), {0});

  struct Case {
    AdherenceReportFilters filters;
    int64_t graded;
  } cases[] = {{{}, 2},
               {{std::nullopt, std::nullopt, "2024-03-31", std::nullopt, std::nullopt}, 1},
               {{std::nullopt, "2024-04-01", std::nullopt, std::nullopt, std::nullopt}, 1},
               {{std::nullopt, std::nullopt, std::nullopt, "Breakout", std::nullopt}, 1},
               {{std::nullopt, std::nullopt, std::nullopt, "breakout", std::nullopt}, 0},
               {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Long"}, 2},
               {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "long"}, 0},
               {{account() + 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(adherence_report(db(), c.filters).totals.graded_trade_count, c.graded) << to_json_text(c.filters);
  }
}

TEST_F(DisciplineTest, BySetupRowsOrderedByGradedCountThenFirstMet) {
  checks(round_trip("AAA", "2024-03-01", 12, "Breakout"), {1});
  checks(round_trip("BBB", "2024-03-02", 12, "Pullback"), {0});
  checks(round_trip("CCC", "2024-03-03", 12, "Pullback"), {1});
  checks(round_trip("DDD", "2024-03-04", 9, "Earnings gap"), {1});
  checks(round_trip("EEE", "2024-03-05", 9), {0});  // no setup: totals only
  round_trip("FFF", "2024-03-06", 9, "Breakout");    // ungraded

  const auto report = adherence_by_setup(db(), {});
  std::vector<std::string> setups;
  for (const auto& row : report.by_setup) setups.push_back(row.setup);
  // Earnings gap opened later than Breakout, so it is met first (newest open first).
  EXPECT_EQ(setups, (std::vector<std::string>{"Pullback", "Earnings gap", "Breakout"}));
  EXPECT_EQ(report.by_setup[0].followed_all_count, 1);
  EXPECT_EQ(report.by_setup[0].deviation_count, 1);
  EXPECT_EQ(to_json_text(report.totals),
            R"({"graded_trade_count":5,"net_pl":400.0,"followed_all_count":3,"followed_all_avg_r":null,)"
            R"("followed_all_expectancy":100.0,"deviation_count":2,"deviation_avg_r":null,)"
            R"("deviation_expectancy":50.0,"ungraded_trade_count":1})");
}

TEST_F(DisciplineTest, TrendWeighsAdherenceByAssessedChecks) {
  checks(round_trip("AAA", "2024-01-10", 12), {1});
  mistake(trade_ids("AAA").back(), "Chased");
  round_trip("BBB", "2024-02-10", 11);
  // Parentheses matter: they make ten followed checks, where braces would make a list of two
  // answers.
  checks(round_trip("CCC", "2024-02-11", 9), std::vector<std::optional<int>>(10, 1));
  checks(round_trip("DDD", "2024-02-12", 8), {0, 0});
  round_trip("EEE", "2024-03-10", 7);
  mistake(trade_ids("EEE").back(), "Chased");

  schemas::DisciplineTrendFilters filters;
  filters.date_from = "2024-02-01";
  auto trend = discipline_trend(db(), filters);
  ASSERT_EQ(trend.months.size(), 2u);
  // Ten of twelve assessed checks were followed, giving 0.833; averaging the two graded trades
  // would give 0.5. BBB has no checks but still counts in the trades and net result.
  EXPECT_EQ(to_json_text(trend.months[0]),
            R"({"month":"2024-02","trade_count":3,"net_pl":-200.0,"adherence_pct":0.8333333333333334,)"
            R"("graded_trade_count":2,"mistake_trade_count":0,"mistake_pl":0.0,"deviation_trade_count":1,)"
            R"("deviation_pl":-200.0})");
  EXPECT_EQ(trend.months[1].adherence_pct, std::nullopt);
  // March has no assessed checks, so the last adherence falls back to February's, while the last
  // mistake figure is March's own.
  EXPECT_EQ(to_json_text(trend.summary),
            R"({"month_count":2,"first_month":"2024-02","last_month":"2024-03","adherence_first":0.8333333333333334,)"
            R"("adherence_last":0.8333333333333334,"mistake_pl_first":0.0,"mistake_pl_last":-300.0})");

  trend = discipline_trend(db(), {});
  EXPECT_EQ(trend.summary.month_count, 3);
  EXPECT_EQ(trend.summary.adherence_first, 1.0);
  // The January trade with a mistake made money, so mistake results can be positive.
  EXPECT_EQ(trend.summary.mistake_pl_first, 200.0);

  const auto empty = discipline_trend(db(), {account() + 1, std::nullopt, std::nullopt});
  // With no months the ends are null, unlike a month without mistakes, which reports 0.0.
  EXPECT_EQ(to_json_text(empty.summary),
            R"({"month_count":0,"first_month":null,"last_month":null,"adherence_first":null,"adherence_last":null,)"
            R"("mistake_pl_first":null,"mistake_pl_last":null})");
}

}  // namespace
}  // namespace lw::discipline
