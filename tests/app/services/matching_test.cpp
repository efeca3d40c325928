/*
 * Checks how the position walk turns stored fills into trades and assignments, by writing
 * raw_executions rows, calling the matching service and reading the resulting tables back. The
 * tests share one fixture: it inserts fills, attaches journal data to trades, and renders trades
 * or journals as text so that the states before and after a rebuild can be compared. Fills must be
 * in the table before a rebuild, and trade ids have to be read again afterwards, because rebuilt
 * trades get new ones. A derived fixture feeds the same fills to three tickers and requires
 * rebuilds that keep closed history to end in the same state as full ones.
 */
#include "app/services/matching.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "support/journal.hpp"

namespace {

using lw::matching::RebuildResult;

using lw::testing::kProvisionalShortNote;
// The service must produce this text character for character: the row helper test compares it with
// both the trade's notes and the assignment's note. A change of wording in the service has to be
// made here too.
constexpr const char* kProvisionalLongNote =
    "Opening-balance review: Buy to Cover had no earlier Sell Short in imported/manual raw executions; temporarily "
    "treated as an open long. Add the missing prior short sale to resolve.";

// Filled by position from the SELECT in trades(), so the order of these fields and the order of
// the selected columns must change together. The two optionals keep NULL apart from an empty text.
struct TradeRow {
  int64_t trade_id = 0;
  std::string direction;
  std::string open_datetime;
  std::optional<std::string> close_datetime;
  std::string status;
  std::optional<std::string> notes;
};

// Filled by position from the SELECT in assignments(), so fields and columns must stay in the same
// order. A fill that is split over several trades gives one row for each part, all with the same
// raw_execution_id.
struct AssignmentRow {
  int64_t raw_execution_id = 0;
  int64_t trade_id = 0;
  double shares = 0;
  std::string side;
  double price = 0;
  double realized_pl = 0;
  // The shares left in this row's own trade, not in the whole ticker. When a sale of 250 takes 100
  // from a trade of 100 and 150 from a trade of 200, its two rows hold 0 and 50.
  double position_after = 0;
  // Numbered from 1 across all trades of the ticker, so the rows of one trade need not have
  // consecutive numbers.
  int64_t order = 0;
  std::string note;
};

// A fresh journal with one account. Fills are written directly as rows.
class MatchingTest : public lw::testing::JournalTest {
 protected:
  // Returns the new raw_execution_id. The day is cut from the first ten characters of the
  // datetime, so the text must start with YYYY-MM-DD. Fills with equal times are walked in id
  // order, which makes the order of these calls part of a test's input.
  int64_t add_fill(int64_t account_id, const std::string& ticker, const std::string& datetime,
                   const std::string& side, double shares, double price, const std::string& source = "TOS",
                   double fees = 0.0) {
    conn().execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        account_id, ticker, datetime, datetime.substr(0, 10), side, shares, price, fees, source,
        "hash-" + std::to_string(++m_hash));
    // Must be read before anything else is inserted on this connection, or it would name another
    // row.
    return conn().last_insert_rowid();
  }
  int64_t add_fill(const std::string& datetime, const std::string& side, double shares, double price,
                   const std::string& source = "TOS") {
    return add_fill(account(), "ABC", datetime, side, shares, price, source);
  }

  // With preserve_closed left false the ticker is rebuilt in full, so even unchanged trades come
  // back under new ids. Tests of the tail-only path pass true.
  RebuildResult rebuild(bool preserve_closed = false, std::vector<std::string> tickers = {"ABC"}) {
    return lw::matching::rebuild_assignments_for_account_tickers(db(), account(), tickers, preserve_closed);
  }

  // Sorted by id, which is the order of creation and not of opening. After a tail-only rebuild a
  // kept closed trade therefore comes before a rewalked trade that opened earlier.
  std::vector<TradeRow> trades(const std::string& ticker = "ABC") {
    auto st = conn().prepare(
        "SELECT trade_id, direction, open_datetime, close_datetime, status, notes FROM trades "
        "WHERE account_id = ? AND ticker = ? ORDER BY trade_id");
    st.bind_all(account(), ticker);
    std::vector<TradeRow> out;
    while (st.step()) {
      out.push_back({st.get_int(0), st.get_text(1), st.get_text(2), st.get_opt_text(3), st.get_text(4),
                     st.get_opt_text(5)});
    }
    return out;
  }

  // Account and ticker are looked up through the trade, so a row is found only while its trade
  // exists. The assignment id settles the order of rows that share an assignment_order.
  std::vector<AssignmentRow> assignments(const std::string& ticker = "ABC") {
    auto st = conn().prepare(
        "SELECT a.raw_execution_id, a.trade_id, a.assigned_shares, a.side, a.price, a.realized_pl, "
        "       a.position_after_assignment, a.assignment_order, a.assignment_note "
        "FROM execution_assignments a JOIN trades t ON t.trade_id = a.trade_id "
        "WHERE t.account_id = ? AND t.ticker = ? ORDER BY a.assignment_order, a.assignment_id");
    st.bind_all(account(), ticker);
    std::vector<AssignmentRow> out;
    while (st.step()) {
      out.push_back({st.get_int(0), st.get_int(1), st.get_double(2), st.get_text(3), st.get_double(4),
                     st.get_double(5), st.get_double(6), st.get_int(7), st.get_text(8)});
    }
    return out;
  }

  // Trades and assignments of the ticker as text, with trade ids replaced by their rank, so that
  // two rebuilds can be compared.
  std::string shape(const std::string& ticker = "ABC") {
    std::map<int64_t, int> rank;
    std::string out;
    for (const auto& t : trades(ticker)) {
      // The right side of an assignment is evaluated first, so size() is read before the new key
      // is inserted: the first trade gets 0, the second 1.
      rank[t.trade_id] = static_cast<int>(rank.size());
      out += t.direction + "|" + t.open_datetime + "|" + t.close_datetime.value_or("-") + "|" + t.status + "|" +
             t.notes.value_or("-") + "\n";
    }
    for (const auto& a : assignments(ticker)) {
      // Execution ids can stay as they are, because a rebuild replaces trades and assignments but
      // leaves the fills alone. That also limits the comparison to two states of the same ticker.
      out += std::to_string(a.raw_execution_id) + "|" + std::to_string(rank[a.trade_id]) + "|" +
             std::to_string(a.shares) + "|" + a.side + "|" + std::to_string(a.price) + "|" +
             std::to_string(a.realized_pl) + "|" + std::to_string(a.position_after) + "|" +
             std::to_string(a.order) + "|" + a.note + "\n";
    }
    return out;
  }

  // The name has to exist in the table, since the optional result is dereferenced directly. The
  // same holds for mistake_id.
  int64_t setup_id(const char* name) { return *conn().query_int("SELECT setup_id FROM setups WHERE name = ?", name); }
  int64_t mistake_id(const char* name) {
    return *conn().query_int("SELECT mistake_id FROM mistakes WHERE name = ?", name);
  }

  // Writes a full journal on the trade: setup, two mistakes whose order is not their id order,
  // review answers, an active and a replaced stop, two notes-log entries and a rule check.
  void decorate(int64_t trade_id, const std::string& tag) {
    // The tag goes into the notes, review and lesson texts, so a journal that lands on the wrong
    // trade is noticed. One answer is set to NULL to show that a missing value is carried as
    // missing and not as an empty text.
    conn().execute(
        "UPDATE trades SET setup_id = ?, notes = ?, review_status = 'reviewed', review_notes = ?, "
        "lesson_learned = ?, what_went_well = 'entry', what_went_wrong = NULL, what_to_do_next_time = 'wait', "
        "reviewed_at = '2024-03-09T08:00:00' WHERE trade_id = ?",
        setup_id("Breakout"), "note " + tag, "review " + tag, "lesson " + tag, trade_id);
    conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 0), (?, ?, 1)",
                   trade_id, mistake_id("Oversized"), trade_id, mistake_id("Chased"));
    // The two stops differ in role and active flag, and each leaves other columns NULL, so a copy
    // that drops inactive stops or fills in missing values changes the text that journal()
    // returns.
    conn().execute(
        "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, "
        "reason, notes, is_active, created_at) VALUES "
        "(?, 'initial', '2024-03-04', 9.5, 100, 1, 'below low', NULL, 1, '2024-03-04 15:00:00'), "
        "(?, 'current', '2024-03-05', 9.8, NULL, 1, NULL, 'raised', 0, '2024-03-05 15:00:00')",
        trade_id, trade_id);
    conn().execute(
        "INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at) VALUES "
        "(?, 'idea', ?, 'manual', '2024-03-03 20:00:00', '2024-03-03 21:00:00'), "
        "(?, 'entered', 'filled', 'auto', '2024-03-04 14:31:00', '2024-03-04 14:31:00')",
        trade_id, "idea " + tag, trade_id);
    // Adds a fresh rule on each call, so that the check below refers to a rule of its own even
    // when several trades are decorated in one test.
    conn().execute("INSERT INTO playbook_rules (setup_id, rule_text) VALUES (?, 'Volume above average')",
                   setup_id("Breakout"));
    // The arguments are evaluated before the statement runs, so last_insert_rowid() still names
    // the playbook rule inserted just above.
    conn().execute("INSERT INTO trade_rule_checks (trade_id, rule_id, followed) VALUES (?, ?, 1)", trade_id,
                   conn().last_insert_rowid());
  }

  // The journal data of a trade as text (without row ids), "" for a trade that has none.
  std::string journal(int64_t trade_id) {
    std::string out;
    // Each query takes the trade id as its single parameter. Its rows are appended with a bar
    // after each value and a line break after each row, and NULL is written out so that it differs
    // from an empty text.
    auto dump = [&](const char* sql) {
      auto st = conn().prepare(sql);
      st.bind(1, trade_id);
      while (st.step()) {
        for (int c = 0; c < st.column_count(); ++c) out += (st.is_null(c) ? "NULL" : st.get_text(c)) + "|";
        out += "\n";
      }
    };
    // The setup filter makes an undecorated trade yield no line at all, even if it carries a
    // provisional note. A trade whose journal is to be seen here needs a setup_id, which
    // decorate() sets.
    dump("SELECT setup_id, mistake_id, notes, review_status, review_notes, lesson_learned, what_went_well, "
         "what_went_wrong, what_to_do_next_time, reviewed_at FROM trades WHERE trade_id = ? AND setup_id IS NOT NULL");
    dump("SELECT mistake_id, sort_order FROM trade_mistakes WHERE trade_id = ? ORDER BY sort_order");
    dump("SELECT stop_role, stop_date, stop_price, shares_covered, leg_number, reason, notes, is_active, created_at "
         "FROM trade_stop_history WHERE trade_id = ? ORDER BY stop_role, leg_number, created_at");
    dump("SELECT stage, text, source, created_at, updated_at FROM trade_notes_log WHERE trade_id = ? "
         "ORDER BY created_at");
    return out;
  }

  // Kept apart from journal() because rule checks behave differently: they stay on a closed trade
  // that is left in place, but are not carried to a trade that a rebuild creates anew.
  int64_t rule_checks(int64_t trade_id) {
    return *conn().query_int("SELECT COUNT(*) FROM trade_rule_checks WHERE trade_id = ?", trade_id);
  }

  // Marks the two fills as the same execution. While the status is active the walk uses the broker
  // fill and skips the manual one; with the status rejected both are walked.
  void match(int64_t manual_id, int64_t broker_id, const char* status = "active") {
    conn().execute(
        "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, status) "
        "VALUES (?, ?, ?, ?)",
        account(), manual_id, broker_id, status);
  }

 private:
  // Counts up with each fill, so that import_hash differs even between fills whose other values
  // are all equal.
  int m_hash = 0;
};

