/*
 * Checks manual fills from entry to their effect on trades: adding them in each assignment mode,
 * editing them, re-timing any fill and recalculating a single trade. Broker fills are inserted
 * directly as rows and become trades only after a rebuild; manual fills go through the operations
 * being tested. Automatic adds, edits and re-timing rebuild a whole ticker, while the new and
 * existing modes normally touch one trade. Most results are read back from the database as a pair
 * per assignment, realized P/L and position after it, in the order the fills are walked. That
 * order is time first, then execution id, and many expected figures depend on it.
 */
#include "app/services/actions.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/services/matching.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::request_error_of;

using lw::schemas::ActionResult;
using lw::schemas::ManualExecutionIn;
using lw::schemas::ManualExecutionUpdateIn;

using lw::testing::kProvisionalShortNote;

// A copy of the stored row, so it does not follow later changes and must be read again after each
// operation. The close time is null for Open and for Review trades.
struct ActionTradeRow {
  int64_t trade_id = 0;
  std::string ticker;
  std::string direction;
  std::string open_datetime;
  std::optional<std::string> close_datetime;
  std::string status;
};

// One assignment's figures in walk order.
struct Figures {
  // 0.0 belongs to a fill that adds to the position. Null means that the fill realized nothing
  // because there was nothing to reduce or its side belongs to the other direction.
  std::optional<double> realized_pl;
  double position_after = 0.0;
  // Compares doubles exactly. That works for round figures; the test with fractional shares
  // compares with a tolerance instead.
  bool operator==(const Figures&) const = default;
};

// Lets the test framework print readable values when lists of figures differ.
std::ostream& operator<<(std::ostream& os, const Figures& f) {
  os << "{pl=" << (f.realized_pl ? std::to_string(*f.realized_pl) : std::string("null"))
     << ", pos=" << f.position_after << "}";
  return os;
}

// A fresh journal with two accounts. Broker fills are written as rows; hand-typed ones go
// through the operations under test.
class ActionsTest : public lw::testing::JournalTest {
 protected:
  // The base set-up runs first so that the journal is there when the second account is inserted.
  void SetUp() override {
    JournalTest::SetUp();
    conn().execute("INSERT INTO accounts (name) VALUES ('Other')");
    // Has to be read straight after the insert, since any later insert on the connection replaces
    // the value.
    m_other = conn().last_insert_rowid();
  }

  // The datetime is taken as New York time and its first ten characters become the trade day. No
  // trade exists until a rebuild, and the UTC column stays null. The returned id grows with each
  // insert, which tests use to settle the order of equal times.
  int64_t broker_fill(const std::string& datetime, const std::string& side, double shares, double price,
                      const std::string& ticker = "ABC", std::optional<int64_t> account = std::nullopt) {
    // The counter gives every fill its own import hash, so two fills with equal data remain
    // separate rows.
    conn().execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
        "import_hash, source_execution_datetime, execution_timezone, execution_datetime_et) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'TOS', ?, ?, 'America/New_York', ?)",
        account.value_or(JournalTest::account()), ticker, datetime, datetime.substr(0, 10), side, shares, price,
        "hash-" + std::to_string(++m_hash), datetime, datetime);
    return conn().last_insert_rowid();
  }

  // Covers one ticker in one account; trades of other tickers or accounts are left as they are.
  void rebuild(const std::string& ticker = "ABC", std::optional<int64_t> account = std::nullopt) {
    lw::matching::rebuild_assignments_for_account_tickers(db(), account.value_or(JournalTest::account()), {ticker});
  }

  // Input for the main account and ABC as a user would type it. Tests that need another ticker,
  // fees or notes change the returned struct.
  ManualExecutionIn manual(const std::string& date, const std::string& time, const std::string& side, double shares,
                           double price, const std::string& mode = "auto",
                           std::optional<int64_t> target = std::nullopt) const {
    ManualExecutionIn in;
    in.account_id = account();
    in.ticker = "ABC";
    in.execution_date = date;
    in.execution_time = time;
    in.side = side;
    in.shares = shares;
    in.price = price;
    in.assignment_mode = mode;
    in.target_trade_id = target;
    return in;
  }

  std::vector<ActionTradeRow> trades() {
    auto st = conn().prepare(
        "SELECT trade_id, ticker, direction, open_datetime, close_datetime, status FROM trades ORDER BY trade_id");
    std::vector<ActionTradeRow> out;
    while (st.step()) {
      out.push_back(
          {st.get_int(0), st.get_text(1), st.get_text(2), st.get_text(3), st.get_opt_text(4), st.get_text(5)});
    }
    return out;
  }

  // A missing id is reported as a failure, and the empty row lets the test run on, so its later
  // comparisons may fail too.
  ActionTradeRow trade(int64_t trade_id) {
    for (const auto& t : trades()) {
      if (t.trade_id == trade_id) return t;
    }
    ADD_FAILURE() << "no trade " << trade_id;
    return {};
  }

  // The trade's assignment figures in the order the recalculation walks them.
  std::vector<Figures> figures(int64_t trade_id) {
    // The sort must match the walk of the recalculation. With any other order the figures would be
    // right but compared with the wrong fills.
    auto st = conn().prepare(
        "SELECT a.realized_pl, a.position_after_assignment FROM execution_assignments a "
        "JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id WHERE a.trade_id = ? "
        "ORDER BY r.execution_datetime, r.raw_execution_id, a.assignment_order, a.assignment_id");
    st.bind_all(trade_id);
    std::vector<Figures> out;
    while (st.step()) out.push_back({st.get_opt_double(0), st.get_double(1)});
    return out;
  }

  // A table name cannot be bound as a parameter, so it is joined into the statement.
  int64_t count(const char* table) {
    return *conn().query_int(std::string("SELECT COUNT(*) FROM ") + table);  // names are literals of this file
  }

  // The only trade of the ticker (fails the test when there is not exactly one).
  int64_t only_trade(const std::string& ticker = "ABC") {
    // Searches all accounts, so a ticker traded in both accounts counts as two trades and fails
    // here.
    auto st = conn().prepare("SELECT trade_id FROM trades WHERE ticker = ?");
    st.bind_all(ticker);
    std::vector<int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    EXPECT_EQ(ids.size(), 1u) << ticker;
    return ids.empty() ? 0 : ids.front();
  }

  int64_t m_other = 0;

 private:
  int m_hash = 0;
};

