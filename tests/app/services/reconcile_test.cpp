/*
 * Exercises the merging of hand-typed fills with those of an imported broker statement. A manual
 * fill whose shares the broker fills of that ticker, day and side cover is linked to one of them
 * and leaves trade building; an uncovered one is flagged for review. Affected tickers are rebuilt,
 * and the journal data of a replaced trade moves to its successor when there is exactly one. The
 * fixtures write fills as plain rows, so a test that looks at trades or journal data before a
 * reconciliation must rebuild first.
 */
#include "app/services/reconcile.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "support/journal.hpp"
#include "support/test_server.hpp"

namespace {

using lw::reconcile::ReconcileResult;

// One fill as the test writes it; unset fields take the defaults of a broker Buy of ABC.
using lw::testing::FillSpec;

// One row of import_review_items. It is filled by position in items(), so the field order must
// match the column order of the SELECT there.
struct Item {
  int64_t review_id = 0;
  std::string review_type;
  std::string status;
  std::optional<std::string> ticker;
  std::optional<std::string> trade_day;
  std::optional<std::string> message;
  std::optional<int64_t> existing_raw_execution_id;
  std::optional<std::string> candidate_payload;
  std::optional<std::string> resolved_at;
};

// The broker id is empty for a link that names no broker fill, such as the rejection of a manual
// fill on a day without one.
struct Link {
  std::optional<int64_t> broker_id;
  std::string status;
  std::string matched_by;
};

// A fresh journal with one account; fills are written directly as rows.
class ReconcileTest : public lw::testing::JournalTest {
 protected:
  int64_t add(const FillSpec& f) {
    // The trade day is the first ten characters of the timestamp. The counter gives each row its
    // own import hash, even when two fills are otherwise alike.
    conn().execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, execution_datetime_et, trade_day, side, "
        "shares, price, source, source_file, import_hash, date_precision, cash_amount) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        account(), f.ticker, f.at, f.at, f.at.substr(0, 10), f.side, f.shares, f.price, f.source, f.source_file,
        "hash-" + std::to_string(++m_hash), f.date_precision, f.cash_amount);
    return conn().last_insert_rowid();
  }
  // The source is what tells a manual fill from a broker fill. The spec is taken by value, so
  // overwriting its source does not touch the caller's copy.
  int64_t manual(FillSpec f) {
    f.source = "Manual";
    return add(f);
  }

  // An empty list means no filter: the whole account is reconciled.
  ReconcileResult reconcile(const std::vector<std::string>& tickers = {}) {
    return lw::reconcile::reconcile_manual_with_broker(db(), account(), tickers);
  }
  // Inserting a fill does not put it into a trade, so a test needs this call before it can look up
  // a trade or attach journal data to one.
  void rebuild(const std::string& ticker = "ABC") {
    lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker});
  }

  std::map<int64_t, Link> links() {
    auto st = conn().prepare(
        "SELECT manual_raw_execution_id, broker_raw_execution_id, status, matched_by FROM execution_matches");
    // Keyed by the manual fill. A second link for the same fill would replace the first one here
    // and not show in the size of the map.
    std::map<int64_t, Link> out;
    while (st.step()) out[st.get_int(0)] = Link{st.get_opt_int(1), st.get_text(2), st.get_text(3)};
    return out;
  }

  // Ordered by review_id, so the items come back in the order in which they were written.
  std::vector<Item> items(const std::string& status) {
    auto st = conn().prepare(
        "SELECT review_id, review_type, status, ticker, trade_day, message, existing_raw_execution_id, "
        "candidate_payload, resolved_at FROM import_review_items WHERE status = ? ORDER BY review_id");
    st.bind_all(status);
    std::vector<Item> out;
    while (st.step()) {
      out.push_back(Item{st.get_int(0), st.get_text(1), st.get_text(2), st.get_opt_text(3), st.get_opt_text(4),
                         st.get_opt_text(5), st.get_opt_int(6), st.get_opt_text(7), st.get_opt_text(8)});
    }
    return out;
  }
  // Audit items have the same review type but are resolved from the start, so asking for open ones
  // leaves just the flags. An item without a fill id appears as 0.
  std::vector<int64_t> flagged_ids() {
    std::vector<int64_t> ids;
    for (const auto& i : items("open")) {
      if (i.review_type == "manual_possible_duplicate") ids.push_back(i.existing_raw_execution_id.value_or(0));
    }
    return ids;
  }

  // A query without a value gives -1, which cannot be confused with a count of zero.
  int64_t count(const std::string& sql) { return conn().query_int(sql).value_or(-1); }
  // A missing row and a NULL column both read "<null>", so a failed expectation shows it plainly.
  std::string text(const std::string& sql, int64_t id) { return conn().query_text(sql, id).value_or("<null>"); }

  // The trade to which the fill is assigned (on any side).
  std::optional<int64_t> trade_of(int64_t raw_execution_id) {
    // An empty answer means that the fill is in no trade, which is how the tests see that a manual
    // fill has been taken out of trade building.
    return conn().query_int("SELECT trade_id FROM execution_assignments WHERE raw_execution_id = ? LIMIT 1",
                            raw_execution_id);
  }

 private:
  int m_hash = 0;
};

// ---------------------------------------------------------------------------------------------
// Same-day coverage

