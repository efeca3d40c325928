/*
 * Exercises the stops service on trades in a temporary journal: replacing the active legs of one
 * role, the smart save that picks the roles itself, and reading the rows back. Each test inserts
 * fills, lets the real matching rebuild derive the trade, and then saves legs against it, so
 * average entry, added shares and open shares come from the same path as in use. Two kinds of
 * outcome are checked: the exact message of a refusal together with an unchanged table, and the
 * full list of stored rows in its sort order. Initial legs are measured against the average entry
 * and the added shares, current legs against the open shares, and many of the fixtures exist to
 * make those numbers differ.
 */
#include "app/services/stops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/services/matching.hpp"
#include "app/local_clock.hpp"
#include "support/journal.hpp"

namespace {

using lw::schemas::StopRow;
using StopsLeg = lw::stops::StopLeg;
using lw::testing::request_error_of;

// Date, reason and notes are left untouched; tests that need them set the fields afterwards.
// Without a number the leg is meant to take its place in the list.
StopsLeg leg(const std::string& role, double price, std::optional<double> shares = std::nullopt,
            std::optional<int64_t> number = std::nullopt) {
  StopsLeg l;
  l.stop_role = role;
  l.stop_price = price;
  l.shares_covered = shares;
  l.leg_number = number;
  return l;
}

// A stored row in a compact, comparable form: role, active flag, leg, price, shares, date.
struct Brief {
  std::string role;
  int64_t active;
  int64_t leg;
  double price;
  std::optional<double> shares;
  std::string date;
  // Doubles are compared exactly, with no tolerance, so expected prices and shares have to be
  // values that the service reproduces to the last bit.
  bool operator==(const Brief&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Brief.
// Without it a failed comparison would print raw bytes instead of rows.
std::ostream& operator<<(std::ostream& os, const Brief& b) {
  return os << b.role << "/" << b.active << "/leg" << b.leg << "@" << b.price << " x"
            << (b.shares ? std::to_string(*b.shares) : "null") << " " << b.date;
}
// Keeps the order of the rows, so comparing two results also checks sorting. Ids, reasons and
// notes are dropped and need checks of their own.
std::vector<Brief> brief(const std::vector<StopRow>& rows) {
  std::vector<Brief> out;
  for (const auto& r : rows) out.push_back({r.stop_role, r.is_active, r.leg_number, r.stop_price, r.shares_covered, r.stop_date});
  return out;
}

// A journal with one account; each trade gets a ticker of its own and is derived from its fills
// by the real rebuild.
class StopsTest : public ::testing::Test {
 protected:
  struct Fill {
    std::string datetime;
    std::string side;
    double shares;
    double price;
  };

  // All trades of a test belong to this one account; its id is kept because both the fills and the
  // rebuild need it.
  void SetUp() override {
    m_db.emplace((m_dir.path() / "journal.db").string());
    lw::db::init_db(*m_db);
    auto conn = m_db->connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
  }

  // The (first) trade made from the fills.
  int64_t trade_from(const std::vector<Fill>& fills) {
    // Each call takes the next ticker, T1, T2 and so on, so the rebuild can never match the fills
    // of one trade against those of another in the same test.
    const std::string ticker = "T" + std::to_string(++m_tickers);
    {
      // The connection lives only in this block, so the fills are written and the connection
      // released before the rebuild goes to the database by itself.
      auto conn = m_db->connect();
      for (const auto& f : fills) {
        // The trade day is the first ten characters of the date-time, so a fill has to start with
        // YYYY-MM-DD. The hash counter runs on across calls, which keeps every import_hash in the
        // journal distinct.
        conn.execute(
            "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
            "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 'TOS', ?)",
            m_account, ticker, f.datetime, f.datetime.substr(0, 10), f.side, f.shares, f.price,
            "hash-" + std::to_string(++m_hashes));
      }
    }
    // Nothing has been written to trades so far; this call derives the trade and its assignments
    // from the fills.
    lw::matching::rebuild_assignments_for_account_tickers(*m_db, m_account, {ticker});
    // MIN picks the earliest id if the fills form several trades. If they form none, the result is
    // null and value() throws, which ends the test at its setup instead of in a later check.
    return m_db->connect()
        .query_int("SELECT MIN(trade_id) FROM trades WHERE account_id = ? AND ticker = ?", m_account, ticker)
        .value();
  }

  // Long, 100 shares at 50.00, open.
  int64_t long_at_50() { return trade_from({{"2024-03-01T10:00:00", "Buy", 100, 50.0}}); }
  // Long, 300 shares open in two buys averaging 20.
  int64_t long_300_open() {
    // The average is (100 x 19.0 + 200 x 20.5) / 300 = 6000 / 300 = 20.
    return trade_from({{"2024-03-01T10:00:00", "Buy", 100, 19.0}, {"2024-03-01T11:00:00", "Buy", 200, 20.5}});
  }
  // Short, 100 shares at 30.00, open.
  int64_t short_at_30() { return trade_from({{"2024-03-01T10:00:00", "Sell Short", 100, 30.0}}); }
  // Long, bought 200, sold 100: 100 open.
  int64_t partly_closed() {
    // Added shares (200) and open shares (100) differ here, which shows whether a rule uses the
    // right one of the two.
    return trade_from({{"2024-03-01T10:00:00", "Buy", 200, 10.0}, {"2024-03-02T10:00:00", "Sell", 100, 11.0}});
  }
  // Long, bought and sold 100, closed on 2024-03-04.
  int64_t closed_long() {
    return trade_from({{"2024-03-01T10:00:00", "Buy", 100, 10.0}, {"2024-03-04T15:30:00", "Sell", 100, 12.0}});
  }
  // A trade row without any fill.
  int64_t no_fills() {
    auto conn = m_db->connect();
    // Inserted directly and never rebuilt, since a rebuild derives trades from fills and this one
    // has none. It has a direction and an open time but no average entry.
    conn.execute(
        "INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (?, 'EMPTY', 'Long', "
        "'2024-02-20T09:45:00')",
        m_account);
    return conn.last_insert_rowid();
  }

  int64_t stop_row_count() {
    return m_db->connect().query_int("SELECT COUNT(*) FROM trade_stop_history").value_or(-1);
  }

  // Takes the legs by value because the service fills in missing fields in the vector it is given.
  // A test that wants to see those changes has to call the service directly.
  std::vector<StopRow> replace(int64_t trade_id, std::vector<StopsLeg> legs) {
    return lw::stops::replace_active_stops(db(), trade_id, legs);
  }

  const lw::db::Database& db() const { return *m_db; }

 private:
  // The directory comes first so that it outlives the database handle; members are destroyed in
  // reverse order.
  lw::testing::TempDir m_dir;
  std::optional<lw::db::Database> m_db;
  int64_t m_account = 0;
  int m_tickers = 0;
  int m_hashes = 0;
};

// ---------------------------------------------------------------------------------------------
// Checks of a replacement

TEST_F(StopsTest, ReplacementRefusalsNameTheFirstFailingCheckAndWriteNothing) {
  // The table below is written before any trade exists, so each case names the kind of trade it
  // wants and the loop turns that into an id.
  enum class Kind { Long50, Long300, Short30, PartlyClosed, Fractional, Unknown };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<StopsLeg> legs;
    std::string message;
  };
  // The cases fix the order of the checks by breaking two rules at once. Mixed roles are reported
  // before an unknown role, the number of legs before repeated numbers, repeated numbers before an
  // unknown trade, and the price rule before the share rule. A leg without a number counts as its
  // list position: in the pair numbered 2 and nothing, the second leg also becomes 2 and clashes.
  const std::vector<Case> cases = {
      {"no legs", Kind::Long50, {}, "At least one stop leg is required."},
      {"no legs on an unknown trade", Kind::Unknown, {}, "At least one stop leg is required."},
      {"two roles", Kind::Long50, {leg("initial", 40, 50, 1), leg("current", 45, 50, 2)},
       "All stop legs in one request must have the same stop_role."},
      {"two roles, the first unknown", Kind::Long50, {leg("trailing", 40), leg("current", 45, {}, 2)},
       "All stop legs in one request must have the same stop_role."},
      {"unknown role", Kind::Long50, {leg("trailing", 40)}, "stop_role must be initial or current."},
      {"role in capitals", Kind::Long50, {leg("Initial", 40)}, "stop_role must be initial or current."},
      {"four legs", Kind::Long50,
       {leg("current", 40, 25, 1), leg("current", 41, 25, 2), leg("current", 42, 25, 3), leg("current", 43, 25, 3)},
       "A stop can be split into no more than three legs."},
      {"same leg number twice", Kind::Long300, {leg("current", 18, 100, 1), leg("current", 17, 200, 1)},
       "Stop leg numbers must be unique."},
      {"a numberless leg takes its position", Kind::Long300, {leg("current", 18, 100), leg("current", 17, 200, 1)},
       "Stop leg numbers must be unique."},
      {"leg numbers before the trade", Kind::Unknown, {leg("current", 18, 100, 2), leg("current", 17, 200)},
       "Stop leg numbers must be unique."},
      {"unknown trade", Kind::Unknown, {leg("initial", 40)}, "Trade not found."},
      {"long initial at the entry", Kind::Long50, {leg("initial", 50.0)},
       "For a long trade, the initial stop should be below average entry price."},
      {"long initial above the entry", Kind::Long50, {leg("initial", 50.01)},
       "For a long trade, the initial stop should be below average entry price."},
      {"long initial, second leg above", Kind::Long50, {leg("initial", 49, 50, 1), leg("initial", 50.5, 50, 2)},
       "For a long trade, the initial stop should be below average entry price."},
      {"price rule before share rule", Kind::Long50, {leg("initial", 51, 10, 1), leg("initial", 49, 10, 2)},
       "For a long trade, the initial stop should be below average entry price."},
      {"short initial at the entry", Kind::Short30, {leg("initial", 30.0)},
       "For a short trade, the initial stop should be above average entry price."},
      {"short initial below the entry", Kind::Short30, {leg("initial", 29.0)},
       "For a short trade, the initial stop should be above average entry price."},
      {"split current short of the open shares", Kind::Long300, {leg("current", 18, 100, 1), leg("current", 17, 150, 2)},
       "For split current stops, shares covered must equal open shares (300)."},
      {"split current with a leg without shares", Kind::Long300, {leg("current", 18, 200, 1), leg("current", 17, {}, 2)},
       "For split current stops, shares covered must equal open shares (300)."},
      {"split current over the open shares", Kind::Long300, {leg("current", 18, 100, 1), leg("current", 17, 200.001, 2)},
       "For split current stops, shares covered must equal open shares (300)."},
      {"split current on fractional shares", Kind::Fractional, {leg("current", 9, 10, 1), leg("current", 8, 10, 2)},
       "For split current stops, shares covered must equal open shares (33.5)."},
      {"split initial on the open shares of a partly closed trade", Kind::PartlyClosed,
       {leg("initial", 9, 60, 1), leg("initial", 8, 40, 2)},
       "For split initial stops, shares covered must equal total added shares (200)."},
  };

  // The share cases against these trades: 100 + 150 = 250 misses the 300 open, 100 + 200.001
  // exceeds it by more than the tolerance, and 60 + 40 equals the 100 open shares of the partly
  // closed trade, yet is refused because initial legs must cover the 200 added.
  const int64_t long50 = long_at_50();
  const int64_t long300 = long_300_open();
  const int64_t short30 = short_at_30();
  const int64_t partly = partly_closed();
  // A fractional position makes sure the refusal prints 33.5, while whole numbers such as 300
  // appear without decimals.
  const int64_t fractional = trade_from({{"2024-03-01T10:00:00", "Buy", 33.5, 10.0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t trade_id = 0;
    switch (c.kind) {
      case Kind::Long50: trade_id = long50; break;
      case Kind::Long300: trade_id = long300; break;
      case Kind::Short30: trade_id = short30; break;
      case Kind::PartlyClosed: trade_id = partly; break;
      case Kind::Fractional: trade_id = fractional; break;
      // Far above the few ids created in this test, so no such trade exists.
      case Kind::Unknown: trade_id = partly + 1000; break;
    }
    // The cases are const and the service needs a vector it can modify, so every case works on a
    // copy.
    std::vector<StopsLeg> legs = c.legs;
    EXPECT_EQ(request_error_of([&] { lw::stops::replace_active_stops(db(), trade_id, legs); }), c.message);
  }
  // Counted once after all cases: a single row written by any refused save would show up here.
  EXPECT_EQ(stop_row_count(), 0);
}

TEST_F(StopsTest, RefusedReplacementKeepsTheActiveLegs) {
  const int64_t trade = long_300_open();
  // A valid leg has to be active first; otherwise there would be nothing for the refused save to
  // disturb.
  replace(trade, {leg("current", 18)});
  const auto before = lw::stops::get_stops(db(), trade);
  EXPECT_EQ(request_error_of([&] { replace(trade, {leg("current", 18, 100, 1), leg("current", 17, 150, 2)}); }),
            "For split current stops, shares covered must equal open shares (300).");
  // The active flag is part of the comparison, so a save that retired the old leg before checking
  // the new ones would fail here.
  EXPECT_EQ(brief(lw::stops::get_stops(db(), trade)), brief(before));
}

TEST_F(StopsTest, PriceRuleOnlyForInitialLegsWithAKnownEntry) {
  const int64_t long50 = long_at_50();
  // A leg without shares or date gets the 100 added shares and the day the trade was opened.
  EXPECT_EQ(brief(replace(long50, {leg("initial", 49.5)})),
            (std::vector<Brief>{{"initial", 1, 1, 49.5, 100.0, "2024-03-01"}}));
  // A trailed current stop in profit is normal.
  EXPECT_EQ(replace(long50, {leg("current", 55.0)}).front().stop_price, 55.0);

  const int64_t short30 = short_at_30();
  // For a short trade the rule is mirrored: 30.5 lies above the entry of 30 and is accepted.
  EXPECT_EQ(replace(short30, {leg("initial", 30.5)}).front().stop_price, 30.5);

  // Without fills there is no average entry: any price, and a single leg keeps null shares.
  const int64_t empty = no_fills();
  // The date still comes from the trade row's open time, although there are no fills to supply an
  // average or a share count.
  EXPECT_EQ(brief(replace(empty, {leg("initial", 1000.0)})),
            (std::vector<Brief>{{"initial", 1, 1, 1000.0, std::nullopt, "2024-02-20"}}));
}

TEST_F(StopsTest, ShareRulesAndDefaultShares) {
  const int64_t long300 = long_300_open();
  EXPECT_EQ(brief(replace(long300, {leg("current", 18, 100, 1), leg("current", 17, 200, 2)})),
            (std::vector<Brief>{{"current", 1, 1, 18, 100.0, lw::local_clock::today()}, {"current", 1, 2, 17, 200.0, lw::local_clock::today()}}));
  // Within 0.0001 of the open shares is equal.
  EXPECT_NO_THROW(replace(long300, {leg("current", 18, 100.00005, 1), leg("current", 17, 200, 2)}));
  // A single leg without shares covers the open shares; a single leg with shares keeps them.
  EXPECT_EQ(replace(long300, {leg("current", 18)}).front().shares_covered, 300.0);
  // A single current leg may cover only part of the position, here 120 of 300. The sum rule
  // applies to splits only.
  EXPECT_EQ(replace(long300, {leg("current", 18, 120)}).front().shares_covered, 120.0);
  // Three initial legs summing to the added shares.
  const auto rows = replace(long300, {leg("initial", 18, 100, 1), leg("initial", 17, 100, 2), leg("initial", 16, 100, 3)});
  // The returned list also holds the current legs and the history of the saves above, so its size
  // says nothing; the active initial legs have to be picked out.
  int active_initial = 0;
  for (const auto& r : rows) active_initial += r.stop_role == "initial" && r.is_active == 1;
  EXPECT_EQ(active_initial, 3);

  // A single initial leg without shares covers everything that was added, not what is open.
  const int64_t partly = partly_closed();
  EXPECT_EQ(replace(partly, {leg("initial", 9)}).front().shares_covered, 200.0);
  // The initial leg saved just before is still stored, but current rows sort ahead of initial
  // ones, so front() is the new leg.
  EXPECT_EQ(replace(partly, {leg("current", 9)}).front().shares_covered, 100.0);

  // A closed trade has no open shares: the split current rule is skipped and a single leg keeps
  // null shares.
  const int64_t closed = closed_long();
  EXPECT_NO_THROW(replace(closed, {leg("current", 9, 10, 1), leg("current", 8, 5, 2)}));
  EXPECT_EQ(replace(closed, {leg("current", 9)}).front().shares_covered, std::nullopt);
}

TEST_F(StopsTest, DefaultDates) {
  // In a POSIX zone string the sign is reversed, so this zone is 14 hours ahead of UTC. For 14 of
  // every 24 hours the local date is already the next day, which exposes a default date taken from
  // UTC.
  lw::testing::ScopedTimeZone zone("LWT-14");
  const int64_t open_trade = long_at_50();
  const int64_t closed = closed_long();
  const int64_t empty_open_time = no_fills();
  {
    auto conn = db().connect();
    // Leaves the trade without an open date to use, which forces the fallback to today.
    conn.execute("UPDATE trades SET open_datetime = '' WHERE trade_id = ?", empty_open_time);
  }

  struct Case {
    const char* name;
    int64_t trade;
    std::string role;
    std::optional<std::string> given;
    std::string expected;
  };
  const std::string today_before = lw::local_clock::today();
  // The cases share trades and run in order, so later ones save over the legs of earlier ones.
  // Each result therefore has to be read from the active rows.
  const Case cases[] = {
      {"initial: open date", open_trade, "initial", std::nullopt, "2024-03-01"},
      {"initial: empty date is no date", open_trade, "initial", "", "2024-03-01"},
      {"initial of a closed trade: open date", closed, "initial", std::nullopt, "2024-03-01"},
      {"initial without open time: today", empty_open_time, "initial", std::nullopt, today_before},
      {"current of an open trade: today", open_trade, "current", std::nullopt, today_before},
      {"current of a closed trade: close date", closed, "current", std::nullopt, "2024-03-04"},
      {"given date kept", closed, "current", "2024-05-06", "2024-05-06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 5.0 lies below both average entries, 50 and 10, so an initial leg passes the price rule.
    // Current legs have no such rule, so 60.0 is accepted.
    StopsLeg l = leg(c.role, c.role == "initial" ? 5.0 : 60.0);
    l.stop_date = c.given;
    std::vector<StopsLeg> legs{l};
    // Called directly and not through the replace helper, whose by-value parameter would hide the
    // completed date.
    lw::stops::replace_active_stops(db(), c.trade, legs);
    // The given records are completed in place.
    ASSERT_TRUE(legs[0].stop_date);
    const std::string today_after = lw::local_clock::today();
    if (c.expected == today_before && today_before != today_after) {
      EXPECT_EQ(*legs[0].stop_date, today_after);  // midnight passed during the call
    } else {
      EXPECT_EQ(*legs[0].stop_date, c.expected);
    }
    // The stored date must equal the one reported back in the leg. History rows are skipped
    // because earlier cases saved them with other dates.
    for (const auto& r : lw::stops::get_stops(db(), c.trade)) {
      if (r.stop_role == c.role && r.is_active == 1) {
        EXPECT_EQ(r.stop_date, *legs[0].stop_date);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// History and order

TEST_F(StopsTest, EachSaveMovesTheRolesActiveLegsToHistory) {
  const int64_t trade = long_300_open();
  // The initial leg goes in first so that the three current saves after it can show that they
  // leave the other role alone.
  replace(trade, {leg("initial", 15)});
  replace(trade, {leg("current", 16, 100, 1), leg("current", 15.5, 200, 2)});
  replace(trade, {leg("current", 17)});
  // The new pair is passed with leg 2 ahead of leg 1. The result must follow the leg numbers, not
  // the order of the request.
  auto l3 = leg("current", 18, 150, 2);
  l3.stop_date = "2024-03-09";
  auto l3b = leg("current", 18.5, 150, 1);
  l3b.stop_date = "2024-03-09";
  const auto rows = replace(trade, {l3, l3b});

  const std::string today = lw::local_clock::today();
  EXPECT_EQ(brief(rows), (std::vector<Brief>{
                             // current, active first, by leg number
                             {"current", 1, 1, 18.5, 150.0, "2024-03-09"},
                             {"current", 1, 2, 18, 150.0, "2024-03-09"},
                             // current history: leg number, then newest row first
                             {"current", 0, 1, 17, 300.0, today},
                             {"current", 0, 1, 16, 100.0, today},
                             {"current", 0, 2, 15.5, 200.0, today},
                             // the initial leg was never touched by the current saves
                             {"initial", 1, 1, 15, 300.0, "2024-03-01"},
                         }));
  // Both rows are history of leg 1, at 17 and at 16. The higher id proves that the later save is
  // listed first, which the equal dates could not show.
  EXPECT_GT(rows[2].stop_id, rows[3].stop_id);

  // And the reverse: an initial save leaves the current legs as they were.
  const auto after = replace(trade, {leg("initial", 14)});
  int active_current = 0;
  for (const auto& r : after) active_current += r.stop_role == "current" && r.is_active == 1;
  EXPECT_EQ(active_current, 2);
  // Active rows come before history within a role and initial rows come after current ones, so the
  // retired initial leg is the last row of all.
  EXPECT_EQ(after.back().stop_price, 15);  // old initial, now history
  EXPECT_EQ(after.back().is_active, 0);
}

TEST_F(StopsTest, StoredLegKeepsReasonNotesAndListPosition) {
  const int64_t trade = long_300_open();
  // Neither leg has a number here, so the positions in the list, 1 and 2, have to be what is
  // stored.
  StopsLeg a = leg("current", 18, 100);
  a.reason = "under the low";
  a.notes = "half";
  StopsLeg b = leg("current", 17, 200);
  const auto rows = replace(trade, {a, b});
  // Stops the test if a row is missing, since the lines below index into the result.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].leg_number, 1);
  EXPECT_EQ(rows[0].reason, "under the low");
  EXPECT_EQ(rows[0].notes, "half");
  EXPECT_EQ(rows[1].leg_number, 2);
  // A plain replacement leaves a missing reason null. The smart save differs: it fills in a text
  // that depends on the role.
  EXPECT_EQ(rows[1].reason, std::nullopt);
  EXPECT_EQ(rows[1].notes, std::nullopt);
  EXPECT_EQ(rows[0].trade_id, trade);

  // Reading the stops of an unknown trade gives an empty list, whereas replacing them is refused
  // with an error.
  EXPECT_TRUE(lw::stops::get_stops(db(), trade + 1000).empty());
}

// ---------------------------------------------------------------------------------------------
// Smart save

TEST_F(StopsTest, SmartSaveFirstSetsBothRolesAndScalesTheSplitToTheOpenShares) {
  const int64_t trade = partly_closed();
  StopsLeg a = leg("current", 9.5, 120, 1);
  // The two legs name different roles, which a plain replacement would refuse. The smart save
  // decides the roles itself and accepts them.
  StopsLeg b = leg("initial", 9.0, 80, 2);
  b.reason = "below the base";
  const auto result = lw::stops::save_smart_stop(db(), trade, {a, b});
  EXPECT_EQ(result.mode, "created_initial_and_current");
  EXPECT_EQ(result.message, "Initial stop and current working stop saved.");
  const std::string today = lw::local_clock::today();
  // The split is entered for the whole purchase: 120 + 80 = 200 added shares. The initial legs
  // keep those numbers, while the current legs are scaled by open over added, 100 / 200 = 0.5, to
  // 60 and 40.
  EXPECT_EQ(brief(result.stops), (std::vector<Brief>{
                                      {"current", 1, 1, 9.5, 60.0, today},
                                      {"current", 1, 2, 9.0, 40.0, today},
                                      {"initial", 1, 1, 9.5, 120.0, "2024-03-01"},
                                      {"initial", 1, 2, 9.0, 80.0, "2024-03-01"},
                                  }));
  // A leg without a reason gets a default text for each role it is saved under; a reason that was
  // given is copied to both.
  EXPECT_EQ(result.stops[0].reason, "Current stop");
  EXPECT_EQ(result.stops[1].reason, "below the base");
  EXPECT_EQ(result.stops[2].reason, "Initial stop");
  EXPECT_EQ(result.stops[3].reason, "below the base");
}

TEST_F(StopsTest, SmartSaveWithAnInitialStopMovesOnlyTheCurrentStop) {
  const int64_t trade = long_300_open();
  // This existing initial stop is what turns the next smart save into an update of the current
  // stop alone.
  replace(trade, {leg("initial", 15)});
  // Prices of 21 and 20 are not below the average entry of 20, so they would fail as initial
  // stops. They pass because only current legs are written.
  StopsLeg a = leg("initial", 21, 100);  // the role named here is ignored
  StopsLeg b = leg("initial", 20, 200);
  b.reason = "";
  const auto result = lw::stops::save_smart_stop(db(), trade, {a, b});
  EXPECT_EQ(result.mode, "updated_current");
  EXPECT_EQ(result.message, "Current stop updated.");
  EXPECT_EQ(brief(result.stops), (std::vector<Brief>{
                                      {"current", 1, 1, 21, 100.0, lw::local_clock::today()},
                                      {"current", 1, 2, 20, 200.0, lw::local_clock::today()},
                                      {"initial", 1, 1, 15, 300.0, "2024-03-01"},
                                  }));
  EXPECT_EQ(result.stops[0].reason, "Current stop");
  EXPECT_EQ(result.stops[1].reason, "Current stop");
}

TEST_F(StopsTest, SmartSaveSingleLegCoversAddedAndOpenShares) {
  const int64_t trade = partly_closed();
  // With no shares given, each role takes its own default: 200 added for the initial leg and 100
  // open for the current one.
  const auto result = lw::stops::save_smart_stop(db(), trade, {leg("current", 9.0, std::nullopt, 1)});
  EXPECT_EQ(brief(result.stops), (std::vector<Brief>{
                                      {"current", 1, 1, 9.0, 100.0, lw::local_clock::today()},
                                      {"initial", 1, 1, 9.0, 200.0, "2024-03-01"},
                                  }));
}

TEST_F(StopsTest, SmartSaveRefusalsWriteNothing) {
  const int64_t long50 = long_at_50();
  const int64_t partly = partly_closed();
  // Added 100, open 99.99992: too close to scale, but a split that passes the initial rule by
  // 0.00009 misses the open shares by 0.00017, after the initial legs were already checked.
  const int64_t nearly_open =
      trade_from({{"2024-03-01T10:00:00", "Buy", 100, 10.0}, {"2024-03-01T11:00:00", "Sell", 0.00008, 11.0}});
  struct Case {
    const char* name;
    int64_t trade;
    std::vector<StopsLeg> legs;
    std::string message;
  };
  // Here an unknown trade is reported before repeated leg numbers, the reverse of the order in a
  // plain replacement. The other cases fail on the initial rules because none of these trades has
  // an initial stop yet, so the legs are checked for that role too: 60 + 40 = 100 fits the open
  // shares but not the 200 added.
  const Case cases[] = {
      {"no legs", long50, {}, "At least one stop leg is required."},
      {"unknown trade comes before the leg checks", partly + 1000,
       {leg("current", 1, 1, 1), leg("current", 1, 1, 1)}, "Trade not found."},
      {"duplicate leg numbers", partly, {leg("current", 9, 100, 1), leg("current", 8, 100, 1)},
       "Stop leg numbers must be unique."},
      {"four legs", partly,
       {leg("current", 9, 50, 1), leg("current", 8, 50, 2), leg("current", 7, 50, 3), leg("current", 6, 50, 3)},
       "A stop can be split into no more than three legs."},
      {"initial check applies to the copies", long50, {leg("current", 50.0)},
       "For a long trade, the initial stop should be below average entry price."},
      // Entered for the open position rather than the whole entry: no scaling, and the initial
      // split does not add up.
      {"split sized to the open shares", partly, {leg("current", 9.5, 60, 1), leg("current", 9, 40, 2)},
       "For split initial stops, shares covered must equal total added shares (200)."},
      {"current legs refused after the initial legs passed", nearly_open,
       {leg("current", 9, 50.00009, 1), leg("current", 8, 50, 2)},
       "For split current stops, shares covered must equal open shares (99.9999)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The legs are passed from a const case without a copy, so unlike a replacement the smart save
    // cannot change the caller's legs.
    EXPECT_EQ(request_error_of([&] { lw::stops::save_smart_stop(db(), c.trade, c.legs); }), c.message);
  }
  // Matters most for the last case, where the initial legs were acceptable and only the current
  // ones failed: either both roles are saved or neither is.
  EXPECT_EQ(stop_row_count(), 0);
}

TEST_F(StopsTest, SmartSaveWithoutLegNumbersUsesListPositions) {
  const int64_t trade = long_300_open();
  const auto result = lw::stops::save_smart_stop(db(), trade, {leg("current", 18, 100), leg("current", 17, 200)});
  // Two legs under two roles make four rows.
  ASSERT_EQ(result.stops.size(), 4u);
  // The price identifies the leg in either role: 18 was listed first and must be leg 1, 17 must be
  // leg 2.
  for (const auto& r : result.stops) EXPECT_EQ(r.leg_number, r.stop_price == 18 ? 1 : 2);
}

}  // namespace