// Cut to whole seconds to match the stored form. Being fixed-width 24-hour text, two results from
// the same day compare correctly as strings.
std::string new_york_time_now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return date::format("%H:%M:%S", date::zoned_seconds("America/New_York", now).get_local_time());
}

// ---------------------------------------------------------------------------------------------
// Adding

TEST_F(ActionsTest, AutoModeStoresTheManualRowAndRebuildsTheTicker) {
  broker_fill("2024-07-01T09:31:00", "Buy", 100, 10);
  // Typed forms are accepted: a US date with a two-digit year and a 12-hour time. They must be
  // stored as 2024-07-01T14:05:00.
  ManualExecutionIn in = manual("7/1/24", "2:05 PM", "Sell", 100, 11.5);
  // Blanks are trimmed and letters raised to upper case. Otherwise the sell would belong to a
  // different ticker and never meet the buy.
  in.ticker = "  abc ";
  in.fees = 1.25;
  in.notes = "typed late";

  const ActionResult r = lw::actions::add_manual_execution(db(), in);
  // Must stop the test on failure, because the id is dereferenced below.
  ASSERT_TRUE(r.raw_execution_id);
  // In automatic mode the rebuild decides where the fill goes, so the result gives counts and no
  // trade or assignment id.
  EXPECT_EQ(r.trade_id, std::nullopt);
  EXPECT_EQ(r.assignment_id, std::nullopt);
  EXPECT_EQ(r.mode, "auto");
  EXPECT_EQ(r.message, "Manual execution added and ABC assignments rebuilt.");
  // The buy and the sell form one trade with two assignments.
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(r.rebuilt_assignments, 2);

  auto st = conn().prepare(
      "SELECT account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, source, source_file, "
      "broker_order_id, notes, source_execution_datetime, execution_timezone, execution_datetime_utc, "
      "execution_datetime_et, execution_signature, occurrence_index, date_precision, import_hash "
      "FROM raw_executions WHERE raw_execution_id = ?");
  st.bind_all(*r.raw_execution_id);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int("account_id"), account());
  EXPECT_EQ(st.get_text("ticker"), "ABC");
  EXPECT_EQ(st.get_text("execution_datetime"), "2024-07-01T14:05:00");
  EXPECT_EQ(st.get_text("trade_day"), "2024-07-01");
  EXPECT_EQ(st.get_text("side"), "Sell");
  EXPECT_EQ(st.get_double("shares"), 100);
  EXPECT_EQ(st.get_double("price"), 11.5);
  EXPECT_EQ(st.get_double("fees"), 1.25);
  EXPECT_EQ(st.get_text("source"), "Manual");
  EXPECT_TRUE(st.is_null("source_file"));
  EXPECT_TRUE(st.is_null("broker_order_id"));
  EXPECT_EQ(st.get_text("notes"), "typed late");
  EXPECT_EQ(st.get_text("source_execution_datetime"), "2024-07-01T14:05:00");
  EXPECT_EQ(st.get_text("execution_timezone"), "America/New_York");
  EXPECT_EQ(st.get_text("execution_datetime_utc"), "2024-07-01T18:05:00Z");  // daylight time
  EXPECT_EQ(st.get_text("execution_datetime_et"), "2024-07-01T14:05:00");
  // Manual rows carry no execution signature, so the import hash is what tells them apart.
  EXPECT_TRUE(st.is_null("execution_signature"));
  EXPECT_EQ(st.get_int("occurrence_index"), 1);
  EXPECT_EQ(st.get_text("date_precision"), "datetime");
  EXPECT_EQ(st.get_text("import_hash").size(), 64u);

  // The rebuild placed the manual sell like an imported one; fees stay out of the P/L.
  const int64_t t = only_trade();
  EXPECT_EQ(trade(t).status, "Closed");
  EXPECT_EQ(trade(t).close_datetime, "2024-07-01T14:05:00");
  // (11.5 - 10) * 100 = 150. Had the fee of 1.25 been taken off, it would be 148.75.
  EXPECT_EQ(figures(t), (std::vector<Figures>{{0.0, 100}, {150.0, 0}}));
}