TEST_F(ReconcileTest, CoverageBySideAndShareCountPairsRepresentatives) {
  struct Side {
    std::string side;
    double shares;
    double price = 10;
  };
  struct Case {
    const char* name;
    std::vector<Side> manual;
    std::vector<Side> broker;
    // Per manual fill: the index of its representative broker fill, -1 when flagged as uncovered.
    std::vector<int> expected;
  };
  // An unclaimed broker fill of the same size is preferred as representative, otherwise the first
  // unclaimed one, and a claimed one is shared when none is left. Coverage goes by the running
  // total: two manual buys of 50 use up 60 + 40, so a third would need 150 of 100 and is flagged.
  // In the last case the broker total is 0.2999995, which is 0.0000005 short of 0.3 and still
  // enough.
  const Case cases[] = {
      {"no exact size: first unclaimed", {{"Buy", 100}}, {{"Buy", 60}, {"Buy", 40}}, {0}},
      {"one to one by share count",
       {{"Sell", 15}, {"Sell", 15}, {"Sell", 60}},
       {{"Sell", 60}, {"Sell", 15}, {"Sell", 15}},
       {1, 2, 0}},
      {"one consolidated fill shared", {{"Sell", 20}, {"Sell", 30}, {"Sell", 50}}, {{"Sell", 100}}, {0, 0, 0}},
      {"third beyond the total", {{"Buy", 50}, {"Buy", 50}, {"Buy", 50}}, {{"Buy", 60}, {"Buy", 40}}, {0, 1, -1}},
      {"price plays no part", {{"Buy", 100, 10.0}}, {{"Buy", 100, 10.4}}, {0}},
      {"Sell is not Sell Short", {{"Sell", 100}}, {{"Sell Short", 100}}, {-1}},
      {"fractional shares within tolerance", {{"Buy", 0.3}}, {{"Buy", 0.1}, {"Buy", 0.2 - 5e-7}}, {0}},
  };
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own ticker and day, so the cases do not see each other.
    const std::string ticker = "T" + std::to_string(day);
    const std::string date = "2024-04-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    ++day;
    std::vector<int64_t> manual_ids, broker_ids;
    // Starts at 10 so the number always has two digits in the timestamp, and keeps counting over
    // both lists, so the fills of a case have distinct times in list order.
    int minute = 10;
    for (const auto& m : c.manual) {
      manual_ids.push_back(manual({.at = date + "T10:" + std::to_string(minute++) + ":00",
                                   .side = m.side, .shares = m.shares, .price = m.price, .ticker = ticker}));
    }
    for (const auto& b : c.broker) {
      broker_ids.push_back(add({.at = date + "T11:" + std::to_string(minute++) + ":00",
                                .side = b.side, .shares = b.shares, .price = b.price, .ticker = ticker}));
    }

    // The manual fills must be in a trade beforehand. Otherwise the later check that a superseded
    // fill has no trade would hold even if the reconciliation did nothing.
    rebuild(ticker);

    int64_t expected_superseded = 0;
    std::vector<int64_t> expected_flags;
    for (int e : c.expected) {
      if (e >= 0) ++expected_superseded;
    }
    const ReconcileResult r = reconcile({ticker});
    EXPECT_EQ(r.superseded, expected_superseded);
    EXPECT_EQ(r.flagged, static_cast<int64_t>(c.manual.size()) - expected_superseded);
    // A flag changes no trade, so a case in which nothing is superseded rebuilds no ticker.
    EXPECT_EQ(r.rebuilt_tickers, expected_superseded > 0 ? 1 : 0);

    const auto all_links = links();
    for (size_t i = 0; i < c.manual.size(); ++i) {
      SCOPED_TRACE("manual fill " + std::to_string(i));
      const auto link = all_links.find(manual_ids[i]);
      if (c.expected[i] < 0) {
        EXPECT_EQ(link, all_links.end());
        expected_flags.push_back(manual_ids[i]);
        // Still walked: it stays in a trade.
        EXPECT_TRUE(trade_of(manual_ids[i]).has_value());
      } else {
        ASSERT_NE(link, all_links.end());
        // The table names broker fills by their position in the case; here the position is turned
        // into the row id.
        EXPECT_EQ(link->second.broker_id, broker_ids[static_cast<size_t>(c.expected[i])]);
        EXPECT_EQ(link->second.status, "active");
        EXPECT_EQ(link->second.matched_by, "auto");
        // Out of trade building after the rebuild.
        EXPECT_FALSE(trade_of(manual_ids[i]).has_value());
      }
    }
    std::vector<int64_t> flags_of_case;
    // Flags from earlier cases are still open in the same journal, because each run clears just
    // its own ticker. They are filtered out by the ids of this case's manual fills.
    for (int64_t id : flagged_ids()) {
      if (std::find(manual_ids.begin(), manual_ids.end(), id) != manual_ids.end()) flags_of_case.push_back(id);
    }
    // Compared as ordered lists, so the flags must also have been written in the order of the
    // manual fills.
    EXPECT_EQ(flags_of_case, expected_flags);
  }
}