// Compares one row in full. Doubles are compared with gtest's tolerance of four units in the last
// place, and the trace names the assignment order, since a failure inside this helper would
// otherwise not show which row was meant.
void expect_assignment(const AssignmentRow& a, int64_t exec, int64_t trade, double shares, const char* side,
                       double price, double pl, double position_after, int64_t order, const char* note) {
  SCOPED_TRACE("assignment order " + std::to_string(a.order));
  EXPECT_EQ(a.raw_execution_id, exec);
  EXPECT_EQ(a.trade_id, trade);
  EXPECT_DOUBLE_EQ(a.shares, shares);
  EXPECT_EQ(a.side, side);
  EXPECT_DOUBLE_EQ(a.price, price);
  EXPECT_DOUBLE_EQ(a.realized_pl, pl);
  EXPECT_DOUBLE_EQ(a.position_after, position_after);
  EXPECT_EQ(a.order, order);
  EXPECT_EQ(a.note, note);
}

// ---------------------------------------------------------------------------------------------
// The position walk

TEST_F(MatchingTest, WorkedExampleStacksDaysAndReducesLastInFirstOut) {
  // The first two buys fall on one day and form one trade of 200 shares at an average of 10.50.
  // The buy on the next day opens a second trade of 100 shares at 12 instead of joining the first.
  const int64_t b1 = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  const int64_t b2 = add_fill("2024-03-04T11:00:00", "Buy", 100, 11);
  const int64_t b3 = add_fill("2024-03-05T10:00:00", "Buy", 100, 12);
  const int64_t s1 = add_fill("2024-03-06T10:00:00", "Sell", 250, 15);

  RebuildResult r = rebuild();
  EXPECT_EQ(r.trades, 2);
  // Four fills give five rows, because the sale is split between two trades.
  EXPECT_EQ(r.assignments, 5);
  EXPECT_EQ(r.preserved_trades, 0);
  auto t = trades();
  ASSERT_EQ(t.size(), 2u);
  const int64_t a = t[0].trade_id;
  const int64_t b = t[1].trade_id;
  EXPECT_EQ(t[0].status, "Open");
  EXPECT_EQ(t[0].close_datetime, std::nullopt);
  EXPECT_EQ(t[1].status, "Closed");
  EXPECT_EQ(t[1].close_datetime, "2024-03-06T10:00:00");
  auto as = assignments();
  ASSERT_EQ(as.size(), 5u);
  expect_assignment(as[0], b1, a, 100, "Buy", 10, 0, 100, 1, "Add / scale-in");
  expect_assignment(as[1], b2, a, 100, "Buy", 11, 0, 200, 2, "Add / scale-in");
  expect_assignment(as[2], b3, b, 100, "Buy", 12, 0, 100, 3, "Add / scale-in");
  // The newer trade is reduced first: (15 - 12) * 100 = 300 closes it. The other 150 shares come
  // from the older trade at its average price, (15 - 10.50) * 150 = 675, and leave 50 there.
  expect_assignment(as[3], s1, b, 100, "Sell", 15, 300, 0, 4, "LIFO reduce");
  expect_assignment(as[4], s1, a, 150, "Sell", 15, 675, 50, 5, "LIFO reduce");

  // Only 50 shares are still open. They close with (14 - 10.50) * 50 = 175, and the other 50 of
  // this sale find no long, so they open a provisional short.
  const int64_t s2 = add_fill("2024-03-07T10:00:00", "Sell", 100, 14);
  r = rebuild();
  EXPECT_EQ(r.trades, 3);
  EXPECT_EQ(r.assignments, 7);
  t = trades();
  ASSERT_EQ(t.size(), 3u);
  const TradeRow& ta = t[0];
  const TradeRow& tb = t[1];
  const TradeRow& tp = t[2];
  EXPECT_EQ(ta.direction, "Long");
  EXPECT_EQ(ta.open_datetime, "2024-03-04T10:00:00");
  EXPECT_EQ(ta.status, "Closed");
  EXPECT_EQ(ta.close_datetime, "2024-03-07T10:00:00");
  EXPECT_EQ(ta.notes, std::nullopt);
  EXPECT_EQ(tb.open_datetime, "2024-03-05T10:00:00");
  EXPECT_EQ(tb.close_datetime, "2024-03-06T10:00:00");
  EXPECT_EQ(tp.direction, "Short");
  EXPECT_EQ(tp.open_datetime, "2024-03-07T10:00:00");
  EXPECT_EQ(tp.status, "Open");
  EXPECT_EQ(tp.close_datetime, std::nullopt);
  EXPECT_EQ(tp.notes, kProvisionalShortNote);
  as = assignments();
  ASSERT_EQ(as.size(), 7u);
  expect_assignment(as[0], b1, ta.trade_id, 100, "Buy", 10, 0, 100, 1, "Add / scale-in");
  expect_assignment(as[3], s1, tb.trade_id, 100, "Sell", 15, 300, 0, 4, "LIFO reduce");
  expect_assignment(as[4], s1, ta.trade_id, 150, "Sell", 15, 675, 50, 5, "LIFO reduce");
  expect_assignment(as[5], s2, ta.trade_id, 50, "Sell", 14, 175, 0, 6, "LIFO reduce");
  // The rest of the sale is stored with the side Sell Short, since it opens a position here. It
  // realizes nothing and starts the new trade's position at 50.
  expect_assignment(as[6], s2, tp.trade_id, 50, "Sell Short", 14, 0, 50, 7, kProvisionalShortNote);
}