TEST_F(ActionsTest, TheSameFillEnteredTwiceIsStoredTwice) {
  // Two equal manual entries may be two real fills, so neither may be dropped as a duplicate. That
  // requires different import hashes for identical input.
  const auto in = manual("2024-03-07", "10:00", "Buy", 100, 10);
  const auto first = lw::actions::add_manual_execution(db(), in);
  const auto second = lw::actions::add_manual_execution(db(), in);
  EXPECT_NE(first.raw_execution_id, second.raw_execution_id);
  EXPECT_EQ(count("raw_executions"), 2);
  EXPECT_EQ(*conn().query_int("SELECT COUNT(DISTINCT import_hash) FROM raw_executions"), 2);
  // Same day: both buys join one trade.
  EXPECT_EQ(figures(only_trade()), (std::vector<Figures>{{0.0, 100}, {0.0, 200}}));
}

TEST_F(ActionsTest, BlankTimeIsNowWhenAddingAndMidnightWhenEditing) {
  // Taking the time before and after the call gives a window that the stored time must fall into,
  // however slowly the test runs.
  const std::string before = new_york_time_now();
  const auto added = lw::actions::add_manual_execution(db(), manual("2024-03-07", "   ", "Buy", 10, 5));
  const std::string after = new_york_time_now();
  const std::string stored =
      *conn().query_text("SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?",
                         *added.raw_execution_id);
  // The typed date stays; only the time of day is filled in from the clock. Eleven characters take
  // in the separator T.
  EXPECT_EQ(stored.substr(0, 11), "2024-03-07T");
  if (before <= after) {  // no New York midnight in between
    EXPECT_GE(stored.substr(11), before);
    EXPECT_LE(stored.substr(11), after);
  }

  // For an edit, a missing time means 00:00:00 and not the current time. On this date New York is
  // five hours behind UTC, hence 05:00:00Z.
  ManualExecutionUpdateIn edit{account(), "ABC", "2024-03-08", std::nullopt, "Buy", 10, 5, 0, std::nullopt};
  lw::actions::update_manual_execution(db(), *added.raw_execution_id, edit);
  EXPECT_EQ(*conn().query_text("SELECT execution_datetime FROM raw_executions"), "2024-03-08T00:00:00");
  EXPECT_EQ(*conn().query_text("SELECT execution_datetime_utc FROM raw_executions"), "2024-03-08T05:00:00Z");
}

TEST_F(ActionsTest, NewModeOpensATradeOfItsOwn) {
  // Assignments of another ticker: the new assignment's order follows the highest in the database.
  broker_fill("2024-03-06T10:00:00", "Buy", 10, 1, "XYZ");
  broker_fill("2024-03-06T11:00:00", "Sell", 10, 2, "XYZ");
  rebuild("XYZ");
  // The loop below counts on from this 2, so a different start would shift every expected order.
  ASSERT_EQ(*conn().query_int("SELECT MAX(assignment_order) FROM execution_assignments"), 2);

  struct Case {
    const char* side;
    const char* direction;
    const char* status;
    Figures figures;
  };
  // The side alone decides the direction: Buy and Sell belong to Long, Sell Short and Buy to Cover
  // to Short. An opening side gives an Open trade of 100, a reducing side a Review trade of 0.
  const Case cases[] = {
      {"Buy", "Long", "Open", {0.0, 100}},
      {"Sell Short", "Short", "Open", {0.0, 100}},
      // A trade holding only a reducing fill has nothing to reduce.
      {"Sell", "Long", "Review", {std::nullopt, 0}},
      {"Buy to Cover", "Short", "Review", {std::nullopt, 0}},
  };
  int64_t expected_order = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    // All four fills share ticker, date and time, yet each must get a trade of its own. An
    // automatic add would let them join or reduce each other.
    const ActionResult r =
        lw::actions::add_manual_execution(db(), manual("2024-03-07", "09:45:10", c.side, 100, 10, "new"));
    ASSERT_TRUE(r.trade_id && r.assignment_id && r.raw_execution_id);
    EXPECT_EQ(r.mode, "new");
    EXPECT_EQ(r.message, "Manual execution added.");
    // Both counts are 0 because this mode places the fill directly and rebuilds nothing.
    EXPECT_EQ(r.rebuilt_trades, 0);
    EXPECT_EQ(r.rebuilt_assignments, 0);

    const ActionTradeRow t = trade(*r.trade_id);
    EXPECT_EQ(t.ticker, "ABC");
    EXPECT_EQ(t.direction, c.direction);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.open_datetime, "2024-03-07T09:45:10");
    EXPECT_EQ(t.close_datetime, std::nullopt);
    EXPECT_EQ(figures(*r.trade_id), std::vector<Figures>{c.figures});

    auto st = conn().prepare(
        "SELECT raw_execution_id, assigned_shares, side, price, assignment_order, assignment_note "
        "FROM execution_assignments WHERE assignment_id = ?");
    st.bind_all(*r.assignment_id);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_int(0), *r.raw_execution_id);
    EXPECT_EQ(st.get_double(1), 100);
    EXPECT_EQ(st.get_text(2), c.side);
    EXPECT_EQ(st.get_double(3), 10);
    // Rises once per case, 3, 4, 5 and 6, as each assignment takes the next number after the
    // highest so far.
    EXPECT_EQ(st.get_int(4), ++expected_order);
    EXPECT_EQ(st.get_text(5), "Manual assignment");
  }
}

