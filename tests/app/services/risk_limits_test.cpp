/*
 * Checks how risk rules turn into dollar limits and breach states, and how an account's stored
 * rules, style presets and throttle settings are written and read back. The first tests hand plain
 * values to the period and state functions, with today's date as an argument, so their results
 * don't depend on the clock. The RiskLimitsJournal tests work against a database account and run
 * their steps in order, later expectations building on what earlier calls stored. Refused requests
 * are compared by their message text, then by reading the stored rules again to show that they
 * survived.
 */
#include "app/services/risk_limits.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/account_values.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

using risk_limits::AccountRiskLimit;
using risk_limits::DatedAmount;
using risk_limits::RiskLimitIn;
using risk_limits::TradeSummary;

// Fills one rule without an account id, which the state tests don't check. The defaults give an
// enabled rule with the lock action, so a case spells out only what differs.
AccountRiskLimit rule(const std::string& period, const std::string& metric, double value, const std::string& unit,
                      const std::string& action = "lock", bool enabled = true) {
  AccountRiskLimit r;
  r.period = period;
  r.metric = metric;
  r.limit_value = value;
  r.unit = unit;
  r.action = action;
  r.enabled = enabled;
  return r;
}

using Update = schemas::ThrottleUpdate;
using Field = http::Given<double> Update::*;

// A throttle update that sends the given fields (a nullopt value sends null).
Update throttle(std::initializer_list<std::pair<Field, std::optional<double>>> fields) {
  // Fields missing from the list keep their default state, which is how a case says that a field
  // was not sent at all.
  Update update;
  // Each key is a pointer to member, so one loop can set any of the fields. The leading true marks
  // the field as sent, and that is what separates a sent null, which clears the setting, from an
  // absent field, which leaves it alone.
  for (const auto& [field, value] : fields) update.*field = {true, value};
  return update;
}

// Sets just the two values a new-risk rule works from: the opening time places the trade in a
// period, and the initial risk is the amount added up. A nullopt risk adds nothing to the sum.
TradeSummary opened(const std::string& open_datetime, std::optional<double> initial_risk) {
  TradeSummary t;
  t.open_datetime = open_datetime;
  t.initial_risk_dollars = initial_risk;
  return t;
}

// ---- periods ----