// Small walks whose outcome is given as the expected shape text (see MatchingTest::shape: trades
// by rank, then assignments as exec|trade rank|shares|side|price|P/L|position|order|note).
TEST_F(MatchingTest, WalkCases) {
  struct Fill {
    const char* datetime;
    const char* side;
    double shares;
    double price;
  };
  struct Case {
    const char* name;
    std::vector<Fill> fills;
    std::vector<std::string> trades;  // direction|open|close|status (notes left out)
    std::vector<std::string> assignments;  // fill index|trade rank|shares|side|P/L|position|note
  };
  // Profit is measured against the trade's average entry. In the first case that is (100 * 10 + 50
  // * 13) / 150 = 11, so selling 150 at 12 gives 150. In the interleaved case the long costs 1000
  // + 360 = 1360 for 130 shares and sells for 1690, which gives 330, while the cover of 50 shares
  // from 11 down to 9 gives 100.
  const Case cases[] = {
      {"two buys on one day and one sale make one trade",
       {{"2024-03-04T09:31:00", "Buy", 100, 10}, {"2024-03-04T15:59:00", "Buy", 50, 13},
        {"2024-03-05T10:00:00", "Sell", 150, 12}},
       {"Long|2024-03-04T09:31:00|2024-03-05T10:00:00|Closed"},
       {"0|0|100|Buy|0|100|Add / scale-in", "1|0|50|Buy|0|150|Add / scale-in", "2|0|150|Sell|150|0|LIFO reduce"}},
      {"Monday and Tuesday buys stack; Wednesday's sale takes Tuesday first",
       {{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-05T10:00:00", "Buy", 100, 20},
        {"2024-03-06T10:00:00", "Sell", 50, 25}},
       {"Long|2024-03-04T10:00:00|-|Open", "Long|2024-03-05T10:00:00|-|Open"},
       {"0|0|100|Buy|0|100|Add / scale-in", "1|1|100|Buy|0|100|Add / scale-in", "2|1|50|Sell|250|50|LIFO reduce"}},
      {"a remainder of 1e-10 shares closes the trade",
       {{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-04T11:00:00", "Sell", 99.9999999999, 11}},
       {"Long|2024-03-04T10:00:00|2024-03-04T11:00:00|Closed"},
       {"0|0|100|Buy|0|100|Add / scale-in", "1|0|99.9999999999|Sell|99.9999999999|1e-10|LIFO reduce"}},
      {"split exits leave no floating-point remainder open",
       {{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-04T11:00:00", "Sell", 33.3, 11},
        {"2024-03-04T12:00:00", "Sell", 33.3, 11}, {"2024-03-04T13:00:00", "Sell", 33.4, 11},
        {"2024-03-04T14:00:00", "Sell", 10, 11}},
       {"Long|2024-03-04T10:00:00|2024-03-04T13:00:00|Closed", "Short|2024-03-04T14:00:00|-|Open"},
       {"0|0|100|Buy|0|100|Add / scale-in", "1|0|33.3|Sell|33.3|66.7|LIFO reduce",
        "2|0|33.3|Sell|33.3|33.4|LIFO reduce", "3|0|33.4|Sell|33.4|0|LIFO reduce",
        "4|1|10|Sell Short|0|10|Opening-balance review"}},
      {"long and short interleave; a Buy never covers a short",
       {{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-04T10:05:00", "Sell Short", 50, 11},
        {"2024-03-04T10:10:00", "Buy", 30, 12}, {"2024-03-04T10:15:00", "Buy to Cover", 50, 9},
        {"2024-03-04T10:20:00", "Sell", 130, 13}},
       {"Long|2024-03-04T10:00:00|2024-03-04T10:20:00|Closed",
        "Short|2024-03-04T10:05:00|2024-03-04T10:15:00|Closed"},
       {"0|0|100|Buy|0|100|Add / scale-in", "1|1|50|Sell Short|0|50|Add / scale-in",
        "2|0|30|Buy|0|130|Add / scale-in", "3|1|50|Buy to Cover|100|0|LIFO reduce",
        "4|0|130|Sell|330|0|LIFO reduce"}},
      {"one reduce closes several stacked trades",
       {{"2024-03-04T10:00:00", "Sell Short", 100, 20}, {"2024-03-05T10:00:00", "Sell Short", 100, 22},
        {"2024-03-06T10:00:00", "Buy to Cover", 200, 19}},
       {"Short|2024-03-04T10:00:00|2024-03-06T10:00:00|Closed",
        "Short|2024-03-05T10:00:00|2024-03-06T10:00:00|Closed"},
       {"0|0|100|Sell Short|0|100|Add / scale-in", "1|1|100|Sell Short|0|100|Add / scale-in",
        "2|1|100|Buy to Cover|300|0|LIFO reduce", "2|0|100|Buy to Cover|100|0|LIFO reduce"}},
      {"Buy to Cover with nothing short opens a provisional long",
       {{"2024-03-04T10:00:00", "Buy to Cover", 40, 5}},
       {"Long|2024-03-04T10:00:00|-|Open"},
       {"0|0|40|Buy|0|40|Opening-balance review"}},
      {"an add on the same day after a close opens a new trade",
       {{"2024-03-04T10:00:00", "Buy", 10, 5}, {"2024-03-04T10:01:00", "Sell", 10, 6},
        {"2024-03-04T10:02:00", "Buy", 10, 7}},
       {"Long|2024-03-04T10:00:00|2024-03-04T10:01:00|Closed", "Long|2024-03-04T10:02:00|-|Open"},
       {"0|0|10|Buy|0|10|Add / scale-in", "1|0|10|Sell|10|0|LIFO reduce", "2|1|10|Buy|0|10|Add / scale-in"}},
  };
  int ticker_no = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A ticker for each case keeps the fills of the cases apart, although they all share one
    // account and nothing is deleted in between.
    const std::string ticker = "T" + std::to_string(++ticker_no);
    std::vector<int64_t> ids;
    // The ids are kept in table order, so that an assignment's execution id can be turned back
    // into the index used in the expected text.
    for (const auto& f : c.fills) ids.push_back(add_fill(account(), ticker, f.datetime, f.side, f.shares, f.price));
    const RebuildResult r = lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker});
    EXPECT_EQ(r.trades, static_cast<int64_t>(c.trades.size()));
    EXPECT_EQ(r.assignments, static_cast<int64_t>(c.assignments.size()));

    std::map<int64_t, int> rank;
    std::vector<std::string> got_trades;
    for (const auto& t : trades(ticker)) {
      rank[t.trade_id] = static_cast<int>(rank.size());
      got_trades.push_back(t.direction + "|" + t.open_datetime + "|" + t.close_datetime.value_or("-") + "|" +
                           t.status);
    }
    EXPECT_EQ(got_trades, c.trades);
    std::vector<std::string> got_assignments;
    int64_t order = 0;
    for (const auto& a : assignments(ticker)) {
      // After a full rebuild the numbers run from 1 without a gap.
      EXPECT_EQ(a.order, ++order);
      // An id that is not among the case's fills gives ids.size(), an index that no expected line
      // uses, so the comparison fails instead of passing unnoticed.
      const auto fill = std::find(ids.begin(), ids.end(), a.raw_execution_id) - ids.begin();
      // rfind with position 0 tests for a prefix. The long notes of provisional trades are cut to
      // their common start to keep the table readable; other tests compare their full text.
      const std::string note = a.note.rfind("Opening-balance review", 0) == 0 ? "Opening-balance review" : a.note;
      // Positions below 1e-12 are floating-point dust of an exact close.
      const double position = a.position_after < 1e-12 ? 0.0 : a.position_after;
      char numbers[128];
      // Twelve digits are just enough to show 99.9999999999 unrounded. The position gets only
      // three, because subtracting nearly equal amounts leaves noise: 100 - 99.9999999999 is not
      // exactly 1e-10 in a double but prints as that.
      std::snprintf(numbers, sizeof numbers, "%.12g|%s|%.12g|%.3g", a.shares, a.side.c_str(), a.realized_pl,
                    position);
      got_assignments.push_back(std::to_string(fill) + "|" + std::to_string(rank[a.trade_id]) + "|" + numbers +
                                "|" + note);
    }
    EXPECT_EQ(got_assignments, c.assignments);
  }
}

// Both tickers hold the same two fills at the same second and differ only in the order of
// insertion, so the execution id alone decides the outcome.
TEST_F(MatchingTest, EqualTimesAreWalkedInExecutionIdOrder) {
  // The sale has the lower id, so it comes first and finds nothing open.
  add_fill(account(), "SELLFIRST", "2024-03-04T10:00:00", "Sell", 100, 11);
  add_fill(account(), "SELLFIRST", "2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill(account(), "BUYFIRST", "2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill(account(), "BUYFIRST", "2024-03-04T10:00:00", "Sell", 100, 11);
  lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {"SELLFIRST", "BUYFIRST"});

  const auto sell_first = trades("SELLFIRST");
  ASSERT_EQ(sell_first.size(), 2u);
  EXPECT_EQ(sell_first[0].direction, "Short");
  EXPECT_EQ(sell_first[0].notes, kProvisionalShortNote);
  // The buy does not close the short that the sale opened. Only a Buy to Cover reduces shorts, so
  // the buy starts a long of its own.
  EXPECT_EQ(sell_first[1].direction, "Long");
  EXPECT_EQ(sell_first[1].status, "Open");

  const auto buy_first = trades("BUYFIRST");
  ASSERT_EQ(buy_first.size(), 1u);
  EXPECT_EQ(buy_first[0].status, "Closed");
  EXPECT_DOUBLE_EQ(assignments("BUYFIRST")[1].realized_pl, 100);
}

// A Sell looks for open longs only, so the open short of 100 shares does not stop it from creating
// a provisional short of 50.
TEST_F(MatchingTest, UnmatchedSellIsProvisionalEvenWithAnOpenShortAndCoverReducesTheRealShort) {
  add_fill("2024-03-04T10:00:00", "Sell Short", 100, 20);
  add_fill("2024-03-04T10:30:00", "Sell", 50, 19);
  const int64_t cover = add_fill("2024-03-05T10:00:00", "Buy to Cover", 100, 18);
  const RebuildResult r = rebuild();
  EXPECT_EQ(r.trades, 2);

  const auto t = trades();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].direction, "Short");
  EXPECT_EQ(t[0].status, "Closed");
  EXPECT_EQ(t[0].notes, std::nullopt);
  EXPECT_EQ(t[1].direction, "Short");
  EXPECT_EQ(t[1].status, "Open");
  EXPECT_EQ(t[1].open_datetime, "2024-03-04T10:30:00");
  EXPECT_EQ(t[1].notes, kProvisionalShortNote);

  const auto as = assignments();
  ASSERT_EQ(as.size(), 3u);
  EXPECT_EQ(as[1].trade_id, t[1].trade_id);
  EXPECT_EQ(as[1].side, "Sell Short");
  EXPECT_EQ(as[1].note, kProvisionalShortNote);
  // By age alone the cover would take the newer, provisional short first. It reduces the real one
  // instead: (20 - 18) * 100 = 200, and the provisional trade stays open.
  expect_assignment(as[2], cover, t[0].trade_id, 100, "Buy to Cover", 18, 200, 0, 3, "LIFO reduce");
}