// The fill goes into a given trade, whose figures are then walked again from the first fill. An
// early fill can therefore change the P/L of exits that were already there.
TEST_F(ActionsTest, ExistingModeRecalculatesTheNamedTrade) {
  struct Fill {
    const char* time;
    const char* side;
    double shares;
    double price;
  };
  struct Case {
    const char* name;
    std::vector<Fill> broker;  // on 2024-03-07, rebuilt into one long trade
    Fill typed;
    const char* status;
    const char* open_datetime;
    std::optional<std::string> close_datetime;
    std::vector<Figures> figures;
  };
  // 100 bought at 10 and sold at 12 realizes 200. Some cases start from this closed trade, the
  // others from the buy alone.
  const std::vector<Fill> closed{{"10:00", "Buy", 100, 10}, {"11:00", "Sell", 100, 12}};
  const std::vector<Fill> open{{"10:00", "Buy", 100, 10}};
  // The earlier buy at 8 joins the one at 10 for an average of 9, so the sell at 12 realizes 300
  // and leaves 100 open. A sell of 150 against 100 realizes (12 - 10) * 100 = 200; the position
  // stops at 0 and the surplus puts the trade into Review.
  const Case cases[] = {
      {"a later buy reopens a closed trade", closed, {"12:00", "Buy", 50, 11}, "Open", "2024-03-07T10:00:00",
       std::nullopt, {{0.0, 100}, {200.0, 0}, {0.0, 50}}},
      {"an earlier buy becomes the first fill and changes the exit's P/L", closed, {"09:45", "Buy", 100, 8}, "Open",
       "2024-03-07T09:45:00", std::nullopt, {{0.0, 100}, {0.0, 200}, {300.0, 100}}},
      {"a sell that closes the trade", open, {"11:00", "Sell", 100, 11}, "Closed", "2024-03-07T10:00:00",
       "2024-03-07T11:00:00", {{0.0, 100}, {100.0, 0}}},
      {"a sell larger than the open position realizes only the open part", open, {"11:00", "Sell", 150, 12},
       "Review", "2024-03-07T10:00:00", std::nullopt, {{0.0, 100}, {200.0, 0}}},
      {"a sell after the close meets nothing open", closed, {"11:30", "Sell", 50, 13}, "Review",
       "2024-03-07T10:00:00", std::nullopt, {{0.0, 100}, {200.0, 0}, {std::nullopt, 0}}},
      {"a fill at the same time as the exit comes after it (execution id order)", closed, {"11:00", "Buy", 100, 11},
       "Open", "2024-03-07T10:00:00", std::nullopt, {{0.0, 100}, {200.0, 0}, {0.0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without trades or fills, otherwise only_trade would find those of the case
    // before.
    conn().execute("DELETE FROM trades");
    conn().execute("DELETE FROM raw_executions");
    for (const Fill& f : c.broker) broker_fill(std::string("2024-03-07T") + f.time + ":00", f.side, f.shares, f.price);
    rebuild();
    const int64_t target = only_trade();

    // The manual fill is inserted after the broker fills and so has the highest execution id. This
    // puts it last when times are equal.
    const ActionResult r = lw::actions::add_manual_execution(
        db(), manual("2024-03-07", c.typed.time, c.typed.side, c.typed.shares, c.typed.price, "existing", target));
    EXPECT_EQ(r.trade_id, target);
    EXPECT_EQ(r.mode, "existing");
    EXPECT_EQ(r.message, "Manual execution added.");
    EXPECT_EQ(only_trade(), target);  // no rebuild happened

    const ActionTradeRow t = trade(target);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.open_datetime, c.open_datetime);
    EXPECT_EQ(t.close_datetime, c.close_datetime);
    EXPECT_EQ(figures(target), c.figures);
  }
}

// Such a trade exists only because its opening fill is absent. Once that fill may have arrived,
// adding it to the short would be wrong, so the whole ticker is worked out again.
TEST_F(ActionsTest, ExistingModeOnAnOpeningBalanceTradeRebuildsInstead) {
  // A sell with nothing open before it is rebuilt as a provisional short, marked by the note
  // checked below.
  broker_fill("2024-03-07T11:00:00", "Sell", 100, 12);
  rebuild();
  const int64_t provisional = only_trade();
  ASSERT_EQ(trade(provisional).direction, "Short");
  ASSERT_EQ(*conn().query_text("SELECT notes FROM trades WHERE trade_id = ?", provisional), kProvisionalShortNote);

  // A Buy does not fit a Short trade, yet this is no error: the opening-balance case is handled
  // before the side could be refused.
  const ActionResult r = lw::actions::add_manual_execution(
      db(), manual("2024-03-07", "10:00", "Buy", 100, 10, "existing", provisional));
  EXPECT_TRUE(r.raw_execution_id);
  EXPECT_EQ(r.trade_id, std::nullopt);
  EXPECT_EQ(r.assignment_id, std::nullopt);
  // A mode of its own tells the caller that the requested trade was not used. No trade id is
  // returned either, as the named trade is gone after the rebuild.
  EXPECT_EQ(r.mode, "existing_review_rebuild");
  EXPECT_EQ(r.message,
            "Manual execution added. Target trade was an opening-balance review trade, so assignments were rebuilt "
            "for this ticker instead of assigning directly.");
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(r.rebuilt_assignments, 2);

  // The missing opening fill absorbed the sell: one closed long trade, no provisional trade left.
  const int64_t t = only_trade();
  EXPECT_EQ(trade(t).direction, "Long");
  EXPECT_EQ(trade(t).status, "Closed");
  // The buy at 10:00 now precedes the sell at 11:00: (12 - 10) * 100 = 200.
  EXPECT_EQ(figures(t), (std::vector<Figures>{{0.0, 100}, {200.0, 0}}));
}

// Every refusal must leave both tables and the target trade as they were, including those found
// only after looking up the target.
TEST_F(ActionsTest, RejectedAddsWriteNothing) {
  broker_fill("2024-03-07T10:00:00", "Buy", 100, 10);
  rebuild();
  // Has to be read before the other account gets its ABC trade, because only_trade expects a
  // single one across accounts.
  const int64_t long_abc = only_trade();
  broker_fill("2024-03-07T10:00:00", "Buy", 100, 10, "XYZ");
  rebuild("XYZ");
  const int64_t long_xyz = only_trade("XYZ");
  broker_fill("2024-03-07T10:00:00", "Buy", 100, 10, "ABC", m_other);
  rebuild("ABC", m_other);
  // ABC now has a trade in each account, so this one is looked up by account.
  const int64_t other_account = *conn().query_int("SELECT trade_id FROM trades WHERE account_id = ?", m_other);

  struct Case {
    const char* name;
    ManualExecutionIn in;
    std::string message;
    int status;
  };
  // Works on a copy, so the table can change one field of an otherwise valid input.
  auto with_side = [&](ManualExecutionIn in, const char* side) {
    in.side = side;
    return in;
  };
  // Each input has a single mistake, so the message shows which check refused it. Only the unknown
  // trade gives status 404; the other mistakes give 400.
  const Case cases[] = {
      {"no target", manual("2024-03-07", "11:00", "Buy", 1, 1, "existing"),
       "target_trade_id is required for existing-trade assignment", 400},
      {"unknown target", manual("2024-03-07", "11:00", "Buy", 1, 1, "existing", 9999), "Trade 9999 not found", 404},
      {"target of another ticker", manual("2024-03-07", "11:00", "Buy", 1, 1, "existing", long_xyz),
       "Manual execution can only be assigned to a trade with the same account and ticker", 400},
      {"target of another account", manual("2024-03-07", "11:00", "Buy", 1, 1, "existing", other_account),
       "Manual execution can only be assigned to a trade with the same account and ticker", 400},
      {"short fill onto a long trade", manual("2024-03-07", "11:00", "Sell Short", 1, 1, "existing", long_abc),
       "Manual execution side does not match target trade direction", 400},
      {"unknown mode", manual("2024-03-07", "11:00", "Buy", 1, 1, "later"),
       "assignment_mode must be 'auto', 'existing', or 'new'", 400},
      {"unknown side", with_side(manual("2024-03-07", "11:00", "Buy", 1, 1), "Hold"), "Unsupported side: Hold", 400},
      {"unreadable time", manual("2024-03-07", "25:00", "Buy", 1, 1, "new"), "Unrecognized time value: '25:00'",
       400},
  };
  const int64_t executions = count("raw_executions");
  const int64_t assignments = count("execution_assignments");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = request_error_of([&] { lw::actions::add_manual_execution(db(), c.in); });
    EXPECT_EQ(message, c.message);
    // The status is derived from the message text, so rewording an error can change the status
    // that callers receive.
    EXPECT_EQ(lw::request_error_status(message), c.status);
    EXPECT_EQ(count("raw_executions"), executions);
    EXPECT_EQ(count("execution_assignments"), assignments);
    EXPECT_EQ(trade(long_abc).status, "Open");
  }

  // An account id that names no account is the user's mistake, checked before anything is written.
  ManualExecutionIn unknown_account = manual("2024-03-07", "11:00", "Buy", 1, 1);
  unknown_account.account_id = 9999;
  // Only the error type is checked here, not its wording. A different exception, such as one from
  // the database, would fail the test.
  EXPECT_THROW(lw::actions::add_manual_execution(db(), unknown_account), lw::RequestError);
  EXPECT_EQ(count("raw_executions"), executions);
}

// ---------------------------------------------------------------------------------------------
// Editing and re-timing

TEST_F(ActionsTest, EditingRebuildsTheOldAndTheNewTicker) {
  broker_fill("2024-03-07T10:00:00", "Buy", 100, 10, "XYZ");
  broker_fill("2024-03-07T10:00:00", "Buy", 100, 20, "ABC");
  // Only ABC is rebuilt here. The XYZ buy gets its trade when the automatic add below rebuilds
  // that ticker.
  rebuild("ABC");
  ManualExecutionIn in = manual("2024-03-07", "11:00", "Sell", 100, 12);
  in.ticker = "XYZ";
  in.notes = "first try";
  in.fees = 2;
  const int64_t id = *lw::actions::add_manual_execution(db(), in).raw_execution_id;
  ASSERT_EQ(trade(only_trade("XYZ")).status, "Closed");
  // Kept for comparison after the edits: an edited fill must keep the hash it was created with.
  const std::string hash = *conn().query_text("SELECT import_hash FROM raw_executions WHERE raw_execution_id = ?", id);

  // Same ticker: one rebuild, one name.
  ManualExecutionUpdateIn edit{account(), "XYZ", "2024-03-07", "11:30", "Sell", 100, 13, 2, "first try"};
  ActionResult r = lw::actions::update_manual_execution(db(), id, edit);
  EXPECT_EQ(r.message, "Manual execution updated and XYZ assignments rebuilt.");
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(r.rebuilt_assignments, 2);
  EXPECT_EQ(figures(only_trade("XYZ")), (std::vector<Figures>{{0.0, 100}, {300.0, 0}}));

  // Moving the fill to ABC rebuilds both; the names come alphabetically, not old-then-new.
  edit = {account(), " abc ", "3/7/2024", "11:45:30", "Sell", 100, 21, 0, std::nullopt};
  r = lw::actions::update_manual_execution(db(), id, edit);
  EXPECT_EQ(r.raw_execution_id, id);
  EXPECT_EQ(r.trade_id, std::nullopt);
  EXPECT_EQ(r.assignment_id, std::nullopt);
  EXPECT_EQ(r.mode, "manual_update");
  EXPECT_EQ(r.message, "Manual execution updated and ABC, XYZ assignments rebuilt.");
  EXPECT_EQ(r.rebuilt_trades, 2);       // XYZ's open trade, ABC's closed one
  EXPECT_EQ(r.rebuilt_assignments, 3);  // 1 + 2

  // Without its sell, the XYZ trade is open again. Rebuilding only the new ticker would have left
  // it closed by a fill that has moved away.
  EXPECT_EQ(trade(only_trade("XYZ")).status, "Open");
  const int64_t abc = only_trade("ABC");
  EXPECT_EQ(trade(abc).status, "Closed");
  EXPECT_EQ(trade(abc).close_datetime, "2024-03-07T11:45:30");
  EXPECT_EQ(figures(abc), (std::vector<Figures>{{0.0, 100}, {100.0, 0}}));

  auto st = conn().prepare(
      "SELECT ticker, execution_datetime, trade_day, price, fees, notes, import_hash, source_execution_datetime, "
      "execution_datetime_utc FROM raw_executions WHERE raw_execution_id = ?");
  st.bind_all(id);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "ABC");
  EXPECT_EQ(st.get_text(1), "2024-03-07T11:45:30");
  EXPECT_EQ(st.get_text(2), "2024-03-07");
  EXPECT_EQ(st.get_double(3), 21);
  EXPECT_EQ(st.get_double(4), 0);
  // An edit replaces the whole row: leaving out the notes clears the earlier text, and the fee of
  // 2 is now 0.
  EXPECT_TRUE(st.is_null(5));
  // Ticker, time and price have all changed, but the hash has not.
  EXPECT_EQ(st.get_text(6), hash);
  EXPECT_EQ(st.get_text(7), "2024-03-07T11:45:30");
  EXPECT_EQ(st.get_text(8), "2024-03-07T16:45:30Z");
}