TEST(PeriodBounds, DayWeekMonth) {
  // Both bounds are inclusive dates, so a day period starts and ends on the same date.
  struct Case {
    const char* period;
    const char* today;
    const char* start;
    const char* end;
  };
  // Weeks run from Monday to Sunday. 2024-12-31 is a Tuesday, so its week starts on 2024-12-30 and
  // runs into the next year, to 2025-01-05. The month rows need the real month length, 29 days in
  // February 2024 and 28 in 2023.
  const Case cases[]{
      {"day", "2024-03-06", "2024-03-06", "2024-03-06"},
      {"week", "2024-03-06", "2024-03-04", "2024-03-10"},  // a Wednesday
      {"week", "2024-03-04", "2024-03-04", "2024-03-10"},  // the Monday itself
      {"week", "2024-03-10", "2024-03-04", "2024-03-10"},  // the Sunday closes the week
      {"week", "2024-12-31", "2024-12-30", "2025-01-05"},  // across the year end
      {"month", "2024-03-06", "2024-03-01", "2024-03-31"},
      {"month", "2024-02-10", "2024-02-01", "2024-02-29"},  // leap year
      {"month", "2023-02-10", "2023-02-01", "2023-02-28"},
      {"month", "2024-12-15", "2024-12-01", "2024-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.period) + " " + c.today);
    const auto bounds = risk_limits::period_bounds(c.period, c.today);
    EXPECT_EQ(bounds.start, c.start);
    EXPECT_EQ(bounds.end, c.end);
  }
  // An unknown period is refused with an error that repeats the word, not mapped to some default
  // range.
  EXPECT_EQ(request_error_of([] { risk_limits::period_bounds("year", "2024-03-06"); }), "Unknown period: year");
}

// ---- states ----

TEST(LimitStates, MeasureTheCurrentPeriods) {
  const std::string today = "2024-03-06";  // Wednesday; week 03-04..03-10
  // A missing risk unit is a nullopt, while missing equity is passed as 0. Either one leaves
  // limit_dollars empty for the rules that depend on it, and then used_pct is empty too and the
  // rule can't breach, however large the loss.
  struct Case {
    const char* name;
    AccountRiskLimit rule;
    std::vector<DatedAmount> events;
    std::optional<double> risk_unit;
    double equity;
    std::optional<double> limit_dollars;
    double used;
    std::optional<double> used_pct;
    bool breached;
    const char* label;
  };
  // An ru limit is the value times the risk unit, 2.0 * 250 = 500; a pct limit is a share of
  // equity, 6% of 50000 = 3000. Usage is the net loss inside the period, floored at 0: -300 + 100
  // gives 200 used, and 200 / 500 = 0.4. So used_pct is a fraction, where 1.0 means the limit is
  // fully used. Reaching the limit is enough to breach, as 500 of 500 shows. An event with an
  // empty date falls in no period.
  const std::vector<Case> cases{
      {"loss equal to the limit breaches", rule("day", "realized_loss", 2.0, "ru"),
       {{"2024-03-06", -500}}, 250, 0, 500, 500, 1.0, true, "Daily loss stop"},
      {"profits offset losses inside the period", rule("day", "realized_loss", 2.0, "ru"),
       {{"2024-03-06", -300}, {"2024-03-06", 100}, {"2024-03-05", -900}}, 250, 0, 500, 200, 0.4, false,
       "Daily loss stop"},
      {"a net profit uses nothing", rule("day", "realized_loss", 2.0, "ru"),
       {{"2024-03-06", -100}, {"2024-03-06", 300}}, 250, 0, 500, 0, 0.0, false, "Daily loss stop"},
      {"week takes Monday to Sunday", rule("week", "realized_loss", 4.0, "ru", "warn"),
       {{"2024-03-03", -999}, {"2024-03-04", -100}, {"2024-03-10", -100}, {"2024-03-11", -999}, {"", -999}}, 100, 0,
       400, 200, 0.5, false, "Weekly loss stop"},
      {"percent of sizing equity", rule("month", "realized_loss", 6.0, "pct"),
       {{"2024-03-01", -3500}, {"2024-03-31", 400}, {"2024-02-29", -5000}}, 250, 50000, 3000, 3100, 3100.0 / 3000.0,
       true, "Monthly loss stop"},
      {"no sizing equity: no dollar limit, never breached", rule("month", "realized_loss", 6.0, "pct"),
       {{"2024-03-06", -5000}}, 250, 0, std::nullopt, 5000, std::nullopt, false, "Monthly loss stop"},
      {"no risk unit: no dollar limit", rule("day", "realized_loss", 2.0, "ru"), {{"2024-03-06", -5000}},
       std::nullopt, 50000, std::nullopt, 5000, std::nullopt, false, "Daily loss stop"},
      {"negative risk unit: no dollar limit", rule("day", "realized_loss", 2.0, "ru"), {}, -10, 50000, std::nullopt,
       0, std::nullopt, false, "Daily loss stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trade list stays empty because these rules all measure realized_loss, which is computed
    // from the dated amounts.
    const auto states =
        risk_limits::compute_limit_states({c.rule}, c.events, std::vector<TradeSummary>{}, c.risk_unit, c.equity, today);
    // An assertion that stops the test here, since the next line would index an empty vector if no
    // state came back.
    ASSERT_EQ(states.size(), 1u);
    const auto& s = states[0];
    expect_opt(s.limit_dollars, c.limit_dollars, "limit_dollars");
    EXPECT_DOUBLE_EQ(s.used_dollars, c.used);
    expect_opt(s.used_pct, c.used_pct, "used_pct");
    EXPECT_EQ(s.breached, c.breached);
    EXPECT_EQ(s.label, c.label);
    // The action and the raw limit value are carried over from the rule, so a state can be shown
    // without looking the rule up again.
    EXPECT_EQ(s.action, c.rule.action);
    EXPECT_EQ(s.limit_value, c.rule.limit_value);
  }
}

TEST(LimitStates, NewRiskCountsTradesOpenedInThePeriodAndSkipsDisabledRules) {
  // The sums nest by period. The day holds 300, the week adds Monday's 200 for 500, and the month
  // adds the 700 of March 1 for 1200. The trade without a risk amount adds nothing, and the one
  // from February 29 lies outside all three periods.
  const std::vector<TradeSummary> trades{
      opened("2024-03-06T09:45:00", 300),  // today
      opened("2024-03-06T15:00:00", std::nullopt),
      opened("2024-03-04T10:00:00", 200),  // Monday of this week
      opened("2024-03-01T10:00:00", 700),  // this month, last week
      opened("2024-02-29T10:00:00", 5000),
  };
  // The order month, day, week is deliberate input: states come back in the order of the rules,
  // not sorted by period. The disabled rule leaves no gap, so the daily new-risk rule moves up to
  // index 1.
  const std::vector<AccountRiskLimit> limits{
      rule("month", "new_risk", 5.0, "ru", "warn"),
      rule("day", "realized_loss", 1.0, "ru", "lock", /*enabled=*/false),
      rule("day", "new_risk", 2.0, "ru", "warn"),
      rule("week", "new_risk", 2.0, "ru"),
  };
  // The realized loss of 1000 is there to show that new-risk usage ignores it. With a risk unit of
  // 250 the limits are 1250, 500 and 500 dollars.
  const auto states = risk_limits::compute_limit_states(limits, {{"2024-03-06", -1000}}, trades, 250, 0, "2024-03-06");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].label, "Monthly new-risk cap");
  EXPECT_EQ(states[0].used_dollars, 1200);
  EXPECT_EQ(states[0].period_start, "2024-03-01");
  EXPECT_EQ(states[0].period_end, "2024-03-31");
  EXPECT_EQ(states[1].label, "Daily new-risk cap");
  EXPECT_EQ(states[1].used_dollars, 300);
  EXPECT_FALSE(states[1].breached);
  EXPECT_EQ(states[2].label, "Weekly new-risk cap");
  EXPECT_EQ(states[2].used_dollars, 500);
  // 500 used of 2.0 * 250 = 500 breaches, so new-risk rules follow the same reached-means-breached
  // rule as losses.
  EXPECT_TRUE(states[2].breached);
  expect_opt(states[2].used_pct, 1.0, "week");
}