TEST_F(MatchingTest, FeesNeverChangeRealizedPl) {
  add_fill(account(), "FEE", "2024-03-04T10:00:00", "Buy", 100, 10, "TOS", /*fees=*/4.95);
  add_fill(account(), "FEE", "2024-03-04T11:00:00", "Sell", 100, 12, "TOS", /*fees=*/7.5);
  lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {"FEE"});
  const auto as = assignments("FEE");
  ASSERT_EQ(as.size(), 2u);
  EXPECT_DOUBLE_EQ(as[1].realized_pl, 200);
}

// A hand-typed fill and its broker copy, twenty seconds apart, must count once. Without the skip
// the position would be 200 shares instead of 100.
TEST_F(MatchingTest, ManualFillWithActiveMatchIsSkippedUntilTheMatchIsRejected) {
  const int64_t manual = add_fill("2024-03-04T10:00:00", "Buy", 100, 10, "Manual");
  const int64_t broker = add_fill("2024-03-04T10:00:20", "Buy", 100, 10);
  match(manual, broker);
  RebuildResult r = rebuild();
  EXPECT_EQ(r.assignments, 1);
  auto as = assignments();
  ASSERT_EQ(as.size(), 1u);
  EXPECT_EQ(as[0].raw_execution_id, broker);

  // Changing the match alters no trade by itself; the next rebuild reads the status again. The
  // manual fill then comes first, as it has the earlier time, and the two buys of the day add up
  // to 200 shares in one trade.
  conn().execute("UPDATE execution_matches SET status = 'rejected' WHERE manual_raw_execution_id = ?", manual);
  r = rebuild();
  EXPECT_EQ(r.trades, 1);
  EXPECT_EQ(r.assignments, 2);
  as = assignments();
  ASSERT_EQ(as.size(), 2u);
  EXPECT_EQ(as[0].raw_execution_id, manual);
  EXPECT_DOUBLE_EQ(as[1].position_after, 200);
}

TEST_F(MatchingTest, EmptyTickerListTouchesNothing) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  rebuild();
  const auto before = trades();
  const RebuildResult r = lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {}, true);
  EXPECT_EQ(r.trades, 0);
  EXPECT_EQ(r.assignments, 0);
  EXPECT_EQ(r.preserved_trades, 0);
  ASSERT_EQ(trades().size(), 1u);
  // The equal id is the real proof: an open trade is written anew under another id even when
  // closed history is kept, so an unchanged id means that nothing was rebuilt.
  EXPECT_EQ(trades()[0].trade_id, before[0].trade_id);
}

// One call covers all its tickers as a unit. GOOD has a valid rebuild of its own here, but it must
// be undone when BAD cannot be written.
TEST_F(MatchingTest, FailureInAnyTickerKeepsNothingOfTheCall) {
  add_fill(account(), "GOOD", "2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill(account(), "BAD", "2024-03-04T10:00:00", "Buy", 100, 10);
  lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {"GOOD"});
  const int64_t good_id = trades("GOOD")[0].trade_id;
  // Refuses only new trades of BAD, so the fills and the trades of GOOD are still written
  // normally. The aborted insert reaches the caller as a SqliteError.
  conn().exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON trades WHEN NEW.ticker = 'BAD' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  EXPECT_THROW(lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {"GOOD", "BAD"}),
               lw::db::SqliteError);
  const auto good = trades("GOOD");
  ASSERT_EQ(good.size(), 1u);
  // A full rebuild would have given the trade a new id. Finding the old one shows that the
  // deletion of the old rows was rolled back along with the new rows.
  EXPECT_EQ(good[0].trade_id, good_id);
  EXPECT_EQ(assignments("GOOD").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Tail-only rebuilds

// Base history: a closed trade on Monday and an open one on Tuesday. Each case adds fills and
// rebuilds with preserve_closed; a tail-only rebuild keeps the closed trade's id.
TEST_F(MatchingTest, ModeDecisionForPreserveClosed) {
  struct Fill {
    const char* datetime;
    const char* side;
    double shares;
    const char* source;
    bool matched;  // hand-typed fill with an active match
  };
  // One way to reach the decision: tail_only is the expected result, while preserve_closed is only
  // the request.
  struct Case {
    const char* name;
    std::vector<Fill> added;
    bool preserve_closed;
    bool tail_only;
  };
  // The closed trade is kept only if the caller asks for it and no fill that would be walked sorts
  // before the last assigned one. Fills sort by time and then by id, so one at exactly 10:00:00 on
  // Tuesday with a later id still counts as new tail. The matched manual fill from Monday does not
  // count, since the walk skips it.
  const Case cases[] = {
      {"forward fill", {{"2024-03-06T10:00:00", "Sell", 20, "TOS", false}}, true, true},
      {"nothing new", {}, true, true},
      {"fill before the last assigned one", {{"2024-03-05T09:00:00", "Buy", 10, "TOS", false}}, true, false},
      {"fill at the same time as the last assigned one, later id",
       {{"2024-03-05T10:00:00", "Buy", 10, "TOS", false}}, true, true},
      {"earlier hand-typed fill with an active match is not walked",
       {{"2024-03-04T09:00:00", "Buy", 10, "Manual", true}}, true, true},
      {"earlier hand-typed fill without a match", {{"2024-03-04T09:00:00", "Buy", 10, "Manual", false}}, true,
       false},
      {"preserve_closed not asked", {{"2024-03-06T10:00:00", "Sell", 20, "TOS", false}}, false, false},
  };
  int ticker_no = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ticker = "M" + std::to_string(++ticker_no);
    add_fill(account(), ticker, "2024-03-04T10:00:00", "Buy", 100, 10);
    add_fill(account(), ticker, "2024-03-04T11:00:00", "Sell", 100, 11);
    const int64_t broker = add_fill(account(), ticker, "2024-03-05T10:00:00", "Buy", 50, 12);
    lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker});
    const auto before = trades(ticker);
    ASSERT_EQ(before.size(), 2u);
    // Plants a date that no present-day write would produce, so a closed row that was written
    // again can be told from one that was left alone.
    conn().execute("UPDATE trades SET updated_at = '2000-01-01 00:00:00' WHERE trade_id = ?", before[0].trade_id);
    const auto closed_assignments = assignments(ticker);

    for (const auto& f : c.added) {
      const int64_t id = add_fill(account(), ticker, f.datetime, f.side, f.shares, 10, f.source);
      if (f.matched) match(id, broker);
    }
    const RebuildResult r =
        lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker}, c.preserve_closed);

    const auto after = trades(ticker);
    ASSERT_FALSE(after.empty());
    // The first trade is the closed one from Monday. A full rebuild replaces it, so its id alone
    // tells which path was taken.
    const bool kept = after[0].trade_id == before[0].trade_id;
    EXPECT_EQ(kept, c.tail_only);
    // The result counts the trades written by the call, not those the ticker has. In a tail-only
    // rebuild that is the open trade from Tuesday, which is walked again even when there is no new
    // fill.
    EXPECT_EQ(r.trades, c.tail_only ? 1 : static_cast<int64_t>(after.size()));
    if (c.tail_only) {
      // The closed trade's row and assignments are untouched; the tail continues their order.
      EXPECT_EQ(*conn().query_text("SELECT updated_at FROM trades WHERE trade_id = ?", before[0].trade_id),
                "2000-01-01 00:00:00");
      const auto now = assignments(ticker);
      ASSERT_GE(now.size(), 3u);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(now[i].trade_id, closed_assignments[i].trade_id);
        EXPECT_EQ(now[i].order, closed_assignments[i].order);
      }
      // The closed trade keeps numbers 1 and 2, so the rewalked part has to start at 3 and its
      // first row is Tuesday's opening buy.
      EXPECT_EQ(now[2].order, 3);
      EXPECT_EQ(now[2].raw_execution_id, broker);
    }
  }
}

// The sale on Wednesday belongs partly to a closed trade and partly to an open one. Walking all
// 150 shares again would count the 100 that stay with the kept trade twice, and skipping the fill
// would lose the other 50.
TEST_F(MatchingTest, FillSplitBetweenClosedAndOpenTradeRewalksOnlyItsRest) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 12);
  const int64_t split = add_fill("2024-03-06T10:00:00", "Sell", 150, 15);  // closes Tuesday's, 50 of Monday's
  rebuild();
  const auto before = trades();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].status, "Closed");
  const auto closed_rows = assignments();

  const int64_t last = add_fill("2024-03-07T10:00:00", "Sell", 50, 16);
  const RebuildResult r = rebuild(/*preserve_closed=*/true);
  EXPECT_EQ(r.trades, 1);  // Monday's trade alone is walked again
  // The three rows are Monday's buy, the 50 shares left of the split sale and the new sale. The
  // 100 shares booked on Tuesday's trade are not written again.
  EXPECT_EQ(r.assignments, 3);
  const auto after = trades();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].trade_id, before[1].trade_id);  // Tuesday's closed trade is kept as it was
  EXPECT_EQ(after[0].status, "Closed");
  EXPECT_GT(after[1].trade_id, before[1].trade_id);
  EXPECT_EQ(after[1].open_datetime, "2024-03-04T10:00:00");
  EXPECT_EQ(after[1].status, "Closed");
  EXPECT_EQ(after[1].close_datetime, "2024-03-07T10:00:00");

  std::vector<AssignmentRow> monday;
  std::vector<AssignmentRow> tuesday;
  // Sorts the rows by trade: those of the rewalked trade go to monday, the others to tuesday. Each
  // list keeps the assignment order.
  for (const auto& a : assignments()) (a.trade_id == after[1].trade_id ? monday : tuesday).push_back(a);
  ASSERT_EQ(tuesday.size(), 2u);
  for (std::size_t i = 0; i < tuesday.size(); ++i) {
    const AssignmentRow* old = nullptr;
    for (const auto& c : closed_rows) {
      // Rows of the kept trade are paired by trade and order number, so a renumbered row would
      // find no partner and stop the test at the check below.
      if (c.trade_id == before[1].trade_id && c.order == tuesday[i].order) old = &c;
    }
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(tuesday[i].raw_execution_id, old->raw_execution_id);
    EXPECT_DOUBLE_EQ(tuesday[i].shares, old->shares);
  }
  ASSERT_EQ(monday.size(), 3u);
  EXPECT_EQ(monday[0].note, "Add / scale-in");
  // Monday's trade costs 10 a share, so the rest of the split sale gives (15 - 10) * 50 = 250 and
  // leaves 50, and the last sale gives (16 - 10) * 50 = 300. The row's own order is passed in
  // because its exact number is not fixed; only the sequence is checked afterwards.
  expect_assignment(monday[1], split, after[1].trade_id, 50, "Sell", 15, 250, 50, monday[1].order, "LIFO reduce");
  expect_assignment(monday[2], last, after[1].trade_id, 50, "Sell", 16, 300, 0, monday[2].order, "LIFO reduce");
  EXPECT_LT(monday[0].order, monday[1].order);
  EXPECT_LT(monday[1].order, monday[2].order);
  EXPECT_GT(monday[1].order, tuesday[1].order);  // the sale's parts keep their order
}