TEST_F(ActionsTest, MovingAFillToAnotherAccountNamesTheTickerOnce) {
  const int64_t id = *lw::actions::add_manual_execution(db(), manual("2024-03-07", "10:00", "Buy", 100, 10))
                          .raw_execution_id;
  // Only the account differs. Both accounts need a rebuild for ABC, but the message lists tickers
  // and so names it once.
  ManualExecutionUpdateIn edit{m_other, "ABC", "2024-03-07", "10:00", "Buy", 100, 10, 0, std::nullopt};
  const ActionResult r = lw::actions::update_manual_execution(db(), id, edit);
  EXPECT_EQ(r.message, "Manual execution updated and ABC assignments rebuilt.");
  EXPECT_EQ(r.rebuilt_trades, 1);  // none left in Main, one in Other
  // The old account must not keep a trade whose only fill now belongs to the other one.
  EXPECT_EQ(*conn().query_int("SELECT COUNT(*) FROM trades WHERE account_id = ?", account()), 0);
  EXPECT_EQ(*conn().query_int("SELECT COUNT(*) FROM trades WHERE account_id = ?", m_other), 1);
}

TEST_F(ActionsTest, EditingRefusesUnknownAndBrokerExecutions) {
  const int64_t broker = broker_fill("2024-03-07T10:00:00", "Buy", 100, 10);
  // Asks for 50 shares where the broker row has 100, so an edit that got through would show in the
  // stored value.
  ManualExecutionUpdateIn edit{account(), "ABC", "2024-03-07", "10:00", "Buy", 50, 10, 0, std::nullopt};

  std::string message = request_error_of([&] { lw::actions::update_manual_execution(db(), 9999, edit); });
  EXPECT_EQ(message, "Raw execution 9999 not found");
  EXPECT_EQ(lw::request_error_status(message), 404);

  message = request_error_of([&] { lw::actions::update_manual_execution(db(), broker, edit); });
  EXPECT_EQ(message, "Only manual executions can be edited.");
  EXPECT_EQ(lw::request_error_status(message), 400);
  // The refusal comes before any write, so the broker's figure is still there.
  EXPECT_EQ(*conn().query_double("SELECT shares FROM raw_executions WHERE raw_execution_id = ?", broker), 100);

  // Re-timing reports an unknown id in the same way. Unlike an edit it accepts broker fills, as
  // the next test shows.
  message = request_error_of([&] { lw::actions::update_execution_time(db(), 9999, "10:00"); });
  EXPECT_EQ(message, "Raw execution 9999 not found");
}