// ---- stored rules, presets and throttle ----

class RiskLimitsJournal : public JournalTest {
 protected:
  // The braces fill RiskLimitIn by position, so these arguments must keep the order in which its
  // fields are declared.
  static RiskLimitIn in(const std::string& period, const std::string& metric, double value,
                        const std::string& unit = "ru", const std::string& action = "lock", bool enabled = true) {
    return RiskLimitIn{period, metric, value, unit, action, enabled};
  }

  // Reads the table directly instead of going through the services, so a missing settings row
  // stays visible as "<no row>" and isn't covered by defaults. It looks at the fixture's main
  // account alone.
  std::string style() {
    return conn().query_text("SELECT trading_style FROM account_equity_settings WHERE account_id = ?", account())
        .value_or("<no row>");
  }

  // Turns each rule into text such as "7:day/new_risk", so that one vector comparison checks
  // owner, content and order together.
  static std::vector<std::string> keys(const std::vector<AccountRiskLimit>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(std::to_string(r.account_id) + ":" + r.period + "/" + r.metric);
    return out;
  }
};

TEST_F(RiskLimitsJournal, ReplaceListsInPeriodOrderAndMarksCustom) {
  // A second account with its own rule shows that a replacement stays within one account: the main
  // account still has no settings row afterwards.
  const int64_t other = add_account("Other");
  risk_limits::replace_account_risk_limits(db(), other, {in("day", "realized_loss", 1)});
  EXPECT_EQ(style(), "<no row>");

  // The rules go in shuffled, with one empty unit and action and one disabled rule, so that
  // sorting, defaults and the enabled flag are checked in a single call.
  const auto saved = risk_limits::replace_account_risk_limits(
      db(), account(),
      {in("month", "realized_loss", 6, "pct"), in("day", "realized_loss", 2), in("week", "new_risk", 3, "", ""),
       in("day", "new_risk", 1.5, "ru", "warn", false)});
  const std::string a = std::to_string(account());
  // Periods are ordered by length, not by text, which would put month before week. Within a period
  // the metrics follow the alphabet, so new_risk precedes realized_loss.
  EXPECT_EQ(keys(saved), (std::vector<std::string>{a + ":day/new_risk", a + ":day/realized_loss",
                                                    a + ":week/new_risk", a + ":month/realized_loss"}));
  // Index 0 is the day/new_risk rule, sent last and disabled. A disabled rule is still stored and
  // listed.
  EXPECT_FALSE(saved[0].enabled);
  EXPECT_EQ(saved[2].unit, "ru");  // empty unit and action take their defaults
  EXPECT_EQ(saved[2].action, "lock");
  EXPECT_EQ(style(), "custom");
  // Without an account id the list covers all accounts: four rules here plus the one of the other
  // account.
  EXPECT_EQ(risk_limits::list_account_risk_limits(db()).size(), 5u);
  EXPECT_EQ(keys(risk_limits::list_account_risk_limits(db(), other)),
            (std::vector<std::string>{std::to_string(other) + ":day/realized_loss"}));

  // Rules left out are deleted.
  EXPECT_EQ(risk_limits::replace_account_risk_limits(db(), account(), {in("week", "new_risk", 3)}).size(), 1u);
}