// Two ways for a journal to survive are compared here: the closed trade keeps its row, while the
// open trade is replaced and its journal has to be copied to the new id.
TEST_F(MatchingTest, ForwardImportCarriesTheOpenTradesJournal) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-04T11:00:00", "Sell", 100, 11);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 12);
  rebuild();
  const auto before = trades();
  decorate(before[0].trade_id, "closed");
  decorate(before[1].trade_id, "open");
  const std::string closed_journal = journal(before[0].trade_id);
  const std::string open_journal = journal(before[1].trade_id);

  add_fill("2024-03-06T10:00:00", "Sell", 40, 13);
  RebuildResult r = rebuild(/*preserve_closed=*/true);
  EXPECT_EQ(r.trades, 1);
  EXPECT_EQ(r.assignments, 2);
  // Counts journals copied to new trades. The closed trade is not included, because its row was
  // never replaced.
  EXPECT_EQ(r.preserved_trades, 1);
  auto after = trades();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].trade_id, before[0].trade_id);
  EXPECT_EQ(journal(after[0].trade_id), closed_journal);
  // The rule check survives because it still points to an existing trade; it was not carried.
  EXPECT_EQ(rule_checks(after[0].trade_id), 1);
  EXPECT_NE(after[1].trade_id, before[1].trade_id);
  EXPECT_EQ(journal(after[1].trade_id), open_journal);

  // A fill on an earlier day rebuilds everything; both journals follow their opening fills.
  add_fill("2024-03-01T10:00:00", "Buy", 10, 9);
  r = rebuild(/*preserve_closed=*/true);
  EXPECT_EQ(r.trades, 3);
  // Although preserve_closed is true, the fill from 1 March sorts before all others and forces a
  // full walk. Both old trades are then carried, and the new one has no predecessor to take a
  // journal from.
  EXPECT_EQ(r.preserved_trades, 2);
  after = trades();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_GT(after[0].trade_id, before[1].trade_id);
  EXPECT_EQ(journal(after[0].trade_id), "");
  EXPECT_EQ(journal(after[1].trade_id), closed_journal);
  EXPECT_EQ(journal(after[2].trade_id), open_journal);
}

// ---------------------------------------------------------------------------------------------
// Journal data across rebuilds

TEST_F(MatchingTest, RebuildTwiceKeepsShapesAndJournalsUnderNewIds) {
  // Builds one trade of each kind: a long reduced in two steps, a newer long closed at once, a
  // real short and a provisional short. The sale of 250 leaves 50 shares in the older long, so the
  // last sale of 100 has 50 too many.
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-04T11:00:00", "Buy", 100, 11);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 12);
  add_fill("2024-03-06T10:00:00", "Sell", 250, 15);
  add_fill("2024-03-06T11:00:00", "Sell Short", 30, 16);
  add_fill("2024-03-07T10:00:00", "Sell", 100, 14);  // ends in a provisional short
  const RebuildResult first = rebuild();
  EXPECT_EQ(first.preserved_trades, 0);
  const auto before = trades();
  ASSERT_EQ(before.size(), 4u);
  std::vector<std::string> journals;
  for (const auto& t : before) {
    // The old trade id serves as the tag, so each journal is different and a swap between two
    // trades would be found.
    decorate(t.trade_id, std::to_string(t.trade_id));
    journals.push_back(journal(t.trade_id));
    EXPECT_EQ(rule_checks(t.trade_id), 1);
  }
  // The provisional trade's note is journal data like any other.
  const std::string shape_before = shape();

  const RebuildResult second = rebuild();
  EXPECT_EQ(second.trades, 4);
  EXPECT_EQ(second.assignments, first.assignments);
  EXPECT_EQ(second.preserved_trades, 4);
  const auto after = trades();
  ASSERT_EQ(after.size(), 4u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(after[i].trade_id, before.back().trade_id);
    EXPECT_EQ(journal(after[i].trade_id), journals[i]);
    // Rule checks are not carried, unlike the rest of the journal. The count over the whole table
    // further down also rules out rows left behind for the old trades.
    EXPECT_EQ(rule_checks(after[i].trade_id), 0);
  }
  EXPECT_EQ(shape(), shape_before);
  EXPECT_EQ(*conn().query_int("SELECT COUNT(*) FROM trade_rule_checks"), 0);

  // A second round shows that a carried journal can be carried again, so nothing depends on the
  // data having been entered on that very trade.
  const RebuildResult third = rebuild();
  EXPECT_EQ(third.preserved_trades, 4);
  EXPECT_EQ(shape(), shape_before);
  const auto last = trades();
  for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(journal(last[i].trade_id), journals[i]);
}

// A trade is recognised by its direction and opening fill, so a changed close must not cost it the
// journal.
TEST_F(MatchingTest, LaterFillThatChangesTheNewestCloseKeepsEveryJournal) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 12);
  add_fill("2024-03-06T10:00:00", "Sell", 100, 15);
  rebuild();
  const auto before = trades();
  ASSERT_EQ(before.size(), 2u);
  decorate(before[0].trade_id, "monday");
  decorate(before[1].trade_id, "tuesday");
  const std::string monday = journal(before[0].trade_id);
  const std::string tuesday = journal(before[1].trade_id);

  // An earlier-timed sale on Tuesday now closes Tuesday's trade before Wednesday's sale.
  add_fill("2024-03-05T15:00:00", "Sell", 100, 11);
  const RebuildResult r = rebuild();
  EXPECT_EQ(r.preserved_trades, 2);
  const auto after = trades();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].close_datetime, "2024-03-05T15:00:00");
  EXPECT_EQ(after[0].close_datetime, "2024-03-06T10:00:00");
  EXPECT_EQ(journal(after[0].trade_id), monday);
  EXPECT_EQ(journal(after[1].trade_id), tuesday);
}

// When a broker fill takes the place of a manual one, the opening execution id changes and the
// first key finds nothing. The journal can then move only if day, minute, total shares and average
// price agree.
TEST_F(MatchingTest, ReplacedOpeningFillCarriesByLookAlike) {
  struct Case {
    const char* name;
    const char* broker_datetime;
    double broker_price;
    bool carried;
  };
  // The minute is cut off, not measured as a distance: 09:31:05 and 09:31:45 agree, while 09:32:05
  // does not. Prices agree when they are equal to four decimals, so 10.00001 passes as 10 and
  // 10.01 does not.
  const Case cases[] = {
      {"same minute, size and price", "2024-03-04T09:31:45", 10.0, true},
      {"price differs below the fourth decimal", "2024-03-04T09:31:45", 10.00001, true},
      {"another minute", "2024-03-04T09:32:05", 10.0, false},
      {"another price", "2024-03-04T09:31:45", 10.01, false},
  };
  int ticker_no = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ticker = "L" + std::to_string(++ticker_no);
    const int64_t manual = add_fill(account(), ticker, "2024-03-04T09:31:05", "Buy", 100, 10, "Manual");
    lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker});
    const int64_t old_id = trades(ticker)[0].trade_id;
    decorate(old_id, ticker);
    const std::string expected = journal(old_id);

    const int64_t broker = add_fill(account(), ticker, c.broker_datetime, "Buy", 100, c.broker_price);
    // With the match active the manual fill drops out of the next walk, so the trade is opened by
    // the broker fill under another execution id.
    match(manual, broker);
    const RebuildResult r = lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker});
    EXPECT_EQ(r.preserved_trades, c.carried ? 1 : 0);
    const auto after = trades(ticker);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(journal(after[0].trade_id), c.carried ? expected : "");
  }
}

