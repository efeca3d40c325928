/*
 * Checks the planner service against a journal database, from the cleaning of plan input to the
 * buy that turns a plan into a recorded fill. Plans go in through the service's own create call,
 * and the results are read back both through the service and by SQL on the tables, so a wrong
 * answer and a wrong row both show. A buy touches several tables: the fill is recorded, the trade
 * is found, then setup, thesis and stop are carried onto it and the plan is marked as entered. The
 * later tests separate a refused fill, which leaves the plan as it was, from a failing carry step,
 * which only adds a warning to the message.
 */
#include "app/services/planner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/local_clock.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

using schemas::TradePlanBuyIn;
using schemas::TradePlanFields;
using schemas::TradePlanFilters;
using schemas::TradePlanUpdate;

// Supplies plans and buys that are valid as they stand, so a test sets just the fields it is
// about. The service is called through db(), while conn() reaches the tables directly to arrange
// or inspect rows.
class PlannerTest : public JournalTest {
 protected:
  // Sets no setup, notes, prices or stops. A test that expects one of these on a trade must
  // therefore have set it on the plan or in the buy request.
  TradePlanFields plan(const std::string& ticker, const std::string& plan_date = "2024-03-04",
                       const std::string& status = "Draft") {
    TradePlanFields p;
    p.account_id = account();
    p.ticker = ticker;
    p.direction = "Long";
    p.plan_date = plan_date;
    p.status = status;
    return p;
  }

  // Goes through the service rather than a plain INSERT, so the stored plan is already cleaned and
  // an invalid one is refused here instead of in the step under test.
  int64_t add_plan(const TradePlanFields& p) { return planner::create_trade_plan(db(), p).plan_id; }

  // Keeps the order in which the service returned the rows, so comparing the ids tests the sorting
  // as well as the filter.
  std::vector<int64_t> listed(const TradePlanFilters& filters) {
    std::vector<int64_t> ids;
    for (const auto& row : planner::list_trade_plans(db(), filters)) ids.push_back(row.plan_id);
    return ids;
  }

  // The day equals the default plan date and the time is fixed, which lets a test name the exact
  // execution time. With stop left out, the stop has to come from the plan.
  static TradePlanBuyIn buy(double shares, double price, std::optional<double> stop = std::nullopt) {
    return {shares, price, "2024-03-04", "10:00:00", stop};
  }

  // A query without a value gives -1, which no COUNT can return, so a missing result cannot pass
  // for an expected 0.
  int64_t count(const std::string& sql) { return conn().query_int(sql).value_or(-1); }
};

// ---- cleaning, creating, listing ----

TEST(PlannerCleaning, TickerSetupAndBlankTexts) {
  // Holds the plan before cleaning and the four fields expected after it.
  struct Case {
    const char* name;
    TradePlanFields in;
    std::string ticker;
    std::optional<int64_t> setup_id;
    std::optional<std::string> risk_mode;
    std::optional<std::string> legs;
  };
  const auto with = [](const char* ticker, std::optional<int64_t> setup, std::optional<std::string> mode,
                       std::optional<std::string> legs) {
    TradePlanFields p;
    p.ticker = ticker;
    p.setup_id = setup;
    p.planned_risk_mode = std::move(mode);
    p.scale_out_legs = std::move(legs);
    return p;
  };
  // Cleaning only reshapes and never refuses in these cases: a ticker of blanks becomes empty, and
  // it is creating or updating that answers with an error. Only a truly empty text turns into
  // null; the single blank in scale_out_legs is kept as it is.
  const std::vector<Case> cases = {
      {"ticker trimmed and upper-cased", with("  abc ", 3, "account_half", "[]"), "ABC", 3, "account_half", "[]"},
      {"setup 0 is none", with("x", 0, "custom_percent", "{}"), "X", std::nullopt, "custom_percent", "{}"},
      {"empty texts are null", with("brk.b", std::nullopt, "", ""), "BRK.B", std::nullopt, std::nullopt, std::nullopt},
      {"blank ticker stays empty", with(" \t", 2, std::nullopt, " "), "", 2, std::nullopt, " "},
  };
  // Each case is copied on purpose, because clean_plan changes the plan it is given and the list
  // is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    planner::clean_plan(c.in);
    EXPECT_EQ(c.in.ticker, c.ticker);
    EXPECT_EQ(c.in.setup_id, c.setup_id);
    EXPECT_EQ(c.in.planned_risk_mode, c.risk_mode);
    EXPECT_EQ(c.in.scale_out_legs, c.legs);
  }
}