TEST_F(ReconcileTest, AuditAndUncoveredItemsCarryTheManualFillAndExactTexts) {
  const int64_t covered = manual({.at = "2024-03-05T10:31:07", .shares = 100, .price = 12.345678,
                                  .cash_amount = -1234.5678});
  const int64_t uncovered = manual({.at = "2024-03-05T10:45:00", .shares = 0.5, .price = 1234567,
                                    .source_file = std::string("typed.csv")});
  const int64_t broker = add({.at = "2024-03-05T10:31:00", .shares = 100, .price = 12.4});

  // The first manual fill uses up all 100 broker shares, so the extra half share is beyond the
  // total and gets flagged.
  const ReconcileResult r = reconcile();
  EXPECT_EQ(r.superseded, 1);
  EXPECT_EQ(r.flagged, 1);

  // A superseded fill leaves an item that is already resolved: it records what happened and asks
  // nothing of the user.
  const auto resolved = items("resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].review_type, "manual_possible_duplicate");
  EXPECT_EQ(resolved[0].existing_raw_execution_id, covered);
  EXPECT_TRUE(resolved[0].resolved_at.has_value());
  // The message prints numbers with six significant digits, so 12.345678 reads 12.3457. The
  // payload below keeps the full value.
  EXPECT_EQ(resolved[0].message,
            "Manual Buy 100 ABC @ 12.3457 matched to the imported broker statement for 2024-03-05 (by share count). "
            "The broker fill is the record; Unmatch on the trade's executions reverses this.");
  // The payload holds the manual fill's fields together with the broker fill it was matched to.
  // Whole share counts are written as 100.0, and a missing source file as null.
  EXPECT_EQ(resolved[0].candidate_payload,
            R"({"superseded_manual":{"raw_execution_id":)" + std::to_string(covered) +
                R"(,"ticker":"ABC","trade_day":"2024-03-05","execution_datetime":"2024-03-05T10:31:07","side":"Buy",)"
                R"("shares":100.0,"price":12.345678,"cash_amount":-1234.5678,"source":"Manual","source_file":null,)"
                R"("date_precision":"datetime","match_broker_id":)" +
                std::to_string(broker) + "}}");

  const auto open = items("open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].existing_raw_execution_id, uncovered);
  EXPECT_FALSE(open[0].resolved_at.has_value());
  EXPECT_FALSE(open[0].candidate_payload.has_value());
  // Six significant digits also turn a price of 1234567 into 1.23457e+06.
  EXPECT_EQ(open[0].message, "Manual Buy 0.5 ABC @ 1.23457e+06 (#" + std::to_string(uncovered) +
                                 ") isn't covered by the imported broker fills for 2024-03-05. Keep it, or remove it "
                                 "if the statement is the full record for that day.");

  // The columns copied from the manual fill.
  auto st = conn().prepare(
      "SELECT ticker, trade_day, execution_datetime, side, shares, price, estimated_amount, source_file "
      "FROM import_review_items WHERE existing_raw_execution_id = ? ORDER BY review_id");
  st.bind_all(covered);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "ABC");
  EXPECT_EQ(st.get_text(1), "2024-03-05");
  EXPECT_EQ(st.get_text(2), "2024-03-05T10:31:07");
  EXPECT_EQ(st.get_text(3), "Buy");
  EXPECT_EQ(st.get_double(4), 100);
  EXPECT_EQ(st.get_double(5), 12.345678);
  // The estimated amount is the cash amount of the fill, with its sign. The second fill has none,
  // so its column is checked for null further down.
  EXPECT_EQ(st.get_double(6), -1234.5678);
  EXPECT_TRUE(st.is_null(7));
  // SQLite refuses new bindings on a statement that is still being stepped, so it has to be reset
  // before it is used for the second fill.
  st.reset();
  st.bind_all(uncovered);
  ASSERT_TRUE(st.step());
  EXPECT_TRUE(st.is_null(6));
  EXPECT_EQ(st.get_text(7), "typed.csv");
}

TEST_F(ReconcileTest, ManualClockTimesMoveOntoSuccessiveDateOnlyBrokerFills) {
  const int64_t first = manual({.at = "2024-03-05T10:31:07", .shares = 100});
  manual({.at = "2024-03-05T11:02:03", .shares = 50});
  const int64_t timed = add({.at = "2024-03-05T09:45:00", .shares = 25});
  // The two date-only fills share the same 16:00 time, so the order in which they receive the
  // manual times comes from something other than the clock, here their order of insertion.
  const int64_t date_only_a = add({.at = "2024-03-05T16:00:00", .shares = 50, .date_precision = "date_only"});
  const int64_t date_only_b = add({.at = "2024-03-05T16:00:00", .shares = 100, .date_precision = "date_only"});

  // The broker side has 25 + 50 + 100 = 175 shares, enough for the manual 100 + 50.
  EXPECT_EQ(reconcile().superseded, 2);

  const std::string dt = "SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?";
  const std::string et = "SELECT execution_datetime_et FROM raw_executions WHERE raw_execution_id = ?";
  const std::string precision = "SELECT date_precision FROM raw_executions WHERE raw_execution_id = ?";
  // Times go in walk order to the date-only fills in their order, whichever fill was claimed.
  EXPECT_EQ(text(dt, date_only_a), "2024-03-05T10:31:07");
  // Both time columns have to move together, or the two would disagree about when the fill took
  // place.
  EXPECT_EQ(text(et, date_only_a), "2024-03-05T10:31:07");
  EXPECT_EQ(text(dt, date_only_b), "2024-03-05T11:02:03");
  EXPECT_EQ(text(et, date_only_b), "2024-03-05T11:02:03");
  // The precision stays date_only although the fill now shows a clock time, so it remains visible
  // that the broker gave no time.
  EXPECT_EQ(text(precision, date_only_a), "date_only");
  // A broker fill with a time of its own keeps it and takes none from the manual fills.
  EXPECT_EQ(text(dt, timed), "2024-03-05T09:45:00");
  // The 100-share manual fill is represented by the 100-share fill, not the first date-only one.
  EXPECT_EQ(links().at(first).broker_id, date_only_b);
}

TEST_F(ReconcileTest, ScanTwiceSupersedesOnceAndRegeneratesTheSameFlags) {
  const int64_t a = manual({.at = "2024-03-05T10:00:00", .shares = 100});
  const int64_t b = manual({.at = "2024-03-05T10:05:00", .shares = 100});
  add({.at = "2024-03-05T10:00:30", .shares = 100});

  // The 100 broker shares cover the first manual fill, and the second would need 200.
  const ReconcileResult first = reconcile();
  EXPECT_EQ(first.superseded, 1);
  EXPECT_EQ(first.flagged, 1);
  EXPECT_EQ(first.rebuilt_tickers, 1);
  const auto flags_before = items("open");

  // The active link still uses up the broker coverage: the second manual fill stays uncovered.
  const ReconcileResult second = reconcile();
  EXPECT_EQ(second.superseded, 0);
  EXPECT_EQ(second.flagged, 1);
  // Nothing new was superseded, so the trades are left alone on the second run.
  EXPECT_EQ(second.rebuilt_tickers, 0);
  const auto flags_after = items("open");
  ASSERT_EQ(flags_after.size(), 1u);
  EXPECT_EQ(flags_after[0].existing_raw_execution_id, b);
  EXPECT_EQ(flags_after[0].message, flags_before[0].message);
  EXPECT_NE(flags_after[0].review_id, flags_before[0].review_id);  // regenerated, not kept
  // The audit item is not written a second time, because the first fill is already linked.
  EXPECT_EQ(items("resolved").size(), 1u);
  EXPECT_EQ(links().size(), 1u);
  EXPECT_TRUE(links().contains(a));
}

TEST_F(ReconcileTest, UnmatchedFillIsNeverSupersededNorFlagged) {
  const int64_t same_day = manual({.at = "2024-03-05T10:00:00", .shares = 100});
  const int64_t lone_day = manual({.at = "2024-03-04T10:00:00", .shares = 100});
  const int64_t broker = add({.at = "2024-03-05T10:00:30", .shares = 100});
  // Without these rejections both fills would be acted on: the same-day one is fully covered, and
  // the other lies on a day without broker fills before the latest broker day.
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, status, "
      "matched_by) VALUES (?, ?, ?, 'rejected', 'user'), (?, ?, NULL, 'rejected', 'user')",
      account(), same_day, broker, account(), lone_day);
  rebuild();

  const ReconcileResult r = reconcile();
  EXPECT_EQ(r.superseded, 0);
  EXPECT_EQ(r.flagged, 0);
  EXPECT_TRUE(items("open").empty());
  // The fill remains in its trade, as a rejected link does not take it out of trade building.
  EXPECT_TRUE(trade_of(same_day).has_value());
  EXPECT_EQ(links().at(same_day).status, "rejected");
}

TEST_F(ReconcileTest, KeptFillIsNotFlaggedAgainButALaterStatementSupersedesIt) {
  const int64_t m = manual({.at = "2024-03-05T10:00:00", .shares = 100});
  add({.at = "2024-03-05T10:00:30", .shares = 60});
  EXPECT_EQ(reconcile().flagged, 1);
  // Resolving the open item stands for the user's decision to keep the fill.
  conn().execute("UPDATE import_review_items SET status = 'resolved', resolved_at = CURRENT_TIMESTAMP");

  // The fill is still uncovered, 100 against 60, but its resolved item stops a new flag.
  EXPECT_EQ(reconcile().flagged, 0);
  EXPECT_TRUE(items("open").empty());

  // Now 60 + 40 cover the 100 shares. The decision to keep the fill silenced the flag and does not
  // protect the fill from being superseded.
  add({.at = "2024-03-05T10:01:00", .shares = 40});
  const ReconcileResult r = reconcile();
  EXPECT_EQ(r.superseded, 1);
  EXPECT_EQ(links().at(m).status, "active");
}

// ---------------------------------------------------------------------------------------------
// Days without broker activity