// A look-alike match has to be unique. Choosing either of two equal candidates could put the
// journal on the wrong trade, so neither gets it.
TEST_F(MatchingTest, TwoNewTradesThatLookAlikeTakeNothing) {
  const int64_t manual = add_fill("2024-03-04T09:31:00", "Buy", 100, 10, "Manual");
  rebuild();
  decorate(trades()[0].trade_id, "manual");

  // Two round trips in the same minute at the same size and entry price.
  const int64_t broker = add_fill("2024-03-04T09:31:10", "Buy", 100, 10);
  add_fill("2024-03-04T09:31:20", "Sell", 100, 11);
  // The sale has closed the first trade, so this buy opens another one on the same day. Both start
  // within 09:31 with 100 shares at 10, just like the old manual trade.
  add_fill("2024-03-04T09:31:50", "Buy", 100, 10);
  match(manual, broker);
  const RebuildResult r = rebuild();
  EXPECT_EQ(r.trades, 2);
  EXPECT_EQ(r.preserved_trades, 0);
  for (const auto& t : trades()) EXPECT_EQ(journal(t.trade_id), "");
}

// Both old trades are long and begin with the same execution, so their key no longer tells them
// apart, although they hold different journals.
TEST_F(MatchingTest, TwoOldTradesWithOneDurableKeyCarryNothing) {
  const int64_t buy = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  rebuild();
  const int64_t first = trades()[0].trade_id;
  // A hand-made arrangement: part of the same opening fill also feeds a second trade.
  const int64_t second = lw::matching::create_trade(conn(), account(), "ABC", "Long", "2024-03-04T10:00:00");
  // Books 40 shares at a price of 10 with no profit and a position of 40, as number 2 of the
  // ticker. This gives the second trade the same first execution as the trade made by the rebuild.
  lw::matching::insert_assignment(conn(), buy, second, 40, "Buy", 10, 0, 40, 2, std::string("moved"));
  decorate(first, "first");
  decorate(second, "second");

  // An ambiguous key is left out of the snapshot altogether, rather than one of the two trades
  // winning. The rebuild then has nothing to copy, and both journals are gone.
  EXPECT_TRUE(lw::matching::snapshot_trade_metadata_for_ticker(conn(), account(), "ABC").empty());
  const RebuildResult r = rebuild();
  EXPECT_EQ(r.trades, 1);
  EXPECT_EQ(r.preserved_trades, 0);
  EXPECT_EQ(journal(trades()[0].trade_id), "");
}

TEST_F(MatchingTest, SnapshotKeysAndClosedFilter) {
  const int64_t b1 = add_fill("2024-03-04T09:31:05", "Buy", 60, 10);
  add_fill("2024-03-04T09:40:00", "Buy", 40, 10.5);
  add_fill("2024-03-04T10:00:00", "Sell", 100, 11);
  const int64_t sell = add_fill("2024-03-05T10:00:00", "Sell", 25, 12);  // provisional short
  rebuild();
  const auto t = trades();
  ASSERT_EQ(t.size(), 2u);
  decorate(t[0].trade_id, "closed");

  const auto all = lw::matching::snapshot_trade_metadata_for_ticker(conn(), account(), "ABC");
  ASSERT_EQ(all.size(), 2u);
  // The key is the direction and the id of the opening fill. The second buy and the sale of the
  // same trade do not appear in it.
  const auto& closed = all.at({"Long", b1});
  EXPECT_EQ(closed.old_trade_id, t[0].trade_id);
  ASSERT_TRUE(closed.semantic_key.has_value());
  EXPECT_EQ(closed.semantic_key->trade_day, "2024-03-04");
  EXPECT_EQ(closed.semantic_key->minute, "2024-03-04T09:31");
  // Only the entries count: 60 + 40 = 100 shares, although all are sold by now, at (60 * 10 + 40 *
  // 10.50) / 100 = 10.20.
  EXPECT_DOUBLE_EQ(closed.semantic_key->shares, 100);
  EXPECT_DOUBLE_EQ(closed.semantic_key->avg_price, 10.2);
  EXPECT_EQ(closed.journal.setup_id, setup_id("Breakout"));
  ASSERT_EQ(closed.journal.mistakes.size(), 2u);
  // Mistakes come in their sort order, not in id order, so the one stored with sort_order 0 has to
  // be first.
  EXPECT_EQ(closed.journal.mistakes[0].mistake_id, mistake_id("Oversized"));
  EXPECT_EQ(closed.journal.stops.size(), 2u);
  EXPECT_EQ(closed.journal.notes_log.size(), 2u);

  // The provisional trade is keyed by its only (reducing) fill.
  const auto& provisional = all.at({"Short", sell});
  EXPECT_EQ(provisional.old_trade_id, t[1].trade_id);
  EXPECT_EQ(provisional.journal.notes, kProvisionalShortNote);

  // With false as the last argument closed trades are left out, so only the open provisional short
  // remains.
  const auto open_only = lw::matching::snapshot_trade_metadata_for_ticker(conn(), account(), "ABC", false);
  ASSERT_EQ(open_only.size(), 1u);
  EXPECT_EQ(open_only.begin()->second.old_trade_id, t[1].trade_id);
}

// A provisional trade has no real opening fill, so the sale that created it is its identity. The
// journal lasts as long as that sale still has nothing to close.
TEST_F(MatchingTest, ProvisionalTradeKeepsItsJournalWhileTheSameSaleCreatesIt) {
  add_fill("2024-03-04T10:00:00", "Sell", 100, 11);
  rebuild();
  const int64_t provisional = trades()[0].trade_id;
  decorate(provisional, "provisional");
  const std::string expected = journal(provisional);

  add_fill("2024-03-05T10:00:00", "Buy", 10, 12);  // an unrelated later long
  const RebuildResult r = rebuild();
  // Only the provisional short had a predecessor; the new long is seen for the first time and does
  // not count.
  EXPECT_EQ(r.preserved_trades, 1);
  const auto t = trades();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].direction, "Short");
  EXPECT_EQ(journal(t[0].trade_id), expected);
  EXPECT_EQ(journal(t[1].trade_id), "");

  // Once the missing opening fill exists, the provisional trade is gone and its journal goes
  // nowhere (only the unrelated long trade is carried, with its empty journal).
  add_fill("2024-03-01T10:00:00", "Buy", 100, 9);
  EXPECT_EQ(rebuild().preserved_trades, 1);
  for (const auto& trade : trades()) {
    EXPECT_EQ(trade.direction, "Long");
    EXPECT_EQ(journal(trade.trade_id), "");
  }
}

// Calls snapshot and restore directly, with the trade deleted by hand in between, to test the id
// limit apart from a rebuild.
TEST_F(MatchingTest, RestoreCarriesOntoTradesFromTheGivenIdOnly) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  rebuild();
  const int64_t old_id = trades()[0].trade_id;
  decorate(old_id, "x");
  const std::string expected = journal(old_id);
  const auto snapshots = lw::matching::snapshot_trade_metadata_for_ticker(conn(), account(), "ABC");

  // The old trade itself is below the given id and receives nothing.
  EXPECT_EQ(lw::matching::restore_trade_metadata_for_ticker(conn(), account(), "ABC", snapshots, old_id + 1), 0);
  // Without snapshots nothing is carried, even though the limit of 0 lets every trade take part.
  EXPECT_EQ(lw::matching::restore_trade_metadata_for_ticker(conn(), account(), "ABC", {}, 0), 0);

  // Removed before the rebuild, so that the rebuild itself finds no old trade to take a journal
  // from. The new trade then starts empty, and whatever it gains later comes from the restore
  // call.
  conn().execute("DELETE FROM trades WHERE trade_id = ?", old_id);
  rebuild();
  const int64_t new_id = trades()[0].trade_id;
  EXPECT_EQ(journal(new_id), "");
  // Works only if the new trade's id is above the deleted one, because the limit is old_id + 1.
  EXPECT_EQ(lw::matching::restore_trade_metadata_for_ticker(conn(), account(), "ABC", snapshots, old_id + 1), 1);
  EXPECT_EQ(journal(new_id), expected);
  // Carrying again does not duplicate mistake pairs.
  EXPECT_EQ(lw::matching::restore_trade_metadata_for_ticker(conn(), account(), "ABC", snapshots, old_id + 1), 1);
  EXPECT_EQ(*conn().query_int("SELECT COUNT(*) FROM trade_mistakes WHERE trade_id = ?", new_id), 2);
}

// ---------------------------------------------------------------------------------------------
// Row helpers

TEST_F(MatchingTest, RowHelpersWriteOneRowEach) {
  const int64_t sell = add_fill("2024-03-04T10:00:00", "Buy to Cover", 30, 8);
  // Writes the trade and its first assignment together. The cover of 30 shares has no short to
  // reduce, so it becomes a Long, its side is stored as Buy, and the given order number 4 is used
  // unchanged.
  const int64_t provisional = lw::matching::create_provisional_opposite_trade_for_unmatched_reduce(
      conn(), account(), "ABC", "Buy to Cover", "2024-03-04T10:00:00", 30, 8, sell, 4);
  auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].trade_id, provisional);
  EXPECT_EQ(t[0].direction, "Long");
  EXPECT_EQ(t[0].status, "Open");
  EXPECT_EQ(t[0].notes, kProvisionalLongNote);
  const auto as = assignments();
  ASSERT_EQ(as.size(), 1u);
  expect_assignment(as[0], sell, provisional, 30, "Buy", 8, 0, 30, 4, kProvisionalLongNote);

  lw::matching::close_trade(conn(), provisional, "2024-03-05T10:00:00");
  t = trades();
  EXPECT_EQ(t[0].status, "Closed");
  EXPECT_EQ(t[0].close_datetime, "2024-03-05T10:00:00");

  // Caught by hand instead of with EXPECT_THROW because the message matters too. ADD_FAILURE
  // reports the case in which nothing is thrown.
  try {
    lw::matching::create_provisional_opposite_trade_for_unmatched_reduce(conn(), account(), "ABC", "Hold",
                                                                         "2024-03-04T10:00:00", 1, 1, sell, 5);
    ADD_FAILURE() << "no error";
  } catch (const lw::RequestError& e) {
    EXPECT_STREQ(e.what(), "Unsupported side: Hold");
  }
}