TEST_F(PlannerTest, CreatingStoresTheCleanedPlanWithItsJoins) {
  TradePlanFields p = plan(" abc ");
  p.setup_id = setup_id("Breakout");
  p.thesis_notes = "Base breakout";
  p.planned_entry = 45.5;
  // Cleaning leaves a missing risk mode null, as the cases above show, yet the stored row reads
  // custom_dollars. The default is thus applied on the way into or out of the table, not by
  // clean_plan.
  p.planned_risk_mode = std::nullopt;
  p.scale_out_legs = R"([{"pct": 50}])";
  const auto row = planner::create_trade_plan(db(), p);
  EXPECT_EQ(row.ticker, "ABC");
  EXPECT_EQ(row.status, "Draft");
  EXPECT_EQ(row.planned_risk_mode, "custom_dollars");
  EXPECT_EQ(row.planned_entry, 45.5);
  EXPECT_EQ(row.scale_out_legs, R"([{"pct": 50}])");
  EXPECT_EQ(row.account_name, "Main");
  EXPECT_EQ(row.account_display_name, "Main account");
  EXPECT_EQ(row.setup, "Breakout");
  EXPECT_FALSE(row.created_at.empty());
  // Nineteen characters is a date and time down to the second, as in 2024-03-04T10:00:00, with no
  // fraction or zone.
  EXPECT_EQ(row.updated_at.size(), 19u);

  // An account added with a name alone has that name shown as its display name.
  const int64_t bare = add_account("Bare");
  TradePlanFields q = plan("XYZ");
  q.account_id = bare;
  EXPECT_EQ(planner::create_trade_plan(db(), q).account_display_name, "Bare");
}