TEST_F(ActionsTest, RetimingABrokerFillKeepsItsDateAndRebuildsItsTicker) {
  // A Denver-reported buy whose clock time was unknown, and a sell that it really preceded.
  conn().execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
      "import_hash, source_execution_datetime, execution_timezone, execution_datetime_utc, execution_datetime_et, "
      "date_precision) VALUES (?, 'ABC', '2024-03-07T16:00:00', '2024-03-06', 'Buy', 100, 10, 'TOS', 'h1', "
      "'2024-03-07T14:00:00', 'America/Denver', '2024-03-07T21:00:00Z', '2024-03-07T16:00:00', 'date_only')",
      account());
  // The trade day of this row, 2024-03-06, differs from the date of its datetime. That makes it
  // visible if re-timing recomputes the day.
  const int64_t buy = conn().last_insert_rowid();
  // With the buy still at 16:00 this sell comes first and finds nothing open, so the two fills
  // cannot form one trade yet.
  broker_fill("2024-03-07T11:00:00", "Sell", 100, 12);
  rebuild();
  ASSERT_EQ(trades().size(), 2u);  // a provisional short and an open long

  // Blanks and a one-digit hour are accepted. Only the time is given; the date comes from the
  // stored datetime.
  const ActionResult r = lw::actions::update_execution_time(db(), buy, " 9:35 ");
  EXPECT_EQ(r.raw_execution_id, buy);
  EXPECT_EQ(r.trade_id, std::nullopt);
  EXPECT_EQ(r.mode, "execution_time_update");
  EXPECT_EQ(r.message, "Execution time updated.");
  // At 09:35 the buy precedes the sell, so the provisional short and the open long become one
  // trade with two assignments.
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(r.rebuilt_assignments, 2);

  {
    auto st = conn().prepare(
        "SELECT execution_datetime, trade_day, source_execution_datetime, execution_timezone, "
        "execution_datetime_utc, execution_datetime_et, date_precision, source FROM raw_executions "
        "WHERE raw_execution_id = ?");
    st.bind_all(buy);
    ASSERT_TRUE(st.step());
    // The new time is New York time, whatever zone the broker reported in.
    EXPECT_EQ(st.get_text(0), "2024-03-07T09:35:00");
    EXPECT_EQ(st.get_text(1), "2024-03-06");  // not touched
    EXPECT_EQ(st.get_text(2), "2024-03-07T09:35:00");
    EXPECT_EQ(st.get_text(3), "America/New_York");
    // 09:35 in New York plus five hours. Reading the new time as Denver time would have given
    // 16:35.
    EXPECT_EQ(st.get_text(4), "2024-03-07T14:35:00Z");
    EXPECT_EQ(st.get_text(5), "2024-03-07T09:35:00");
    // The row was date_only because its clock time was unknown. A time entered by the user makes
    // it a full datetime, while the source stays the broker's.
    EXPECT_EQ(st.get_text(6), "datetime");
    EXPECT_EQ(st.get_text(7), "TOS");
  }  // an unfinished statement would pin this connection's read snapshot

  const int64_t t = only_trade();
  EXPECT_EQ(trade(t).status, "Closed");
  // 100 bought at 10 and sold at 12.
  EXPECT_EQ(figures(t), (std::vector<Figures>{{0.0, 100}, {200.0, 0}}));

  // A blank time is midnight; an unreadable one changes nothing.
  lw::actions::update_execution_time(db(), buy, "");
  EXPECT_EQ(*conn().query_text("SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?", buy),
            "2024-03-07T00:00:00");
  // The time is read before anything is written, so the midnight from the previous call must still
  // be stored.
  EXPECT_EQ(request_error_of([&] { lw::actions::update_execution_time(db(), buy, "7 o'clock"); }),
            "Unrecognized time value: '7 o'clock'");
  EXPECT_EQ(*conn().query_text("SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?", buy),
            "2024-03-07T00:00:00");
}