// ---------------------------------------------------------------------------------------------
// Tail-only rebuild against a rebuild of the whole ticker
//
// The same fills go to two tickers of the account, chunk after chunk; after each chunk "INC" is
// rebuilt keeping its closed history and "FUL" is rebuilt in full. Both must then hold the same
// trades, the same assignments (by content: trade ids and the numbering of assignment orders may
// differ, the order of the assignments within each trade may not) and the same journals.

struct DiffFill {
  // One fill as written to each of the three tickers. It has no source, so all of them get the
  // default of add_fill.
  std::string datetime;
  std::string side;
  double shares = 0;
  double price = 0;
};
using DiffChunks = std::vector<std::vector<DiffFill>>;

// Shows that the path under test was really taken. If each rebuild fell back to a full one, the
// comparisons would still pass and prove nothing.
struct DiffStats {
  int tail_only = 0;        // rebuilds of INC that kept its closed trades
  int tail_with_split = 0;  // ... while a fill was split between a closed trade and one that is not
  int named_tail_only = 0;  // rebuilds of NEW (told which fills are new) that kept its closed trades
};

class MatchingDiffTest : public MatchingTest {
 protected:
  // Seventeen significant digits are enough to tell any two doubles apart, so equal texts mean
  // equal values. The tail-only walk therefore has to reach the very same results as the full one,
  // with no tolerance.
  static std::string exact(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }

  // Rank of each execution of the ticker in insertion order.
  std::map<int64_t, int> execution_ranks(const std::string& ticker) {
    // The tickers' fills are inserted in turn, so their ids differ: three fills might be 1, 4, 7
    // for one ticker and 2, 5, 8 for the next. As ranks both become 0, 1, 2 and can be compared.
    auto st = conn().prepare(
        "SELECT raw_execution_id FROM raw_executions WHERE account_id = ? AND ticker = ? ORDER BY raw_execution_id");
    st.bind_all(account(), ticker);
    std::map<int64_t, int> ranks;
    while (st.step()) ranks.emplace(st.get_int(0), static_cast<int>(ranks.size()));
    return ranks;
  }

  // Key of a trade that both tickers share: direction, opening time and its first execution.
  std::map<int64_t, std::string> trade_keys(const std::string& ticker) {
    const auto ranks = execution_ranks(ticker);
    std::map<int64_t, std::string> keys;
    std::map<int64_t, int> first;
    for (const auto& a : assignments(ticker)) {
      const int rank = ranks.at(a.raw_execution_id);
      auto [it, inserted] = first.emplace(a.trade_id, rank);
      // The lowest rank is the execution inserted first, which need not be the one that opened the
      // trade: a back-dated buy can open it with a higher rank. The key stays usable because this
      // is the same in each ticker.
      if (!inserted) it->second = std::min(it->second, rank);
    }
    for (const auto& t : trades(ticker)) {
      keys[t.trade_id] = t.direction + "@" + t.open_datetime + "#" + std::to_string(first[t.trade_id]);
    }
    return keys;
  }

  // Every trade of the ticker as text (its row, journal mark and assignments in order), sorted.
  std::vector<std::string> content(const std::string& ticker) {
    // Trade ids and assignment orders are left out of the text, and the lesson stands for the
    // whole journal. The final sort is needed because a kept trade has a lower id than rewalked
    // ones, so the order by id differs between the tickers.
    const auto ranks = execution_ranks(ticker);
    std::map<int64_t, std::string> text;
    auto st = conn().prepare(
        "SELECT trade_id, direction || '|' || open_datetime || '|' || COALESCE(close_datetime, '-') || '|' || "
        "status || '|' || COALESCE(notes, '-') || '|' || COALESCE(lesson_learned, '-') "
        "FROM trades WHERE account_id = ? AND ticker = ?");
    st.bind_all(account(), ticker);
    while (st.step()) text[st.get_int(0)] = st.get_text(1) + "\n";
    for (const auto& a : assignments(ticker)) {  // in assignment order
      text[a.trade_id] += "  " + std::to_string(ranks.at(a.raw_execution_id)) + "|" + exact(a.shares) + "|" +
                          a.side + "|" + exact(a.price) + "|" + exact(a.realized_pl) + "|" +
                          exact(a.position_after) + "|" + a.note + "\n";
    }
    std::vector<std::string> out;
    for (auto& [id, t] : text) out.push_back(std::move(t));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every execution's assignments in their numbered order, each as its trade's direction and
  // opening time with its shares: the order within a fill that the numbers must keep.
  std::vector<std::string> fill_orders(const std::string& ticker) {
    // content() sees the order only within one trade, so it would miss two parts of one fill
    // changing places between trades. Here the parts of a fill are lined up across its trades.
    const auto ranks = execution_ranks(ticker);
    std::map<int64_t, std::string> opened;
    for (const auto& t : trades(ticker)) opened[t.trade_id] = t.direction + "@" + t.open_datetime;
    std::map<int, std::string> text;
    for (const auto& a : assignments(ticker)) {  // in assignment order
      text[ranks.at(a.raw_execution_id)] += opened[a.trade_id] + "|" + exact(a.shares) + " ";
    }
    std::vector<std::string> out;
    for (auto& [rank, t] : text) out.push_back(std::to_string(rank) + ": " + t);
    return out;
  }

  // Marks two trades in three (chosen by their shared key, so both tickers agree) with a journal.
  void mark_journals(const std::string& ticker) {
    for (const auto& [trade_id, key] : trade_keys(ticker)) {
      // Within one run the hash of equal keys is equal, so the same trades are skipped in each
      // ticker. Leaving some without a mark also reveals a journal that lands on a trade that had
      // none.
      if (std::hash<std::string>{}(key) % 3 == 0) continue;
      // A trade that already has a lesson keeps it. Its key can change when a back-dated fill
      // moves its opening time, and the old text then still shows where the journal came from.
      conn().execute("UPDATE trades SET lesson_learned = ? WHERE trade_id = ? AND lesson_learned IS NULL",
                     "lesson " + key, trade_id);
    }
  }

  int64_t split_fills(const std::string& ticker) {
    // Joins the assignments of one execution with each other and looks for one part in a closed
    // trade and another in a trade that is not closed. DISTINCT counts a fill once even if it
    // closed several trades.
    return *conn().query_int(R"sql(
        SELECT COUNT(DISTINCT c.raw_execution_id)
        FROM execution_assignments c JOIN trades ct ON ct.trade_id = c.trade_id
        JOIN execution_assignments o ON o.raw_execution_id = c.raw_execution_id
        JOIN trades ot ON ot.trade_id = o.trade_id
        WHERE ct.account_id = ? AND ct.ticker = ? AND ct.status = 'Closed' AND ot.status <> 'Closed')sql",
                             account(), ticker);
  }

  std::vector<int64_t> closed_ids(const std::string& ticker) {
    std::vector<int64_t> ids;
    for (const auto& t : trades(ticker)) {
      if (t.status == "Closed") ids.push_back(t.trade_id);
    }
    return ids;
  }

  // Whether every trade of `kept_before` is still there.
  bool kept(const std::string& ticker, const std::vector<int64_t>& kept_before) {
    const auto now = trades(ticker);
    // With nothing closed beforehand the answer is false, since a kept history cannot then be told
    // from a rebuilt one. all_of alone would call an empty list kept.
    return !kept_before.empty() && std::all_of(kept_before.begin(), kept_before.end(), [&](int64_t id) {
      return std::any_of(now.begin(), now.end(), [&](const TradeRow& t) { return t.trade_id == id; });
    });
  }

  // One sequence, on the test's connection in one transaction that is rolled back at the end, so
  // the next sequence starts from an empty account. INC is rebuilt keeping its closed history, NEW
  // the same way as an import does it (told the first new fill), FUL in full.
  DiffStats run_chunks(const DiffChunks& chunks) {
    // It is never committed, so its destructor rolls the sequence back on each way out, including
    // the early return after a mismatch.
    lw::db::Transaction tx(conn());
    DiffStats stats;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      SCOPED_TRACE("after chunk " + std::to_string(c + 1));
      std::optional<int64_t> first_new;
      for (const auto& f : chunks[c]) {
        const int64_t id = add_fill(account(), "INC", f.datetime, f.side, f.shares, f.price);
        // This is the id of INC's row, inserted just before NEW's. It is lower than the ids of all
        // of NEW's fills in this chunk and higher than those of its earlier fills, so it still
        // divides old from new.
        if (!first_new) first_new = id;
        add_fill(account(), "NEW", f.datetime, f.side, f.shares, f.price);
        add_fill(account(), "FUL", f.datetime, f.side, f.shares, f.price);
      }
      // These three values have to be read before the rebuilds. The new fills have no assignments
      // yet, so they describe the state that the previous chunk left.
      const auto kept_before = closed_ids("INC");
      const auto named_kept_before = closed_ids("NEW");
      const bool split_before = split_fills("INC") > 0;
      // Takes the connection that holds the open transaction, so the rebuild sees the uncommitted
      // fills and is undone together with them.
      lw::matching::rebuild_assignments_for_account_tickers(conn(), account(), {"INC"}, /*preserve_closed=*/true);
      lw::matching::rebuild_assignments_for_account_tickers(conn(), account(), {"NEW"}, /*preserve_closed=*/true,
                                                            first_new);
      lw::matching::rebuild_assignments_for_account_tickers(conn(), account(), {"FUL"}, /*preserve_closed=*/false);

      // The path taken is inferred from the ids: a full rebuild replaces the closed trades, so
      // their survival means that only the tail was walked.
      if (kept("INC", kept_before)) {
        ++stats.tail_only;
        if (split_before) ++stats.tail_with_split;
      }
      if (kept("NEW", named_kept_before)) ++stats.named_tail_only;
      const auto ful = content("FUL");
      const auto ful_orders = fill_orders("FUL");
      bool same = true;
      for (const std::string ticker : {"INC", "NEW"}) {
        SCOPED_TRACE(ticker);
        const auto got = content(ticker);
        EXPECT_EQ(got, ful);
        const auto got_orders = fill_orders(ticker);
        EXPECT_EQ(got_orders, ful_orders);
        same = same && got == ful && got_orders == ful_orders;
      }
      // Ends the sequence at the first difference, after both tickers have been compared. Later
      // chunks build on this state and would only repeat the failure.
      if (!same) return stats;
      // Marks are set only after the comparison, so it is the next chunk's rebuild that has to
      // carry them. All three tickers need them, or the lessons in content() would differ.
      mark_journals("INC");
      mark_journals("NEW");
      mark_journals("FUL");
    }
    return stats;
  }
};