TEST_F(ReconcileTest, MisdatedCheckOnlyBeforeTheLatestBrokerDay) {
  // The limit belongs to the account, not the ticker: this XYZ fill decides up to which day a
  // missing ABC broker fill means something.
  add({.at = "2024-03-10T10:00:00", .ticker = "XYZ"});  // the account's latest broker day
  const int64_t before = manual({.at = "2024-03-09T10:00:00", .shares = 7, .price = 2.5});
  manual({.at = "2024-03-10T10:00:00"});
  manual({.at = "2024-03-11T10:00:00"});

  const ReconcileResult r = reconcile();
  EXPECT_EQ(r.superseded, 0);
  // Of the three manual fills only the one of 2024-03-09 is flagged. The other two lie on or after
  // the latest broker day, 2024-03-10.
  EXPECT_EQ(r.flagged, 1);
  const auto open = items("open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].existing_raw_execution_id, before);
  // ABC has no broker fill at all, so there is nothing to suggest as the fill that was meant.
  EXPECT_FALSE(open[0].candidate_payload.has_value());
  EXPECT_EQ(open[0].message,
            "Manual Buy 7 ABC @ 2.5 (#" + std::to_string(before) +
                ") is dated 2024-03-09, but the imported broker history shows no ABC activity that day. Check the "
                "entry's date — remove it if it duplicates a broker fill, or keep it if the statement genuinely "
                "missed it.");
}

TEST_F(ReconcileTest, MisdatedFlagNamesTheNearestEarlierCandidate) {
  const int64_t m = manual({.at = "2024-03-04T10:00:00", .shares = 100, .price = 10});
  // This fill and the next are both two days away from 2024-03-04, and the earlier one wins the
  // tie. The other has the nearer price, 10.25 against 10.5, which does not help it.
  const int64_t earlier = add({.at = "2024-03-02T10:00:00", .shares = 100, .price = 10.5});
  add({.at = "2024-03-06T10:00:00", .shares = 100, .price = 10.25});

  EXPECT_EQ(reconcile().flagged, 1);
  const auto open = items("open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].message,
            "Manual Buy 100 ABC @ 10 (#" + std::to_string(m) +
                ") is dated 2024-03-04, but the imported broker history shows no ABC activity that day. A broker "
                "Buy of 100 shares on 2024-03-02 matches it — this entry looks mis-dated. Remove it if it "
                "duplicates that fill; keep it only if the fill is genuinely missing from the statement.");
  // The suggested broker fill is stored as data too, so a reader of the item need not take it out
  // of the message text.
  EXPECT_EQ(open[0].candidate_payload,
            R"({"misdated_candidate":{"raw_execution_id":)" + std::to_string(earlier) +
                R"(,"trade_day":"2024-03-02","execution_datetime":"2024-03-02T10:00:00","shares":100.0,)"
                R"("price":10.5,"source":"TOS"}})");
}

TEST_F(ReconcileTest, BrokerFillClaimedInTheSameRunIsNoCandidate) {
  manual({.at = "2024-03-05T10:00:00", .shares = 100});
  const int64_t misdated = manual({.at = "2024-03-04T10:00:00", .shares = 100});
  // The one broker fill equals both manual fills in side and size, but it can stand for just one
  // of them, and the manual fill of the same day has first claim.
  add({.at = "2024-03-05T10:00:30", .shares = 100});

  // The first run claims the broker fill for the same-day supersede; the second finds it linked.
  // Both word the flag alike.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ReconcileResult r = reconcile();
    // The second run has nothing left to supersede, yet it writes the flag again, and the text
    // must not depend on which run wrote it.
    EXPECT_EQ(r.superseded, run == 0 ? 1 : 0);
    const auto open = items("open");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].existing_raw_execution_id, misdated);
    EXPECT_FALSE(open[0].candidate_payload.has_value());
  }
}

TEST_F(ReconcileTest, CrossDayCandidateRules) {
  add({.at = "2024-03-01T10:00:00", .shares = 100});                        // four days away
  add({.at = "2024-03-05T10:00:00", .side = "Sell", .shares = 100});        // other side
  add({.at = "2024-03-05T11:00:00", .shares = 100.1});                      // other size
  add({.at = "2024-03-05T12:00:00", .shares = 100, .ticker = "XYZ"});       // other ticker
  manual({.at = "2024-03-05T13:00:00", .shares = 100});                     // not a broker fill
  // One day away and 0.0000005 shares off, so it counts as the same size, unlike the 100.1 above.
  const int64_t linked = add({.at = "2024-03-06T10:00:00", .shares = 100.0000005});
  // Three days away is still within reach, while the fill of 2024-03-01, four days away, is not.
  const int64_t later = add({.at = "2024-03-08T10:00:00", .shares = 100});
  const int64_t manual_fill = manual({.at = "2024-03-06T09:00:00", .shares = 100});

  // Looks for a buy of 100 ABC around 2024-03-05 and returns 0 when nothing fits. The excluded set
  // holds broker fills that may not be suggested.
  auto find = [&](const std::unordered_set<int64_t>& excluded = {}) {
    auto c = lw::reconcile::find_cross_day_candidate(conn(), account(), "ABC", "Buy", 100, "2024-03-05", excluded);
    return c ? c->raw_execution_id : 0;
  };
  EXPECT_EQ(find(), linked);  // within the share tolerance
  // No status is given, and the next expectation shows that the default makes the link active.
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id) VALUES (?, ?, ?)",
      account(), manual_fill, linked);
  EXPECT_EQ(find(), later);  // the representative of an active link is passed over
  // With the linked fill passed over and the later one excluded, the remaining rows each break one
  // of the rules.
  EXPECT_EQ(find({later}), 0);
  // A rejected link no longer holds on to its broker fill, so that fill can be suggested again.
  conn().execute("UPDATE execution_matches SET status = 'rejected'");
  EXPECT_EQ(find(), linked);
}

// ---------------------------------------------------------------------------------------------
// Filters, failures, the one-ticker rebuild

TEST_F(ReconcileTest, TickerFilterLimitsFlagsAndTheirCleanup) {
  manual({.at = "2024-03-05T10:00:00", .shares = 100});
  add({.at = "2024-03-05T10:00:30", .shares = 50});
  manual({.at = "2024-03-05T10:00:00", .shares = 100, .ticker = "XYZ"});
  add({.at = "2024-03-05T10:00:30", .shares = 50, .ticker = "XYZ"});
  // Each ticker has 100 manual shares against 50 from the broker, which gives one flag apiece.
  EXPECT_EQ(reconcile().flagged, 2);

  // Lower case in the filter is compared in upper case; the XYZ flag is neither deleted nor rewritten.
  const int64_t xyz_item =
      conn().query_int("SELECT review_id FROM import_review_items WHERE ticker = 'XYZ'").value_or(0);
  EXPECT_EQ(reconcile({"abc"}).flagged, 1);
  // A flag that is written anew gets a new id, so an unchanged id shows that the row was left in
  // place.
  EXPECT_EQ(conn().query_int("SELECT review_id FROM import_review_items WHERE ticker = 'XYZ'"), xyz_item);
  EXPECT_EQ(items("open").size(), 2u);
}