// ---------------------------------------------------------------------------------------------
// Single-trade recalculation

class ActionsRecalculationTest : public ActionsTest {
 protected:
  // The open time is a placeholder far before any fill. Tests see it replaced by the first fill's
  // time, which shows that the recalculation sets it.
  int64_t long_trade() {
    return lw::matching::create_trade(conn(), account(), "ABC", "Long", "2000-01-01T00:00:00");
  }
  // Hands an execution to the trade with wrong placeholder figures.
  int64_t place(int64_t trade_id, int64_t execution_id, const std::string& side, double shares, double price,
                int64_t order) {
    // A P/L and position of -1 are not expected in any case, so a figure the recalculation failed
    // to write stands out.
    return lw::matching::insert_assignment(conn(), execution_id, trade_id, shares, side, price, -1.0, -1.0, order);
  }
};

// When times tie, the execution id decides and the assignment order does not. The two are set
// against each other here.
TEST_F(ActionsRecalculationTest, EqualTimesAreWalkedInExecutionIdOrderBeforeAssignmentOrder) {
  const int64_t t = long_trade();
  // Inserted before the buy, so the sell has the lower id, although its assignment order of 2 is
  // the higher one.
  const int64_t sell = broker_fill("2024-03-07T10:00:00", "Sell", 100, 12);
  const int64_t buy = broker_fill("2024-03-07T10:00:00", "Buy", 100, 10);
  place(t, buy, "Buy", 100, 10, /*order=*/1);
  place(t, sell, "Sell", 100, 12, /*order=*/2);

  // Walked by assignment order, the buy would open and the sell close the trade with 200 realized.
  // Walked by id, the sell comes first and the trade needs review.
  EXPECT_EQ(lw::actions::recalculate_trade(conn(), t), "Review");
  // The sell (lower id) met nothing open; the buy then left 100 open.
  EXPECT_EQ(figures(t), (std::vector<Figures>{{std::nullopt, 0}, {0.0, 100}}));
  EXPECT_EQ(trade(t).open_datetime, "2024-03-07T10:00:00");
  // A Review trade has no close time, and here 100 shares are also left open.
  EXPECT_EQ(trade(t).close_datetime, std::nullopt);
}