TEST_F(MatchingDiffTest, HandMadeSequencesMatchAFullRebuild) {
  struct Case {
    const char* name;
    DiffChunks chunks;
  };
  // The second chunk usually creates the split and the third has to continue from it. In the first
  // case the sale of 150 closes Tuesday's 100 shares and leaves 50 of Monday's; selling 20 and
  // then 30 uses those up, and the buy in the same second opens a new trade.
  const std::vector<Case> cases = {
      {"sale closes Tuesday's trade and books its rest on Monday's",
       {{{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-05T10:00:00", "Buy", 100, 12}},
        {{"2024-03-06T10:00:00", "Sell", 150, 15}},
        {{"2024-03-07T10:00:00", "Sell", 20, 16}},
        {{"2024-03-07T11:00:00", "Sell", 30, 17}, {"2024-03-07T11:00:00", "Buy", 10, 17}}}},
      {"sale closes two trades and reduces a third, then more days stack on it",
       {{{"2024-03-04T10:00:00", "Buy", 100, 10},
         {"2024-03-05T10:00:00", "Buy", 50, 11},
         {"2024-03-06T10:00:00", "Buy", 70, 12}},
        {{"2024-03-07T10:00:00", "Sell", 160, 13}},
        {{"2024-03-08T10:00:00", "Buy", 30, 9}},
        {{"2024-03-08T12:00:00", "Sell", 40, 14}, {"2024-03-11T10:00:00", "Sell", 50, 15}}}},
      {"sale closes the trade and books its rest on a provisional short",
       {{{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-04T11:00:00", "Sell", 50, 11}},
        {{"2024-03-05T10:00:00", "Sell", 80, 12}},
        {{"2024-03-05T10:00:00", "Buy to Cover", 10, 11}, {"2024-03-06T10:00:00", "Buy", 20, 10}},
        {{"2024-03-06T10:30:00", "Sell", 25, 12}}}},
      {"cover closes a short and books its rest on a provisional long",
       {{{"2024-03-04T10:00:00", "Sell Short", 60, 20}},
        {{"2024-03-04T15:00:00", "Buy to Cover", 100, 18}},
        {{"2024-03-05T10:00:00", "Sell Short", 40, 19}, {"2024-03-05T10:00:00", "Buy to Cover", 50, 18}}}},
      {"fractional shares leave float remainders",
       {{{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-05T10:00:00", "Buy", 33.3, 11}},
        {{"2024-03-06T10:00:00", "Sell", 66.7, 12}},
        {{"2024-03-07T10:00:00", "Sell", 33.3, 13}},
        {{"2024-03-08T10:00:00", "Sell", 33.4, 14}}}},
      {"long and short interleave while a split rest stays open",
       {{{"2024-03-04T10:00:00", "Buy", 100, 10},
         {"2024-03-04T10:05:00", "Sell Short", 50, 10},
         {"2024-03-05T10:00:00", "Buy", 100, 11}},
        {{"2024-03-05T12:00:00", "Sell", 120, 12}, {"2024-03-05T12:00:00", "Buy to Cover", 50, 9}},
        {{"2024-03-06T10:00:00", "Sell Short", 10, 13}},
        {{"2024-03-06T11:00:00", "Sell", 200, 12}}}},
      {"a back-dated fill rebuilds everything",
       {{{"2024-03-04T10:00:00", "Buy", 100, 10}, {"2024-03-05T10:00:00", "Buy", 100, 12}},
        {{"2024-03-06T10:00:00", "Sell", 150, 15}},
        {{"2024-03-05T09:00:00", "Buy", 10, 11}},
        {{"2024-03-07T10:00:00", "Sell", 60, 16}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DiffStats stats = run_chunks(c.chunks);
    EXPECT_GT(stats.tail_with_split, 0);  // each case reaches a split fill with its closed history kept
    // Being told the first new fill must not change the decision: NEW keeps its closed trades
    // exactly as often as INC does.
    EXPECT_EQ(stats.named_tail_only, stats.tail_only);
  }
}

// Pseudo-random fill sequences: the four sides, sizes that split trades, same-second fills, days
// that stack trades, sells and covers with nothing open, now and then a fill before the last one.
TEST_F(MatchingDiffTest, GeneratedSequencesMatchAFullRebuild) {
  // The numbers depend on the seed alone, so a failing seed can be run again. The distributions of
  // the standard library give different sequences in different implementations.
  struct Rng {
    uint64_t state;
    uint64_t next() {  // splitmix64
      uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be above zero, as it is the divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  };
  // 33.3 and 66.7 have no exact binary form and lead to remainders close to zero. The draws
  // further down use the element counts 9 and 10 of these two arrays as fixed numbers, so a longer
  // or shorter list needs them changed as well.
  const double sizes[] = {1, 10, 25, 33.3, 50, 66.7, 100, 150, 200};
  // Repeated names act as weights: three in ten fills are buys, three are sells, and shorts and
  // covers get two each.
  const char* sides[] = {"Buy", "Buy", "Buy", "Sell", "Sell", "Sell", "Sell Short", "Sell Short", "Buy to Cover",
                         "Buy to Cover"};
  auto stamp = [](int day, int second) {
    using namespace std::chrono;
    // Going through sys_days carries over the end of a month: day 30 after 2 January becomes 1
    // February. Seconds count from 09:00, so 1800 gives 09:30:00. The fixed width makes the order
    // of the texts the order of the times.
    const year_month_day ymd{sys_days{2024y / January / 2} + days{day}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), 9 + second / 3600,
                  (second / 60) % 60, second % 60);
    return std::string(buf);
  };

  DiffStats total;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng{seed};
    DiffChunks chunks;
    int day = 0;
    int second = 1800;  // 09:30
    for (int c = 0; c < 20; ++c) {
      std::vector<DiffFill> chunk;
      const int fills = 1 + rng.below(6);
      for (int f = 0; f < fills; ++f) {
        const int step = rng.below(20);
        // Of twenty equally likely steps, three keep the time, ten move it on by up to an hour,
        // and seven go one or two days ahead to a time between 09:30 and 10:30.
        if (step < 3) {
          // same second as the previous fill
        } else if (step < 13) {
          second += 1 + rng.below(3600);
        } else {
          day += 1 + rng.below(2);
          second = 1800 + rng.below(3600);
        }
        // Keeps a day's fills before 15:57, as second 24999 is 15:56:39. Anything later moves to
        // 09:30 on the next day.
        if (second >= 25000) {
          ++day;
          second = 1800;
        }
        // Prices run from 10.00 to 14.99 in steps of a cent. Values in a braced list are evaluated
        // from left to right, so side, size and price are always drawn in this order.
        DiffFill fill{stamp(day, second), sides[rng.below(10)], sizes[rng.below(9)],
                      10.0 + rng.below(500) / 100.0};
        // About one fill in forty is moved to an earlier day, which can force a full rebuild. The
        // check of day also keeps below() from dividing by zero. The running day and second are
        // not changed, so the next fill goes on from where the sequence was.
        if (rng.below(40) == 0 && day > 0) fill.datetime = stamp(rng.below(day), 1800 + rng.below(20000));
        chunk.push_back(fill);
      }
      chunks.push_back(std::move(chunk));
    }
    const DiffStats stats = run_chunks(chunks);
    total.tail_only += stats.tail_only;
    total.tail_with_split += stats.tail_with_split;
    total.named_tail_only += stats.named_tail_only;
    // Stops at the first failing seed, so that the output shows one sequence instead of thirty.
    if (::testing::Test::HasFailure()) break;
  }
  // The generator reaches the path under test often.
  std::printf("tail-only rebuilds %d, from a split fill %d\n", total.tail_only, total.tail_with_split);
  // Thirty seeds of twenty chunks make at most 600 rebuilds of INC. These lower limits fail the
  // test if a change to the generator or to the decision makes the tail-only path rare, even while
  // all comparisons still agree.
  EXPECT_GT(total.tail_only, 200);
  EXPECT_GT(total.tail_with_split, 50);
  EXPECT_EQ(total.named_tail_only, total.tail_only);
}

}  // namespace