TEST_F(ReconcileTest, EmptyTickerListFromAnImportReconcilesEverythingAndRebuildsNothingMore) {
  const int64_t m = manual({.at = "2024-03-05T10:00:00", .shares = 100});
  add({.at = "2024-03-05T10:00:30", .shares = 100});
  // The empty list means two different things here: the reconciliation takes it as no filter,
  // while the rebuild after it takes it as nothing to do.
  const auto result = lw::reconcile::reconcile_and_rebuild(db(), account(), {});
  // These counts describe the rebuild of the import's tickers and leave out what the
  // reconciliation rebuilt by itself.
  EXPECT_EQ(result.trades, 0);
  EXPECT_EQ(result.assignments, 0);
  EXPECT_EQ(result.preserved_trades, 0);
  EXPECT_EQ(links().at(m).status, "active");
  // The supersede's own rebuild put the broker fill into a trade.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
}

TEST_F(ReconcileTest, ReconcileAndRebuildAnswersTheImportRebuild) {
  const int64_t m = manual({.at = "2024-03-05T10:00:00", .shares = 100, .ticker = "XYZ"});
  add({.at = "2024-03-05T10:00:30", .shares = 100, .ticker = "XYZ"});
  add({.at = "2024-03-05T10:00:00", .shares = 100});
  add({.at = "2024-03-05T15:00:00", .side = "Sell", .shares = 100, .price = 11});
  const auto result = lw::reconcile::reconcile_and_rebuild(db(), account(), {"ABC", "XYZ"});
  EXPECT_EQ(links().at(m).status, "active");
  EXPECT_EQ(result.trades, 2);
  // The ABC buy and sell give two assignments and the XYZ broker buy one. The superseded manual
  // fill adds none.
  EXPECT_EQ(result.assignments, 3);
}