TEST_F(PlannerTest, CreatingRefusesWhatItCannotStore) {
  struct Case {
    const char* name;
    TradePlanFields p;
    const char* message;
  };
  // The ticker is three blanks, not empty, so it is refused only if the check runs after trimming.
  TradePlanFields blank = plan("   ");
  TradePlanFields no_account = plan("ABC");
  no_account.account_id = 999;
  TradePlanFields no_setup = plan("ABC");
  no_setup.setup_id = 999;
  const std::vector<Case> cases = {
      {"blank ticker", blank, "Symbol is required"},
      {"unknown account", no_account, "Account not found."},
      {"unknown setup", no_setup, "Setup not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_error_of([&] { planner::create_trade_plan(db(), c.p); }), c.message);
  }
  // Counted once after all the cases, so a row left behind by any of the refusals would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_plans"), 0);
}

TEST_F(PlannerTest, ListingFiltersAndOrder) {
  TradePlanFields a = plan("ABC", "2024-03-04");
  // The search cases rely on this text: "g%5" matches from the g of Flag to the 5 of 50 only when
  // the percent sign acts as a wildcard, since the text does not contain "g%5" literally.
  a.thesis_notes = "Flag under 50%";
  const int64_t abc = add_plan(a);
  TradePlanFields x = plan("XYZ", "2024-03-05", "Ready");
  x.actual_notes = "filled late";
  const int64_t xyz = add_plan(x);
  const int64_t old_entered = add_plan(plan("QQQ", "2024-01-02", "Entered"));
  const int64_t other = add_account("Other");
  TradePlanFields o = plan("ABC", "2024-03-05", "Canceled");
  o.account_id = other;
  const int64_t other_abc = add_plan(o);
  // A plan whose account row is gone is not listed.
  conn().execute("PRAGMA foreign_keys = OFF");
  conn().execute("INSERT INTO trade_plans (account_id, ticker, direction, plan_date) VALUES (777, 'ABC', 'Long', '2024-03-04')");
  conn().execute("PRAGMA foreign_keys = ON");

  // Builds a filter from a small setter, so each case names only the fields it turns on and leaves
  // the rest at their defaults.
  const auto f = [](auto set) {
    TradePlanFilters filters;
    set(filters);
    return filters;
  };
  struct Case {
    const char* name;
    TradePlanFilters filters;
    std::vector<int64_t> expected;
  };
  // Two plans share 2024-03-05, and the later one, other_abc, comes first, so ties run from newest
  // to oldest. The plan date case keeps abc for its date and old_entered, dated 2024-01-02, for
  // its Entered status, while xyz and other_abc fail both tests. In the last case the date leaves
  // xyz, other_abc and old_entered, and the ticker then cuts these down to xyz.
  const std::vector<Case> cases = {
      {"no filter: date desc, then update, then id", {}, {other_abc, xyz, abc, old_entered}},
      {"account", f([&](auto& q) { q.account_id = other; }), {other_abc}},
      {"ticker trimmed, upper-cased", f([](auto& q) { q.ticker = " abc "; }), {other_abc, abc}},
      {"status", f([](auto& q) { q.status = "Ready"; }), {xyz}},
      {"status All", f([](auto& q) { q.status = "All"; }), {other_abc, xyz, abc, old_entered}},
      {"empty filters are off", f([](auto& q) { q.status = ""; q.ticker = ""; q.search = ""; }),
       {other_abc, xyz, abc, old_entered}},
      {"search thesis, any case", f([](auto& q) { q.search = " flag "; }), {abc}},
      {"search actual notes", f([](auto& q) { q.search = "LATE"; }), {xyz}},
      {"search ticker", f([](auto& q) { q.search = "qq"; }), {old_entered}},
      {"percent in search is a wildcard", f([](auto& q) { q.search = "g%5"; }), {abc}},
      {"plan date adds every entered plan", f([](auto& q) { q.plan_date = "2024-03-04"; }), {abc, old_entered}},
      {"filters joined by AND", f([](auto& q) { q.plan_date = "2024-03-05"; q.ticker = "XYZ"; }), {xyz}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(c.filters), c.expected);
  }
}

// ---- updating, deleting ----

TEST_F(PlannerTest, UpdatingLaysSentFieldsOverTheStoredPlan) {
  TradePlanFields p = plan("ABC");
  p.thesis_notes = "keep";
  p.planned_stop = 40;
  p.planned_risk_mode = "account_half";
  const int64_t id = add_plan(p);

  // Each field carries a flag telling whether it was sent, next to its value. That is what
  // separates a field left out, which keeps the stored value, from a null that was sent, which
  // clears it.
  TradePlanUpdate in;
  in.ticker = {true, " spy"};
  in.status = {true, "Canceled"};
  in.planned_stop = {true, std::nullopt};  // sent null clears
  // Clearing the risk mode does not leave it null: the row comes back with custom_dollars, the
  // same default a new plan gets. Setup 0 in the next line does end as null.
  in.planned_risk_mode = {true, std::nullopt};
  in.setup_id = {true, 0};
  const auto row = planner::update_trade_plan(db(), id, in);
  EXPECT_EQ(row.ticker, "SPY");
  EXPECT_EQ(row.status, "Canceled");
  EXPECT_EQ(row.thesis_notes, "keep");
  EXPECT_EQ(row.planned_stop, std::nullopt);
  EXPECT_EQ(row.planned_risk_mode, "custom_dollars");
  EXPECT_EQ(row.setup_id, std::nullopt);
  EXPECT_EQ(row.direction, "Long");

  TradePlanUpdate blank;
  blank.ticker = {true, "  "};
  EXPECT_EQ(request_error_of([&] { planner::update_trade_plan(db(), id, blank); }), "Symbol is required");
  TradePlanUpdate no_account;
  no_account.account_id = {true, 999};
  EXPECT_EQ(request_error_of([&] { planner::update_trade_plan(db(), id, no_account); }), "Account not found.");
  // The update itself is the one that succeeded above, so the missing plan is the only reason left
  // for the refusal.
  EXPECT_EQ(request_error_of([&] { planner::update_trade_plan(db(), 999, in); }), "Trade plan not found");
  // The ticker is still the one from the successful update, so the refused blank ticker did not
  // reach the row.
  EXPECT_EQ(planner::get_trade_plan(db(), id).ticker, "SPY");
  EXPECT_EQ(request_error_of([&] { planner::get_trade_plan(db(), 999); }), "Trade plan not found");
}

TEST_F(PlannerTest, DeletingAnswersTheSameWithOrWithoutAPlan) {
  const int64_t id = add_plan(plan("ABC"));
  // The second round deletes a plan that is already gone and must get the same id and message,
  // which makes a repeated request harmless to the caller.
  for (int i = 0; i < 2; ++i) {
    const auto answer = planner::delete_trade_plan(db(), id);
    EXPECT_EQ(answer.plan_id, id);
    EXPECT_EQ(answer.message, "Trade plan deleted.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_plans"), 0);
}

// ---- buying ----

TEST_F(PlannerTest, BuyingCreatesTheFillTradeSetupNoteAndStop) {
  TradePlanFields p = plan("abc");
  p.setup_id = setup_id("Breakout");
  // The outer blanks must be gone in both places the thesis lands, the trade's notes and the note
  // log.
  p.thesis_notes = "  Tight base  ";
  // Below the entry price of 45.5, as a long trade requires; otherwise the stop would end as a
  // warning instead of rows.
  p.planned_stop = 44;
  const int64_t id = add_plan(p);

  const auto result = planner::buy_plan(db(), id, buy(100, 45.5));
  EXPECT_EQ(result.plan_id, id);
  EXPECT_EQ(result.message, "Entered 100 ABC @ 45.5 \u2014 recorded as a manual trade.");
  ASSERT_TRUE(result.trade_id);
  const int64_t trade = *result.trade_id;

  // All the values stand in one WHERE clause, so a count of 1 means a single fill carries every
  // one of them. The date and time of the request are joined with a T into execution_datetime.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE source = 'Manual' AND side = 'Buy' AND shares = 100 "
                  "AND price = 45.5 AND fees = 0 AND notes = 'Entered from Planner' "
                  "AND execution_datetime = '2024-03-04T10:00:00'"),
            1);
  EXPECT_EQ(conn().query_int("SELECT setup_id FROM trades WHERE trade_id = ? AND status = 'Open'", trade),
            setup_id("Breakout"));
  EXPECT_EQ(conn().query_text("SELECT notes FROM trades WHERE trade_id = ?", trade), "Tight base");
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_notes_log WHERE trade_id = ? AND stage = 'entered' AND "
                             "source = 'auto' AND text = 'Tight base'",
                             trade),
            1);
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_stop_history WHERE trade_id = ? AND is_active = 1 AND "
                             "stop_price = 44",
                             trade),
            2);  // initial and current

  // The buy also writes back to the plan: its status moves from Draft to Entered, and the actual
  // figures come from the request and from the stop that was applied.
  const auto row = planner::get_trade_plan(db(), id);
  EXPECT_EQ(row.status, "Entered");
  EXPECT_EQ(row.actual_shares, 100);
  EXPECT_EQ(row.actual_entry_price, 45.5);
  EXPECT_EQ(row.actual_stop_price, 44);
}