TEST_F(RiskLimitsJournal, RefusedRuleSetsChangeNothing) {
  // The stored rule that must outlive each refusal below. Its value 2 doesn't occur in the
  // single-rule cases, so an accidental overwrite by one of them would show.
  risk_limits::replace_account_risk_limits(db(), account(), {in("day", "realized_loss", 2)});
  // NaN compares false with everything, so a check for values at or below zero would not catch it.
  // That is why it has a message of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<RiskLimitIn> limits;
    int64_t account_id;
    const char* message;
  };
  // Several rows carry more than one mistake to pin down the order of the checks: period, then
  // metric, then unit, then action. The "year" row has four wrong fields and reports the period.
  // Duplicates are judged by period and metric alone, so two daily loss rules clash even when one
  // is in ru and the other in pct.
  const std::vector<Case> cases{
      {{in("", "realized_loss", 1)}, account(), "Period must be one of day, week, month."},
      {{in("year", "bogus", 1, "x", "y")}, account(), "Period must be one of day, week, month."},
      {{in("day", "profit", 1, "x")}, account(), "Metric must be one of realized_loss, new_risk."},
      {{in("day", "new_risk", 1, "usd", "y")}, account(), "Unit must be ru or pct."},
      {{in("day", "new_risk", 1, "pct", "block")}, account(), "Action must be lock or warn."},
      {{in("day", "new_risk", nan)}, account(), "Limit value must be a number."},
      {{in("day", "new_risk", 0)}, account(), "Limit value must be greater than zero."},
      {{in("day", "new_risk", -1)}, account(), "Limit value must be greater than zero."},
      // A bad rule anywhere is reported before the duplicate check.
      {{in("day", "realized_loss", 1), in("day", "realized_loss", 2), in("week", "x", 1)},
       account(),
       "Metric must be one of realized_loss, new_risk."},
      {{in("day", "realized_loss", 1), in("day", "realized_loss", 2, "pct")},
       account(),
       "Only one rule per period and metric."},
      {{in("day", "realized_loss", 1)}, 9999, "Account not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(request_error_of([&] { risk_limits::replace_account_risk_limits(db(), c.account_id, c.limits); }),
              c.message);
    // Read again after each refusal, because replacing also deletes rules: a half-done replacement
    // would change the count or the value.
    const auto kept = risk_limits::list_account_risk_limits(db(), account());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].limit_value, 2);
  }
}

TEST_F(RiskLimitsJournal, PresetsSeedRulesAndThrottle) {
  const auto swing = risk_limits::apply_style_preset(db(), account(), "swing");
  ASSERT_EQ(swing.size(), 3u);
  EXPECT_EQ(swing[0].period, "day");
  EXPECT_EQ(swing[0].metric, "new_risk");
  EXPECT_EQ(swing[0].action, "warn");
  EXPECT_EQ(swing[1].period, "week");
  EXPECT_EQ(swing[1].limit_value, 4.0);
  EXPECT_EQ(swing[2].unit, "pct");
  EXPECT_EQ(swing[2].limit_value, 6.0);
  // Reassigned after each step below, since it is a snapshot that doesn't follow later writes.
  auto settings = account_values::account_equity_settings(db(), account());
  EXPECT_EQ(settings.trading_style, "swing");
  EXPECT_EQ(settings.streak_caution, 2);
  EXPECT_EQ(settings.streak_cooldown, 3);
  EXPECT_EQ(settings.r_window, 10);
  EXPECT_EQ(settings.cool_r, -2.0);
  EXPECT_EQ(settings.clear_r, 0.0);

  // A hand edit turns the style back to custom and leaves the throttle alone.
  risk_limits::replace_account_risk_limits(db(), account(), {in("day", "realized_loss", 2)});
  settings = account_values::account_equity_settings(db(), account());
  EXPECT_EQ(settings.trading_style, "custom");
  EXPECT_EQ(settings.r_window, 10);

  // Applying a preset replaces the whole rule set, so the hand-edited rule is gone and just the
  // two rules of this preset remain.
  const auto day = risk_limits::apply_style_preset(db(), account(), "day");
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].period, "day");
  EXPECT_EQ(day[1].period, "month");

  EXPECT_EQ(request_error_of([&] { risk_limits::apply_style_preset(db(), account(), "scalp"); }),
            "Trading style must be one of day, swing, position, custom.");
  EXPECT_EQ(request_error_of([&] { risk_limits::apply_style_preset(db(), 9999, "day"); }), "Account not found");
  // Still the two rules of the day preset: neither the unknown style nor the missing account
  // touched them.
  EXPECT_EQ(risk_limits::list_account_risk_limits(db(), account()).size(), 2u);

  // Custom is accepted as a preset too, but it has no rules to seed. It empties the rule list and
  // clears the throttle, unlike a hand edit, which sets the same style and keeps the throttle.
  EXPECT_TRUE(risk_limits::apply_style_preset(db(), account(), "custom").empty());
  settings = account_values::account_equity_settings(db(), account());
  EXPECT_EQ(settings.trading_style, "custom");
  // These are optionals, so the test is for presence and not for the number: a stored 0 would fail
  // it as well.
  EXPECT_FALSE(settings.streak_caution || settings.streak_cooldown || settings.r_window || settings.cool_r ||
               settings.clear_r);
}