TEST_F(ReconcileTest, DatabaseErrorUndoesTheWholeReconciliation) {
  const int64_t m = manual({.at = "2024-03-05T10:31:07", .shares = 100});
  const int64_t date_only = add({.at = "2024-03-05T16:00:00", .shares = 100, .date_precision = "date_only"});
  manual({.at = "2024-03-05T10:40:00", .shares = 100});  // uncovered
  // Puts the manual fills into a trade, so there is an assignment whose deletion has to be undone.
  rebuild();
  // An old open flag is what the cleanup at the start of a run removes. Its distinctive text lets
  // the test tell it from a flag that was written again.
  conn().execute(
      "INSERT INTO import_review_items (account_id, review_type, status, ticker, message) "
      "VALUES (?, 'manual_possible_duplicate', 'open', 'ABC', 'stale')",
      account());
  // The link insert fails: the flag cleanup, the re-timing and the assignment delete roll back too.
  conn().exec("CREATE TRIGGER fail_links BEFORE INSERT ON execution_matches BEGIN SELECT RAISE(ABORT, 'boom'); END");

  EXPECT_THROW(reconcile(), lw::db::SqliteError);
  // The manual time 10:31:07 would have moved onto this fill. Seeing 16:00 again shows that the
  // re-timing was undone.
  EXPECT_EQ(text("SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?", date_only),
            "2024-03-05T16:00:00");
  EXPECT_TRUE(links().empty());
  const auto open = items("open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].message, "stale");
  EXPECT_TRUE(items("resolved").empty());
  // The manual fill has its assignment back, so it still counts in trade building as if the run
  // had not started.
  EXPECT_TRUE(trade_of(m).has_value());
}

TEST_F(ReconcileTest, RebuildAccountTickerNormalisesAndCounts) {
  add({.at = "2024-03-05T10:00:00", .shares = 100});
  add({.at = "2024-03-06T10:00:00", .side = "Sell", .shares = 100});
  rebuild();
  const int64_t trade = conn().query_int("SELECT trade_id FROM trades").value_or(0);
  // Two stop rows hang on the old trade, so the rebuild has something to delete and to count.
  conn().execute(
      "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price) VALUES (?, 'initial', "
      "'2024-03-05', 9.5), (?, 'current', '2024-03-05', 9.8)",
      trade, trade);

  // The ticker is trimmed and upper-cased before use, and the result reports the cleaned form.
  const auto r = lw::reconcile::rebuild_account_ticker(db(), account(), "  abc ");
  EXPECT_EQ(r.account_id, account());
  EXPECT_EQ(r.ticker, "ABC");
  EXPECT_EQ(r.raw_executions, 2);
  // The buy and the sale on the next day form a single trade with two assignments.
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(r.rebuilt_assignments, 2);
  // The stops go with the old trade and are not carried over by this call, so the caller is told
  // how many were lost.
  EXPECT_EQ(r.deleted_stop_rows, 2);
  EXPECT_EQ(r.message, "Rebuilt ABC for account " + std::to_string(account()) +
                           ". Raw executions were preserved. Existing trades/assignments for this account+ticker "
                           "were rebuilt from raw executions.");

  // Returns the text of the request error, or a marker when none is thrown, so a missing exception
  // fails the comparison instead of passing unseen. Other exceptions go through.
  auto error_of = [&](int64_t account_id, const std::string& ticker) {
    try {
      lw::reconcile::rebuild_account_ticker(db(), account_id, ticker);
    } catch (const lw::RequestError& e) {
      return std::string(e.what());
    }
    return std::string("<no error>");
  };
  // Blanks alone are trimmed to nothing and refused before an account is considered.
  EXPECT_EQ(error_of(account(), "   "), "Ticker is required");
  EXPECT_EQ(error_of(999, "ABC"), "Account 999 not found");
}

TEST(ReconcileMessages, ScanMessagePartsAndPlurals) {
  struct Case {
    int64_t superseded, flagged;
    const char* expected;
  };
  // A part with a count of zero is left out, two parts are joined by a comma, and two zeros give a
  // sentence of their own. Both "placeholder" and "fill" switch to the plural from two on.
  const Case cases[] = {
      {0, 0, "Reconciled — no manual placeholders needed reconciling."},
      {1, 0, "Reconciled — superseded 1 manual placeholder covered by a broker statement."},
      {2, 0, "Reconciled — superseded 2 manual placeholders covered by a broker statement."},
      {0, 1, "Reconciled — flagged 1 uncovered manual fill for review."},
      {0, 3, "Reconciled — flagged 3 uncovered manual fills for review."},
      {1, 1,
       "Reconciled — superseded 1 manual placeholder covered by a broker statement, flagged 1 uncovered manual fill "
       "for review."},
      {12, 2,
       "Reconciled — superseded 12 manual placeholders covered by a broker statement, flagged 2 uncovered manual "
       "fills for review."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(lw::reconcile::scan_message(c.superseded, c.flagged), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Journal carry-over

class ReconcileCarryOverTest : public ReconcileTest {
 protected:
  // A manual opening fill whose trade holds every kind of journal data.
  int64_t manual_trade_with_journal(const std::string& at, const std::string& ticker = "ABC") {
    const int64_t fill = manual({.at = at, .shares = 100, .price = 10, .ticker = ticker});
    rebuild(ticker);
    // The trade exists only once the rebuild has run, so its id has to be looked up here and not
    // earlier.
    const int64_t trade = trade_of(fill).value_or(0);
    // One review column stays NULL on purpose, so the tests also see that an empty answer arrives
    // empty.
    conn().execute(
        "UPDATE trades SET setup_id = 2, notes = 'Gap and go', mistake_id = 3, review_status = 'reviewed', "
        "review_notes = 'fine', lesson_learned = 'patience', what_went_well = 'entry', what_went_wrong = NULL, "
        "what_to_do_next_time = 'size up', reviewed_at = '2024-03-06T08:00:00' WHERE trade_id = ?",
        trade);
    // The rows differ in their active flag, notes and creation time, so a copy that fell back on
    // defaults or on the current time would be noticed. ?1 binds the trade id once for both rows.
    conn().execute(
        "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, "
        "reason, notes, is_active, created_at) VALUES "
        "(?1, 'current', '2024-03-05', 9.8, 100, 1, 'trail', NULL, 1, '2024-03-05 15:00:00'), "
        "(?1, 'initial', '2024-03-05', 9.5, 100, 1, 'low of day', 'first', 0, '2024-03-05 14:31:00')",
        trade);
    // The first entry has an updated_at later than its created_at, so a copy that uses one stamp
    // for both columns shows up.
    conn().execute(
        "INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at) VALUES "
        "(?1, 'entered', 'Bought the open', 'manual', '2024-03-05 14:32:00', '2024-03-05 14:33:00'), "
        "(?1, 'note', 'Held well', 'auto', '2024-03-05 16:00:00', '2024-03-05 16:00:00')",
        trade);
    // Inserted against the sort order, so a reader that goes by insertion would list mistake 5
    // before mistake 3.
    conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?1, 5, 1), (?1, 3, 0)",
                   trade);
    return fill;
  }

  std::vector<std::string> stops_of(int64_t trade) {
    // In SQL, joining with NULL gives NULL for the whole line. Only the notes are guarded, so a
    // row with another empty column can be counted here but not compared by its text.
    auto st = conn().prepare(
        "SELECT stop_role || '|' || stop_date || '|' || stop_price || '|' || shares_covered || '|' || leg_number || "
        "'|' || reason || '|' || COALESCE(notes, '-') || '|' || is_active || '|' || created_at "
        "FROM trade_stop_history WHERE trade_id = ? ORDER BY stop_id");
    st.bind_all(trade);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  // One line per log entry in the order of writing, with both stamps, so a changed time is as
  // visible as a changed text.
  std::vector<std::string> notes_log_of(int64_t trade) {
    auto st = conn().prepare(
        "SELECT stage || '|' || text || '|' || source || '|' || created_at || '|' || updated_at "
        "FROM trade_notes_log WHERE trade_id = ? ORDER BY log_id");
    st.bind_all(trade);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  // Written as mistake id and sort order, so "5:1" is mistake 5 in second place.
  std::vector<std::string> mistakes_of(int64_t trade) {
    auto st = conn().prepare(
        "SELECT mistake_id || ':' || sort_order FROM trade_mistakes WHERE trade_id = ? ORDER BY sort_order");
    st.bind_all(trade);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  std::string journal_of(int64_t trade) {
    // NULL columns become empty text, so the ten fields stay in place and an unanswered one shows
    // as two bars next to each other.
    return text(
        "SELECT COALESCE(setup_id, '') || '|' || COALESCE(notes, '') || '|' || COALESCE(mistake_id, '') || '|' || "
        "COALESCE(review_status, '') || '|' || COALESCE(review_notes, '') || '|' || COALESCE(lesson_learned, '') || "
        "'|' || COALESCE(what_went_well, '') || '|' || COALESCE(what_went_wrong, '') || '|' || "
        "COALESCE(what_to_do_next_time, '') || '|' || COALESCE(reviewed_at, '') FROM trades WHERE trade_id = ?",
        trade);
  }
};

TEST_F(ReconcileCarryOverTest, JournalMovesToTheBrokerTradeOfTheSameDay) {
  manual_trade_with_journal("2024-03-05T09:31:00");
  // A different minute and price: only the reconciliation's carry-over can place the data.
  const int64_t broker_buy = add({.at = "2024-03-05T09:33:41", .shares = 100, .price = 10.07});
  // The sale closes the broker trade and has no manual counterpart. Only the buy replaces
  // something.
  add({.at = "2024-03-05T15:00:00", .side = "Sell", .shares = 100, .price = 11});

  const ReconcileResult r = reconcile({"ABC"});
  EXPECT_EQ(r.superseded, 1);
  EXPECT_EQ(r.rebuilt_tickers, 1);
  ASSERT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  // The successor is found through the broker's opening fill, because the rebuild decides its id.
  const int64_t successor = trade_of(broker_buy).value_or(0);

  // The empty field between "entry" and "size up" is the review answer that was NULL in the manual
  // trade.
  EXPECT_EQ(journal_of(successor), "2|Gap and go|3|reviewed|fine|patience|entry||size up|2024-03-06T08:00:00");
  EXPECT_EQ(stops_of(successor),
            (std::vector<std::string>{"current|2024-03-05|9.8|100.0|1|trail|-|1|2024-03-05 15:00:00",
                                      "initial|2024-03-05|9.5|100.0|1|low of day|first|0|2024-03-05 14:31:00"}));
  EXPECT_EQ(notes_log_of(successor),
            (std::vector<std::string>{"entered|Bought the open|manual|2024-03-05 14:32:00|2024-03-05 14:33:00",
                                      "note|Held well|auto|2024-03-05 16:00:00|2024-03-05 16:00:00"}));
  EXPECT_EQ(mistakes_of(successor), (std::vector<std::string>{"3:0", "5:1"}));
  // Just one long ABC trade opened that day, so the data had a clear target and no question is
  // left for the user.
  EXPECT_TRUE(items("open").empty());
}

TEST_F(ReconcileCarryOverTest, TwoSuccessorsOnTheCohortDayLeaveAnAmbiguousItem) {
  manual_trade_with_journal("2024-03-05T10:00:00");
  // Flat and in again on the same day: two long trades open on 2024-03-05.
  add({.at = "2024-03-05T09:30:00", .shares = 100});
  // 100 bought and 100 sold leaves the position flat, so the 50 bought afterwards open a second
  // long trade.
  add({.at = "2024-03-05T10:30:00", .side = "Sell", .shares = 100, .price = 11});
  add({.at = "2024-03-05T11:00:00", .shares = 50});

  EXPECT_EQ(reconcile().superseded, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE direction = 'Long'"), 2);
  // With two possible targets neither receives anything. A guess could attach the notes to the
  // wrong trade.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE setup_id IS NOT NULL OR notes IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_stop_history"), 0);
  const auto open = items("open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].review_type, "metadata_reattach_ambiguous");
  EXPECT_EQ(open[0].ticker, "ABC");
  EXPECT_EQ(open[0].trade_day, "2024-03-05");
  // The item is about a position on a day, not about one fill, so it names ticker, day and
  // direction but no execution.
  EXPECT_FALSE(open[0].existing_raw_execution_id.has_value());
  EXPECT_EQ(open[0].message,
            "A superseded ABC Long position on 2024-03-05 had a setup / stop / notes / review data that couldn't be "
            "auto-re-attached — there was more than one ABC Long position that day. Re-tag the correct trade if "
            "needed.");

  // The next run over the ticker clears it; nothing is captured again, so nothing new is written.
  reconcile({"ABC"});
  EXPECT_TRUE(items("open").empty());
}

TEST_F(ReconcileCarryOverTest, OneSuccessorClaimedByTwoRecordsTakesNeither) {
  // Two hand-typed round trips on one day, both journaled, replaced by one consolidated buy.
  const int64_t first = manual({.at = "2024-03-05T10:00:00"});
  // The sale takes the first position back to flat, so the next manual buy starts a trade of its
  // own.
  manual({.at = "2024-03-05T10:30:00", .side = "Sell", .price = 11});
  const int64_t second = manual({.at = "2024-03-05T11:00:00"});
  rebuild();
  // The scenario needs two separate trades. If both buys fell into one, there would be a single
  // record to place and no conflict.
  ASSERT_NE(trade_of(first), trade_of(second));
  // A trade without journal data is not captured, so each of the two needs at least a setup.
  conn().execute("UPDATE trades SET setup_id = 1");
  const int64_t broker_buy = add({.at = "2024-03-05T09:30:00", .shares = 200});
  add({.at = "2024-03-05T15:00:00", .side = "Sell", .price = 11});

  // The broker buy of 200 covers both manual buys, and the broker sale covers the manual one.
  EXPECT_EQ(reconcile().superseded, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(text("SELECT COALESCE(setup_id, 'none') FROM trades WHERE trade_id = ?", trade_of(broker_buy).value_or(0)),
            "none");
  const auto open = items("open");
  // One item per captured record, so the user learns of both positions that lost their data.
  ASSERT_EQ(open.size(), 2u);
  for (const auto& item : open) EXPECT_EQ(item.review_type, "metadata_reattach_ambiguous");
}

TEST_F(ReconcileCarryOverTest, CaptureSkipsReducesAndTradesWithoutJournal) {
  // A broker-opened trade with a setup, reduced by a manual sale: its data stays with its opening fill.
  add({.at = "2024-03-04T10:00:00", .shares = 100});
  const int64_t reduce_fill = manual({.at = "2024-03-07T10:00:00", .side = "Sell", .shares = 50});
  // This trade holds no journal data at all, so capturing it would leave an empty record behind.
  const int64_t bare_fill = manual({.at = "2024-03-06T10:00:00", .ticker = "XYZ"});
  const int64_t legacy_only_fill = manual({.at = "2024-03-06T10:00:00", .ticker = "QQQ"});
  for (const char* t : {"ABC", "XYZ", "QQQ"}) rebuild(t);
  conn().execute("UPDATE trades SET setup_id = 1 WHERE ticker = 'ABC'");
  // The mistake column on the trade is set without a row in trade_mistakes. By itself that is not
  // enough for a capture.
  conn().execute("UPDATE trades SET mistake_id = 4 WHERE ticker = 'QQQ'");
  const int64_t journal_fill = manual_trade_with_journal("2024-03-05T10:00:00", "DEF");

  // The journaled fill is passed twice on purpose: a trade is captured once, however often it is
  // reached.
  const auto captured = lw::reconcile::capture_superseded_metadata(
      conn(), {reduce_fill, bare_fill, legacy_only_fill, journal_fill, journal_fill});
  ASSERT_EQ(captured.size(), 1u);
  const auto& c = captured[0];
  EXPECT_EQ(c.trade_id, trade_of(journal_fill));
  EXPECT_EQ(c.ticker, "DEF");
  EXPECT_EQ(c.direction, "Long");
  // Day, ticker and direction are what a successor is searched by, since the ids of the old trade
  // and its fills no longer help after the rebuild.
  EXPECT_EQ(c.day, "2024-03-05");
  const auto& j = c.journal;
  EXPECT_EQ(j.setup_id, 2);
  EXPECT_EQ(j.mistake_id, 3);
  EXPECT_EQ(j.notes, "Gap and go");
  EXPECT_TRUE(lw::journal_snapshot::review_answered(j.review));
  EXPECT_EQ(j.review.what_to_do_next_time, "size up");
  ASSERT_EQ(j.stops.size(), 2u);
  EXPECT_EQ(j.stops[0].stop_role, "current");  // ordered by role, leg, creation
  EXPECT_EQ(j.stops[1].reason, "low of day");
  ASSERT_EQ(j.notes_log.size(), 2u);
  EXPECT_EQ(j.notes_log[1].source, "auto");
  ASSERT_EQ(j.mistakes.size(), 2u);
  // Mistakes come in sort order, so 3 leads although 5 was inserted first.
  EXPECT_EQ(j.mistakes[0].mistake_id, 3);
}

TEST_F(ReconcileCarryOverTest, ApplyFillsOnlyWhatTheTradeLacksAndIsIdempotent) {
  const int64_t fill = manual_trade_with_journal("2024-03-05T10:00:00");
  const auto captured = lw::reconcile::capture_superseded_metadata(conn(), {fill});
  ASSERT_EQ(captured.size(), 1u);

  // A target with journal data of its own.
  const int64_t other = add({.at = "2024-03-05T10:00:00", .ticker = "XYZ"});
  rebuild("XYZ");
  const int64_t target = trade_of(other).value_or(0);
  // The target has its own setup, notes and review, but no mistake in the trade row, so that is
  // the one column left to fill.
  conn().execute(
      "UPDATE trades SET setup_id = 4, notes = 'mine', review_status = 'ignored', review_notes = 'skip' "
      "WHERE trade_id = ?",
      target);
  // One stop of its own is enough: the captured stops are then left out as a group and not mixed
  // in.
  conn().execute(
      "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, created_at) "
      "VALUES (?, 'initial', '2024-03-05', 9.0, '2024-03-05 14:00:00')",
      target);
  // The same text as a captured entry but with another source and other times, to show that the
  // text is what marks an entry as already present.
  conn().execute(
      "INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at) "
      "VALUES (?, 'note', 'Held well', 'manual', '2024-03-07 10:00:00', '2024-03-07 10:00:00')",
      target);
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, 5, 7)", target);

  // The second round must find everything in place and change nothing.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    lw::reconcile::apply_capture_to_trade(conn(), target, captured[0]);
    // The review is taken or left as a whole. This target has its own, so its five unanswered
    // fields stay empty although the capture could fill some of them. Only mistake 3 is new.
    EXPECT_EQ(journal_of(target), "4|mine|3|ignored|skip|||||");
    EXPECT_EQ(stops_of(target).size(), 1u);
    EXPECT_EQ(notes_log_of(target),
              (std::vector<std::string>{"note|Held well|manual|2024-03-07 10:00:00|2024-03-07 10:00:00",
                                        "entered|Bought the open|manual|2024-03-05 14:32:00|2024-03-05 14:33:00"}));
    // Mistake 5 keeps the target's sort order of 7, and the missing mistake 3 comes in with its
    // captured order of 0.
    EXPECT_EQ(mistakes_of(target), (std::vector<std::string>{"3:0", "5:7"}));
  }
}

// The fills, the rebuild and the carry-over are one transaction: a failure in the rebuild or in the
// carry-over keeps the manual trade with its whole journal, and a later run still carries it.
TEST_F(ReconcileCarryOverTest, FailureInTheRebuildOrTheCarryOverKeepsTheJournal) {
  const int64_t fill = manual_trade_with_journal("2024-03-05T09:31:00");
  const int64_t broker_buy = add({.at = "2024-03-05T09:33:41", .shares = 100, .price = 10.07});
  add({.at = "2024-03-05T15:00:00", .side = "Sell", .shares = 100, .price = 11});
  // Everything is read before the first failure, so each round is compared with the state in which
  // the test began.
  const int64_t old_trade = trade_of(fill).value_or(0);
  const std::string journal = journal_of(old_trade);
  const auto stops = stops_of(old_trade);
  const auto notes = notes_log_of(old_trade);
  const auto mistakes = mistakes_of(old_trade);

  // A point of failure: a readable name for the trace, and the table whose next insert is made to
  // fail.
  struct Seam {
    const char* stage;
    const char* table;
  };
  // The seams follow the order of the work: trades are inserted by the rebuild, stops and log
  // entries by the carry-over after it. The later the failure, the more has to be undone.
  for (const Seam seam : {Seam{"rebuild", "trades"}, Seam{"carry-over of stops", "trade_stop_history"},
                          Seam{"carry-over of the notes log", "trade_notes_log"}}) {
    SCOPED_TRACE(seam.stage);
    conn().exec(std::string("CREATE TRIGGER fail_seam BEFORE INSERT ON ") + seam.table +
                " BEGIN SELECT RAISE(ABORT, 'boom'); END");
    EXPECT_THROW(reconcile({"ABC"}), lw::db::SqliteError);
    // The trigger has to go before the next round, as the next one reuses its name and each round
    // should fail at its own table.
    conn().exec("DROP TRIGGER fail_seam");

    // The fill is back in the trade with its old id, so the removal of that trade was undone along
    // with the rest.
    EXPECT_EQ(trade_of(fill), old_trade);
    EXPECT_EQ(journal_of(old_trade), journal);
    EXPECT_EQ(stops_of(old_trade), stops);
    EXPECT_EQ(notes_log_of(old_trade), notes);
    EXPECT_EQ(mistakes_of(old_trade), mistakes);
    EXPECT_TRUE(links().empty());
    EXPECT_TRUE(items("resolved").empty());
  }

  // No trigger is left, so the same data now goes through. The earlier failures left nothing
  // behind that would stop a later run.
  EXPECT_EQ(reconcile({"ABC"}).superseded, 1);
  const int64_t successor = trade_of(broker_buy).value_or(0);
  // The data now sits on a different trade, so the comparisons below are about a real move and not
  // about a trade that was never replaced.
  EXPECT_NE(successor, old_trade);
  EXPECT_EQ(journal_of(successor), journal);
  EXPECT_EQ(stops_of(successor), stops);
  EXPECT_EQ(notes_log_of(successor), notes);
  EXPECT_EQ(mistakes_of(successor), (std::vector<std::string>{"3:0", "5:1"}));
}

// ---------------------------------------------------------------------------------------------
// Route

TEST(ReconcileRoutes, ScanAnswersCountsAndMessage) {
  lw::testing::TestServer server;
  auto res = server.send("POST", "/api/repair/manual-duplicates/scan", "", "application/json");
  ASSERT_TRUE(res);
  // The account id is required in the query string, and leaving it out is answered as a validation
  // error.
  EXPECT_EQ(res->status, 422);
  res = server.send("POST", "/api/repair/manual-duplicates/scan?account_id=x", "", "application/json");
  ASSERT_TRUE(res);
  // A value that is not a number is refused in the same way.
  EXPECT_EQ(res->status, 422);

  lw::db::execute(server.db(), "INSERT INTO accounts (name) VALUES ('Main')");
  res = server.send("POST", "/api/repair/manual-duplicates/scan?account_id=1", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The whole body is compared as text, so the order of the keys is part of the check. An account
  // without fills still gets a success with zero counts.
  EXPECT_EQ(res->body,
            R"({"account_id":1,"superseded":0,"flagged":0,"message":"Reconciled — no manual placeholders needed )"
            R"(reconciling."})");

  // Three manual buys of 100 stand against one broker buy of 100, so the first is covered and the
  // other two would need 200 and 300. The broker fill is marked by its source, which is not
  // 'Manual'.
  lw::db::execute(server.db(),
                  "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
                  "source, import_hash) VALUES "
                  "(1, 'ABC', '2024-03-05T10:00:00', '2024-03-05', 'Buy', 100, 10, 'Manual', 'h1'), "
                  "(1, 'ABC', '2024-03-05T10:05:00', '2024-03-05', 'Buy', 100, 10, 'Manual', 'h2'), "
                  "(1, 'ABC', '2024-03-05T10:06:00', '2024-03-05', 'Buy', 100, 10, 'Manual', 'h3'), "
                  "(1, 'ABC', '2024-03-05T10:01:00', '2024-03-05', 'Buy', 100, 10, 'TOS', 'h4')");
  res = server.send("POST", "/api/repair/manual-duplicates/scan?account_id=1", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"account_id":1,"superseded":1,"flagged":2,"message":"Reconciled — superseded 1 manual placeholder )"
            R"(covered by a broker statement, flagged 2 uncovered manual fills for review."})");
}

}  // namespace