TEST_F(PlannerTest, BuyingPicksTheInitialStop) {
  struct Case {
    const char* name;
    std::optional<double> actual;
    std::optional<double> planned;
    std::optional<double> requested;
    std::optional<double> expected;
  };
  // The order is request, then actual stop, then planned stop, and a 0 counts as not set: with
  // actual 0 and planned 41 the stop is 41. All the stops lie below the price of 50, so none is
  // turned away for being on the wrong side of a long trade.
  const std::vector<Case> cases = {
      {"request wins", 40, 41, 42, 42},
      {"actual before planned", 40, 41, std::nullopt, 40},
      {"actual 0 falls to planned", 0, 41, std::nullopt, 41},
      {"planned alone", std::nullopt, 41, std::nullopt, 41},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a ticker of its own. A second buy of the same ticker would merge into the
    // open trade, which keeps its first initial stop, and the cases would then affect each other.
    const std::string ticker = "T" + std::to_string(++n);
    TradePlanFields p = plan(ticker);
    p.actual_stop_price = c.actual;
    p.planned_stop = c.planned;
    const int64_t id = add_plan(p);
    const auto result = planner::buy_plan(db(), id, buy(10, 50, c.requested));
    EXPECT_EQ(result.message, "Entered 10 " + ticker + " @ 50 \u2014 recorded as a manual trade.");
    // In the last case no stop row exists, so the query gives null and matches the null that is
    // expected.
    EXPECT_EQ(conn().query_double("SELECT stop_price FROM trade_stop_history WHERE trade_id = ? AND "
                                  "stop_role = 'initial' AND is_active = 1",
                                  *result.trade_id),
              c.expected);
    // The applied stop becomes the plan's actual stop, so the case with actual 0 ends at 41. When
    // no stop applies, the plan keeps what it had.
    EXPECT_EQ(planner::get_trade_plan(db(), id).actual_stop_price, c.expected ? c.expected : c.actual);
  }
}