TEST_F(RiskLimitsJournal, ThrottleClampsRoundsAndTouchesOnlyGivenFields) {
  // Gives the throttle its starting values. The first case below shows them in the fields it
  // doesn't send: 2, 3, -3.0 and 0.0.
  risk_limits::apply_style_preset(db(), account(), "position");

  struct Case {
    const char* name;
    schemas::ThrottleUpdate update;
    std::optional<int64_t> caution, cooldown, window;
    std::optional<double> cool, clear;
  };
  // The cases share one account and build on each other, so their order matters; the 12 from the
  // first row is still expected in the second. Counts are rounded to whole numbers and the R
  // values to one decimal: 2.5 becomes 2, 3.5 becomes 4, and -2.25 becomes -2.2. 0.35 becomes 0.3
  // because the nearest double lies slightly below 0.35, so it is no tie.
  const std::vector<Case> cases{
      {"only r_window", throttle({{&Update::r_window, 12.0}}), 2, 3, 12, -3.0, 0.0},
      {"clamped to the bounds",
       throttle({{&Update::streak_caution, 0.0}, {&Update::streak_cooldown, 25.0}, {&Update::cool_r, -60.0}}), 1, 20,
       12, -50.0, 0.0},
      {"rounded half to even",
       throttle({{&Update::streak_caution, 2.5},
                 {&Update::r_window, 3.5},
                 {&Update::cool_r, -2.25},
                 {&Update::clear_r, 0.35}}),
       2, 20, 4, -2.2, 0.3},
      {"r_window below its floor", throttle({{&Update::r_window, 1.0}}), 2, 20, 3, -2.2, 0.3},
      {"null clears", throttle({{&Update::streak_cooldown, std::nullopt}, {&Update::clear_r, std::nullopt}}), 2,
       std::nullopt, 3, -2.2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = risk_limits::update_account_throttle(db(), account(), c.update);
    // All five settings are compared in each case, so a field that was not sent but changed anyway
    // is noticed.
    EXPECT_EQ(s.streak_caution, c.caution);
    EXPECT_EQ(s.streak_cooldown, c.cooldown);
    EXPECT_EQ(s.r_window, c.window);
    EXPECT_EQ(s.cool_r, c.cool);
    EXPECT_EQ(s.clear_r, c.clear);
    // A throttle change keeps the style, whereas replacing the rules by hand turns it to custom.
    EXPECT_EQ(s.trading_style, "position");
  }

  // Clamping can't place NaN inside a range, so it has to be refused, with the field named in the
  // message.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(request_error_of([&] {
              risk_limits::update_account_throttle(db(), account(), throttle({{&Update::cool_r, nan}}));
            }),
            "cool_r must be a number.");
  EXPECT_EQ(request_error_of([&] {
              risk_limits::update_account_throttle(db(), 9999, throttle({{&Update::r_window, 5.0}}));
            }),
            "Account not found");
  // Nothing sent: nothing written, the settings as they are; a missing account is still refused.
  EXPECT_EQ(risk_limits::update_account_throttle(db(), account(), {}).r_window, 3);
  EXPECT_EQ(request_error_of([&] { risk_limits::update_account_throttle(db(), 9999, {}); }), "Account not found");

  // A fresh account gets its settings row from the throttle alone.
  const int64_t other = add_account("Other");
  const auto fresh = risk_limits::update_account_throttle(db(), other, throttle({{&Update::streak_caution, 4.0}}));
  EXPECT_EQ(fresh.streak_caution, 4);
  // The update sent only streak_caution, so the starting value of 0 and the custom style are the
  // defaults of a new row.
  EXPECT_EQ(fresh.starting_value, 0);
  EXPECT_EQ(fresh.trading_style, "custom");
  EXPECT_TRUE(fresh.created_at.has_value());
}

}  // namespace
}  // namespace lw::testing