// Covers the rules of the walk: what closes a trade, what sends it to review, how cost is averaged
// and how a closed trade reopens.
TEST_F(ActionsRecalculationTest, StatusFollowsTheWalk) {
  struct Step {
    const char* side;
    double shares;
    double price;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // one minute apart
    const char* status;
    std::optional<std::string> close_datetime;
    std::vector<Figures> figures;
  };
  // Average cost: 100 at 10 and 100 at 11 make 10.5, so selling 50 at 12 realizes 75 and leaves
  // 150. In the first case, taking 33.3, 33.3 and 33.4 from 100 can leave a tiny remainder in
  // binary arithmetic, which must count as zero. A Sell Short in a long trade realizes nothing and
  // leaves the position at 100.
  const Case cases[] = {
      {"floating-point remainders close the trade",
       {{"Buy", 100, 10}, {"Sell", 33.3, 11}, {"Sell", 33.3, 11}, {"Sell", 33.4, 11}},
       "Closed",
       "2024-03-07T10:03:00",
       {{0.0, 100}, {33.3, 66.7}, {33.3, 33.4}, {33.4, 0}}},
      {"a side of the other direction needs review",
       {{"Buy", 100, 10}, {"Sell Short", 50, 11}},
       "Review",
       std::nullopt,
       {{0.0, 100}, {std::nullopt, 100}}},
      {"average cost across adds",
       {{"Buy", 100, 10}, {"Buy", 100, 11}, {"Sell", 50, 12}},
       "Open",
       std::nullopt,
       {{0.0, 100}, {0.0, 200}, {75.0, 150}}},
      {"a close, then a new add reopens",
       {{"Buy", 100, 10}, {"Sell", 100, 9}, {"Buy", 10, 9}},
       "Open",
       std::nullopt,
       {{0.0, 100}, {-100.0, 0}, {0.0, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own trade, and figures are read per trade, so fills of earlier cases at
    // the same minutes do not mix in.
    const int64_t t = long_trade();
    int minute = 0;
    for (const Step& s : c.steps) {
      // The minute is a single digit after a fixed 0, so a case can have at most ten steps.
      const std::string dt = "2024-03-07T10:0" + std::to_string(minute++) + ":00";
      // The minute has already moved on, so the assignment orders fall as 99, 98, 97 while the
      // times rise. Sorting by assignment order would walk the fills backwards.
      place(t, broker_fill(dt, s.side, s.shares, s.price), s.side, s.shares, s.price, 100 - minute);
    }
    // The status is both returned and stored; the return value is checked here and the row just
    // below.
    EXPECT_EQ(lw::actions::recalculate_trade(conn(), t), c.status);
    const ActionTradeRow row = trade(t);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.open_datetime, "2024-03-07T10:00:00");
    EXPECT_EQ(row.close_datetime, c.close_datetime);
    const auto got = figures(t);
    // Must stop the test on failure, since the loop indexes both lists.
    ASSERT_EQ(got.size(), c.figures.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Compared separately so that a null in place of 0 is caught; a tolerance could not tell
      // them apart.
      EXPECT_EQ(got[i].realized_pl.has_value(), c.figures[i].realized_pl.has_value());
      if (got[i].realized_pl && c.figures[i].realized_pl) {
        EXPECT_NEAR(*got[i].realized_pl, *c.figures[i].realized_pl, 1e-9);
      }
      // 100 - 33.3 is not exactly 66.7 in binary, so an exact comparison could fail on a correct
      // result.
      EXPECT_NEAR(got[i].position_after, c.figures[i].position_after, 1e-9);
    }
  }
}

// Callers can pass ids as they have collected them, with gaps, repeats and trades that no longer
// exist.
TEST_F(ActionsRecalculationTest, RecalculateManySkipsNullsAndDeletesEmptyTrades) {
  const int64_t kept = long_trade();
  place(kept, broker_fill("2024-03-07T10:00:00", "Buy", 100, 10), "Buy", 100, 10, 1);
  // Gets no assignment, so the recalculation finds nothing to walk and removes the trade.
  const int64_t emptied = long_trade();

  // The null and the unknown 9999 are passed over, and the repeated id gives the same result
  // twice. The emptied trade comes first, so its removal must not stop the rest.
  lw::actions::recalculate_many(conn(), {emptied, std::nullopt, kept, kept, 9999});
  EXPECT_EQ(trades().size(), 1u);
  EXPECT_EQ(trade(kept).status, "Open");
  // The first fill's time has replaced the placeholder of the year 2000.
  EXPECT_EQ(trade(kept).open_datetime, "2024-03-07T10:00:00");
  EXPECT_EQ(figures(kept), (std::vector<Figures>{{0.0, 100}}));

  // An unknown trade gives no status and raises no error, which is why the list above can hold
  // 9999.
  EXPECT_EQ(lw::actions::recalculate_trade(conn(), 9999), std::nullopt);
}

}  // namespace