TEST_F(PlannerTest, AStopOnTheWrongSideIsAWarningNotAFailure) {
  TradePlanFields p = plan("ABC");
  // At 46 the stop is above the entry of 45.5, which is the wrong side for a long trade. The fill
  // and the trade must still be stored, and only the stop is left out, in both of its roles.
  p.planned_stop = 46;
  const auto result = planner::buy_plan(db(), add_plan(p), buy(100, 45.5));
  EXPECT_EQ(result.message,
            "Entered 100 ABC @ 45.5 \u2014 recorded as a manual trade. Heads up: the initial stop could not be "
            "applied (For a long trade, the initial stop should be below average entry price.).");
  ASSERT_TRUE(result.trade_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_stop_history"), 0);

  // The mirror case: for a short entered at 25, a stop of 20 lies on the wrong side because it is
  // below the price. The plan's direction also decides the side of the fill, here Sell Short.
  TradePlanFields s = plan("SHO");
  s.direction = "Short";
  s.planned_stop = 20;
  const auto shorted = planner::buy_plan(db(), add_plan(s), buy(50, 25));
  EXPECT_NE(shorted.message.find("For a short trade, the initial stop should be above average entry price."),
            std::string::npos);
  EXPECT_EQ(conn().query_text("SELECT direction FROM trades WHERE trade_id = ?", *shorted.trade_id), "Short");
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE ticker = 'SHO' AND side = 'Sell Short'"), 1);
}

TEST_F(PlannerTest, ASecondEntryMergesWithoutOverwritingTheTrade) {
  TradePlanFields first = plan("ABC");
  first.setup_id = setup_id("Breakout");
  first.thesis_notes = "First idea";
  first.planned_stop = 40;
  const int64_t first_id = add_plan(first);
  const auto one = planner::buy_plan(db(), first_id, buy(100, 45));

  // Differs from the first plan in setup, thesis and stop, so each check below can tell which
  // plan's value the merged trade holds.
  TradePlanFields second = plan("ABC");
  second.setup_id = setup_id("Pullback");
  second.thesis_notes = "Add on dip";
  second.planned_stop = 42;
  const auto two = planner::buy_plan(db(), add_plan(second), {50, 44, "2024-03-04", "11:00:00", std::nullopt});
  // The rebuild re-creates the ticker's trades (ids change); the journal comes along.
  ASSERT_TRUE(one.trade_id && two.trade_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  int64_t trade = *two.trade_id;
  // What the trade already has wins: setup, notes and the initial stop of 40 stay with the first
  // plan. Only the current stop follows the new entry and moves to 42.
  EXPECT_EQ(conn().query_int("SELECT setup_id FROM trades WHERE trade_id = ?", trade), setup_id("Breakout"));
  EXPECT_EQ(conn().query_text("SELECT notes FROM trades WHERE trade_id = ?", trade), "First idea");
  EXPECT_EQ(conn().query_double("SELECT stop_price FROM trade_stop_history WHERE trade_id = ? AND "
                                "stop_role = 'initial' AND is_active = 1",
                                trade),
            40);
  EXPECT_EQ(conn().query_double("SELECT stop_price FROM trade_stop_history WHERE trade_id = ? AND "
                                "stop_role = 'current' AND is_active = 1",
                                trade),
            42);

  // The same plan bought again into the same position logs its thesis once, and its figures are
  // overwritten by the new fill's.
  const auto again = planner::buy_plan(db(), first_id, {25, 46, "2024-03-04", "12:00:00", std::nullopt});
  ASSERT_TRUE(again.trade_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  // The id is taken again from the latest answer, because the one held from the second buy may no
  // longer exist after another rebuild.
  trade = *again.trade_id;
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_notes_log WHERE trade_id = ? AND text = 'First idea'", trade),
            1);
  // Three buys leave two log entries, one for each distinct thesis: "First idea" and "Add on dip".
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_notes_log WHERE trade_id = ?", trade), 2);
  // The plan holds the last fill alone, 25 shares, not the sum of 125 from its two buys.
  EXPECT_EQ(planner::get_trade_plan(db(), first_id).actual_shares, 25);
}

TEST_F(PlannerTest, AFailingCarryStepIsUndoneAloneAndReported) {
  // The log refuses the thesis: that step alone is undone; the setup and the stop are carried.
  conn().exec(
      "CREATE TRIGGER refuse_note BEFORE INSERT ON trade_notes_log BEGIN SELECT RAISE(ABORT, 'log is closed'); END");
  TradePlanFields p = plan("ABC");
  p.setup_id = setup_id("Breakout");
  p.thesis_notes = "Idea";
  p.planned_stop = 40;
  const auto result = planner::buy_plan(db(), add_plan(p), buy(100, 45));
  // The wording around the cause is fixed, and the database's own text is checked separately,
  // since the trigger's message is embedded in the warning.
  EXPECT_NE(result.message.find(" Heads up: the thesis note could not be logged ("), std::string::npos)
      << result.message;
  EXPECT_NE(result.message.find("log is closed"), std::string::npos) << result.message;
  EXPECT_EQ(result.message.back(), '.');
  ASSERT_TRUE(result.trade_id);
  EXPECT_EQ(conn().query_int("SELECT setup_id FROM trades WHERE trade_id = ?", *result.trade_id),
            setup_id("Breakout"));
  // One stop stored under both roles, which shows that the stop was carried although the note
  // could not be logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_stop_history WHERE is_active = 1"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_notes_log"), 0);
}

TEST_F(PlannerTest, ARefusedFillLeavesThePlanAsItWas) {
  const int64_t id = add_plan(plan("ABC"));
  // The time "25:99" is impossible, so the fill itself is refused. That comes as an error rather
  // than a warning, and the plan must stay a Draft without actual shares. The wording is left open
  // here; it only must not be empty.
  const std::string message =
      request_error_of([&] { planner::buy_plan(db(), id, {100, 45, "2024-03-04", "25:99", std::nullopt}); });
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(planner::get_trade_plan(db(), id).status, "Draft");
  EXPECT_EQ(planner::get_trade_plan(db(), id).actual_shares, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 0);

  struct Case {
    TradePlanBuyIn in;
    const char* message;
  };
  // Zero and negative shares get the same answer as missing ones, and so does a price of 0.
  for (const auto& c : std::vector<Case>{{buy(0, 45), "Shares is required"},
                                         {buy(-1, 45), "Shares is required"},
                                         {buy(10, 0), "Entry price is required"}}) {
    EXPECT_EQ(request_error_of([&] { planner::buy_plan(db(), id, c.in); }), c.message);
  }
  EXPECT_EQ(request_error_of([&] { planner::buy_plan(db(), 999, buy(1, 1)); }), "Trade plan not found");
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 0);
}

TEST_F(PlannerTest, BuyingWithoutADateUsesTodayAndPlainNumbers) {
  const int64_t id = add_plan(plan("ABC"));
  // The share count is rounded for the message only as text, 1234.567 reading 1234.57, with no
  // thousands separator and no padding zeros on 0.5. The null date is what makes the service fill
  // in the day.
  const auto result = planner::buy_plan(db(), id, {1234.567, 0.5, std::nullopt, "09:45:00", std::nullopt});
  EXPECT_EQ(result.message, "Entered 1234.57 ABC @ 0.5 \u2014 recorded as a manual trade.");
  EXPECT_EQ(conn().query_text("SELECT trade_day FROM raw_executions"), local_clock::today());
}

}  // namespace
}  // namespace lw::testing
