/*
 * Exercises the repair services on a journal database. The tests insert raw fills, usually let the
 * matching code turn them into trades and assignments, call a service, and then check both the
 * returned struct and the tables through plain SQL. A rebuild can give a trade a new id, so trades
 * are mostly found through one of their fills, and journal data is compared as a single string.
 * Refused calls are checked for their exact message and often for rows left as they were. A second
 * fixture starts from a manual fill and a broker fill that reconciliation has flagged as a
 * possible pair.
 */
#include "app/services/repair.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/services/matching.hpp"
#include "app/services/reconcile.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::request_error_of;

using lw::testing::FillSpec;

class RepairTest : public lw::testing::JournalTest {
 protected:
  // Writes straight to raw_executions, so the fill belongs to no trade until a rebuild has run for
  // its ticker. The one timestamp fills both datetime columns, and its first ten characters become
  // the trade day, so f.at must start with a YYYY-MM-DD date.
  int64_t add(const FillSpec& f) {
    conn().execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, execution_datetime_et, trade_day, side, "
        "shares, price, source, import_hash, date_precision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        account(), f.ticker, f.at, f.at, f.at.substr(0, 10), f.side, f.shares, f.price, f.source,
        "repair-hash-" + std::to_string(++m_hash), f.date_precision);
    return conn().last_insert_rowid();
  }
  // Takes the spec by value because it overwrites the source. The services tell a typed fill from
  // a broker fill by the source 'Manual'.
  int64_t manual(FillSpec f) {
    f.source = "Manual";
    return add(f);
  }
  void rebuild_ticker(const std::string& ticker = "ABC") {
    lw::matching::rebuild_assignments_for_account_tickers(db(), account(), {ticker});
  }
  // One fill can have several assignments, for instance a sell that closes a long and opens a
  // short with its remaining shares. The one with the lowest assignment_id is used here, so such a
  // fill yields only its first trade. A fill outside every trade gives nullopt.
  std::optional<int64_t> trade_of(int64_t fill) {
    return conn().query_int(
        "SELECT trade_id FROM execution_assignments WHERE raw_execution_id = ? ORDER BY assignment_id LIMIT 1", fill);
  }
  // The fallback of -1 can't be mistaken for a real COUNT(*), so a query without a value fails the
  // comparison instead of passing as zero.
  int64_t count(const std::string& sql) { return conn().query_int(sql).value_or(-1); }
  std::string text(const std::string& sql, int64_t id) { return conn().query_text(sql, id).value_or("<null>"); }

  // Journal data of every kind on a trade: setup, notes (added to the walk's own), a stop, a notes-log entry
  // and a mistake.
  void give_journal(int64_t trade) {
    // In SQL, NULL joined to a text is NULL, so COALESCE drops the line break when the trade has
    // no notes yet. A trade that already carries a note from the matching walk gets 'Gap and go'
    // on a line of its own below it.
    conn().execute("UPDATE trades SET setup_id = 2, notes = COALESCE(notes || char(10), '') || 'Gap and go', review_status = 'reviewed' WHERE trade_id = ?",
                   trade);
    add_stop(trade, "initial", 9.5, 100.0);
    conn().execute(
        "INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at) "
        "VALUES (?, 'entered', 'Bought the open', 'manual', '2024-03-05 14:32:00', '2024-03-05 14:32:00')",
        trade);
    conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, 3, 0)", trade);
  }
  // The journal as one comparable text.
  std::string journal_of(int64_t trade) {
    // Every part that can be NULL is wrapped in COALESCE, since a single NULL would turn the whole
    // joined text into NULL; group_concat gives NULL when there are no rows. Stops are only
    // counted, and the trade's notes column is left out, so tests that care about the notes read
    // them separately.
    return text(
        "SELECT COALESCE(t.setup_id, '') || '|' || COALESCE(t.review_status, '') || '|' || "
        "(SELECT COUNT(*) FROM trade_stop_history s WHERE s.trade_id = t.trade_id) || '|' || "
        "COALESCE((SELECT group_concat(text) FROM trade_notes_log n WHERE n.trade_id = t.trade_id), '') || '|' || "
        "COALESCE((SELECT group_concat(mistake_id) FROM trade_mistakes m WHERE m.trade_id = t.trade_id), '') "
        "FROM trades t WHERE t.trade_id = ?",
        trade);
  }
  // What journal_of returns after give_journal on a trade that had no journal: setup 2, status
  // reviewed, one stop, one log text, mistake 3. A second stop or log entry on the trade would
  // change the string, so it also catches journal rows copied twice.
  static constexpr const char* kFullJournal = "2|reviewed|1|Bought the open|3";

  // Side, shares, price and trade day are fixed, so a test varies only the type, the linked fill,
  // the payload, the ticker and the status. The linked id may name no fill at all, which some
  // tests use on purpose.
  int64_t add_item(const std::string& type, std::optional<int64_t> existing, std::optional<std::string> payload,
                   const std::string& ticker = "ABC", const std::string& status = "open") {
    conn().execute(
        "INSERT INTO import_review_items (account_id, review_type, status, ticker, trade_day, side, shares, price, "
        "existing_raw_execution_id, candidate_payload, message) "
        "VALUES (?, ?, ?, ?, '2024-03-05', 'Buy', 100, 10, ?, ?, 'held')",
        account(), type, status, ticker, existing, payload);
    return conn().last_insert_rowid();
  }
  // A complete incoming row as the history import holds it back.
  std::string held_payload(const std::string& hash, double shares = 100, const std::string& ticker = "ABC") {
    // std::to_string writes the double as 100.000000, which is still a valid JSON number. The row
    // is date_only with 16:00:00 as its time, so its clock time can be told apart from one taken
    // over from a manual fill.
    return R"({"account_id": )" + std::to_string(account()) + R"(, "ticker": ")" + ticker +
           R"(", "execution_datetime": "2024-03-05T16:00:00", "execution_datetime_et": "2024-03-05T16:00:00", )"
           R"("trade_day": "2024-03-05", "side": "Buy", "shares": )" +
           std::to_string(shares) +
           R"(, "price": 10.05, "fees": 0, "source": "Fidelity", "source_type": "fidelity_history", )"
           R"("date_precision": "date_only", "cash_amount": -1005.0, "import_hash": ")" +
           hash + R"("})";
  }

 private:
  // Keeps import hashes distinct within a test. GoogleTest builds a new fixture object for each
  // test, so the first fill added always gets repair-hash-1, and the possible-duplicate test
  // relies on that.
  int m_hash = 0;
};

// ---------------------------------------------------------------------------------------------
// Rebuilds, opening balances and short-cover conversion

TEST_F(RepairTest, RebuildAccountRebuildsEveryTickerAndKeepsTheJournal) {
  add({.at = "2024-03-04T10:00:00"});
  add({.at = "2024-03-05T10:00:00", .side = "Sell", .price = 11});
  add({.at = "2024-03-04T10:00:00", .ticker = "XYZ"});
  rebuild_ticker("ABC");
  rebuild_ticker("XYZ");
  // Only the ABC trade gets a journal, so the single deleted stop row expected below must be its
  // stop.
  const int64_t trade = trade_ids("ABC").at(0);
  give_journal(trade);

  const auto r = lw::repair::rebuild_account(db(), account());
  EXPECT_EQ(r.tickers, (std::vector<std::string>{"ABC", "XYZ"}));
  EXPECT_EQ(r.rebuilt_ticker_count, 2);
  EXPECT_EQ(r.rebuilt_trades, 2);
  // The ABC buy and sell give two assignments in one trade, and the XYZ buy gives one in another:
  // three assignments, two trades.
  EXPECT_EQ(r.rebuilt_assignments, 3);
  // Counts the stop row that went away with the old trade. The journal comparison further down
  // still expects one stop, so the stop has to be present again on the new trade.
  EXPECT_EQ(r.deleted_stop_rows, 1);
  EXPECT_EQ(r.message, "Rebuilt all tickers for account " + std::to_string(account()) +
                           ". Raw executions were preserved.");
  const auto after = trade_ids("ABC");
  ASSERT_EQ(after.size(), 1u);
  // The rebuild creates a new trade row, so an id held from before is stale. The journal must
  // therefore be found on the new id.
  EXPECT_NE(after[0], trade);
  EXPECT_EQ(journal_of(after[0]), kFullJournal);

  const int64_t empty = add_account("Empty");
  const auto none = lw::repair::rebuild_account(db(), empty);
  EXPECT_TRUE(none.tickers.empty());
  // An account without fills is a valid input and yields zeros, while an unknown account id is
  // refused.
  EXPECT_EQ(none.rebuilt_trades + none.rebuilt_assignments + none.deleted_stop_rows, 0);
  EXPECT_EQ(request_error_of([&] { lw::repair::rebuild_account(db(), 999); }), "Account 999 not found");
}

TEST_F(RepairTest, MarkTruePositionRewritesTheMarkerOnce) {
  // A sell with no earlier buy opens a provisional short that is listed for opening-balance
  // review. The LNG buy opens an ordinary long, which serves as the trade that can't be marked.
  const int64_t sell = add({.at = "2024-03-05T10:00:00", .side = "Sell"});
  const int64_t long_buy = add({.at = "2024-03-05T10:00:00", .side = "Buy", .ticker = "LNG"});
  rebuild_ticker();
  rebuild_ticker("LNG");
  const int64_t trade = trade_of(sell).value();
  ASSERT_EQ(lw::repair::list_opening_balance_reviews(db(), account()).size(), 1u);

  const auto r = lw::repair::mark_opening_balance_true_position(db(), trade);
  EXPECT_EQ(r.message, "Opening-balance review marked as a true position.");
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
  // text starts with this prefix.
  EXPECT_EQ(text("SELECT notes FROM trades WHERE trade_id = ?", trade).rfind("Reviewed as true position: Sell had", 0),
            0u);
  EXPECT_EQ(text("SELECT assignment_note FROM execution_assignments WHERE trade_id = ?", trade)
                .rfind("Reviewed as true position:", 0),
            0u);
  EXPECT_TRUE(lw::repair::list_opening_balance_reviews(db(), account()).empty());

  // Marking rewrites the note that put the trade on the review list, so a second call no longer
  // finds a review trade. It gets the same refusal as the ordinary long.
  EXPECT_EQ(request_error_of([&] { lw::repair::mark_opening_balance_true_position(db(), trade); }),
            "Trade is not an opening-balance review trade");
  EXPECT_EQ(request_error_of([&] { lw::repair::mark_opening_balance_true_position(db(), trade_of(long_buy).value()); }),
            "Trade is not an opening-balance review trade");
  EXPECT_EQ(request_error_of([&] { lw::repair::mark_opening_balance_true_position(db(), 999); }),
            "Trade 999 not found");
}

TEST_F(RepairTest, ShortCoverPreviewSuggestsOldestBuysThatFit) {
  // Each case lists the sizes of the buys after the short and the positions of those the preview
  // should suggest. Positions are used because the database ids are known only once the fills have
  // been inserted.
  struct Case {
    const char* name;
    std::vector<double> later_buys;
    std::vector<size_t> suggested;  // indexes into later_buys
    bool fully_covered;
    std::string message;
  };
  // Buys are taken oldest first while the total stays within 100 shares. In the first case 60
  // fits, 60 + 50 = 110 does not, and the search ends there, although the later 40 would have
  // filled the short exactly. In the second, 60 + 40 = 100 covers it and the 10 is left over.
  const Case cases[] = {
      {"an overshooting buy stops the search", {60, 50, 40}, {0}, false,
       "Suggested Buys cover 60 of 100 shares. Converting will leave the remainder as an open short."},
      {"exact cover", {60, 40, 10}, {0, 1}, true,
       "Suggested 2 Buy execution(s) that exactly cover the 100-share short. Converting will combine them into one "
       "closed short trade."},
      {"no later buys", {}, {}, false,
       "No later Buy executions found for this symbol; nothing available to reclassify as a cover."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so each gets its own ticker; otherwise the buys of one case
    // would be candidates for the next.
    const std::string ticker = "S" + std::to_string(++n);
    add({.at = "2024-03-04T09:40:00", .ticker = ticker});  // a buy before the short is never a cover
    const int64_t sell = add({.at = "2024-03-04T10:00:00", .side = "Sell", .shares = 200, .ticker = ticker});
    // The first 100 shares of the sell close the earlier buy; the rest opens the provisional short.
    std::vector<int64_t> buys;
    // Starting at 10 keeps the minutes at two digits, so the timestamps stay well formed and later
    // entries in the list are later in time.
    int minute = 10;
    for (double shares : c.later_buys) {
      buys.push_back(add({.at = "2024-03-05T10:" + std::to_string(minute++) + ":00", .shares = shares,
                          .ticker = ticker}));
    }
    rebuild_ticker(ticker);
    // The short is looked up by direction because the sell has assignments in two trades: 100 of
    // its 200 shares close the long and the other 100 open the short. trade_of would return just
    // one of them.
    const int64_t short_trade = conn()
                                    .query_int("SELECT trade_id FROM trades WHERE ticker = ? AND direction = 'Short'",
                                               ticker)
                                    .value();
    const auto p = lw::repair::short_cover_preview(db(), short_trade);
    EXPECT_EQ(p.short_shares, 100);
    EXPECT_EQ(p.short_avg_price, 10);
    EXPECT_EQ(p.short_datetime, "2024-03-04T10:00:00");
    // The candidates hold all the later buys, not just the suggested ones, and leave out the buy
    // made before the short.
    ASSERT_EQ(p.candidates.size(), c.later_buys.size());
    std::vector<int64_t> expected;
    for (size_t i : c.suggested) expected.push_back(buys[i]);
    EXPECT_EQ(p.suggested_cover_ids, expected);
    EXPECT_EQ(p.fully_covered, c.fully_covered);
    EXPECT_EQ(p.message, c.message);
    if (!p.candidates.empty()) {
      // While the short is provisional, later buys do not cover it but sit in a long trade of
      // their own. That is why converting has to reclassify them.
      EXPECT_EQ(p.candidates[0].current_trade_direction, "Long");
      EXPECT_TRUE(p.candidates[0].suggested);
    }
    (void)sell;
  }
}

TEST_F(RepairTest, ConvertShortCoverCombinesIntoOneClosedShortAndKeepsItsJournal) {
  const int64_t sell = add({.at = "2024-03-04T10:00:00", .side = "Sell", .price = 12});
  const int64_t b60 = add({.at = "2024-03-05T10:00:00", .shares = 60, .price = 11});
  const int64_t b40 = add({.at = "2024-03-05T11:00:00", .shares = 40, .price = 10});
  rebuild_ticker();
  const int64_t short_trade = trade_of(sell).value();
  give_journal(short_trade);

  // All 100 shares sold at 12 are covered: 60 bought at 11 earn 60 and 40 bought at 10 earn 80, so
  // the realized result is 140. The sell and the two buys make three assignments in one trade.
  const auto r = lw::repair::convert_short_cover(db(), short_trade, {b60, b40});
  EXPECT_EQ(r.converted_sell_execution_ids, (std::vector<int64_t>{sell}));
  EXPECT_EQ(r.converted_cover_execution_ids, (std::vector<int64_t>{b60, b40}));
  EXPECT_EQ(r.covered_shares, 100);
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(r.rebuilt_assignments, 3);
  EXPECT_EQ(r.resulting_status, "Closed");
  EXPECT_EQ(r.resulting_realized_pl, 60 * 1.0 + 40 * 2.0);
  EXPECT_EQ(r.message,
            "Combined short sale + cover for ABC: reclassified 1 Sell → Sell Short and 2 Buy → Buy to Cover, then "
            "rebuilt the symbol. The short trade is now closed.");
  EXPECT_EQ(text("SELECT side || '|' || notes FROM raw_executions WHERE raw_execution_id = ?", sell),
            "Sell Short|Reclassified Sell → Sell Short (short-sale review).");
  EXPECT_EQ(text("SELECT side FROM raw_executions WHERE raw_execution_id = ?", b40), "Buy to Cover");
  ASSERT_TRUE(r.resulting_trade_id);
  // The note the matching walk wrote on the provisional short is gone, the line typed by the user
  // stays, and the conversion adds its own line after it.
  EXPECT_EQ(text("SELECT notes FROM trades WHERE trade_id = ?", *r.resulting_trade_id),
            "Gap and go\nReviewed: real short sale; covering buy reclassified and combined.");
  EXPECT_EQ(journal_of(*r.resulting_trade_id), kFullJournal);
  // The long trade that the two buys had formed must disappear as well, leaving only the combined
  // short.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
}

TEST_F(RepairTest, ConvertShortCoverRefusalsChangeNothing) {
  // This fill is ineligible on two counts: its side is not a plain Buy, and it comes before the
  // short opened.
  const int64_t early = add({.at = "2024-03-04T09:00:00", .side = "Buy to Cover", .shares = 5});
  const int64_t sell = add({.at = "2024-03-04T10:00:00", .side = "Sell"});
  const int64_t b60 = add({.at = "2024-03-05T10:00:00", .shares = 60});
  const int64_t b50 = add({.at = "2024-03-05T11:00:00", .shares = 50});
  rebuild_ticker();
  const int64_t short_trade = trade_of(sell).value();
  const int64_t provisional_long = trade_of(early).value();
  struct Case {
    std::vector<int64_t> ids;
    int64_t trade;
    std::string message;
  };
  // The eligibility message names only the offending ids, so b60 is missing from it, and an id
  // that doesn't exist (777) is reported the same way as an unsuitable one. In the size case both
  // buys are eligible alone but total 60 + 50 = 110 against 100 shares.
  const Case cases[] = {
      {{}, short_trade, "Select at least one covering Buy execution"},
      {{b60, b60}, short_trade, "Duplicate covering execution ids"},
      {{b60, early, 777}, short_trade,
       "Execution(s) [" + std::to_string(early) + ", 777] are not eligible covers (must be plain Buys of ABC after "
       "the short opened)"},
      {{b60, b50}, short_trade,
       "Selected Buys total 110 shares, more than the 100-share short. A raw execution cannot be split; deselect a "
       "Buy."},
      {{b60}, provisional_long, "Trade is not an opening-balance review short"},
      {{b60}, 999, "Trade 999 not found"},
  };
  const auto before = count("SELECT COUNT(*) FROM raw_executions WHERE side = 'Buy'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(request_error_of([&] { lw::repair::convert_short_cover(db(), c.trade, c.ids); }), c.message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE side = 'Buy'"), before);
  EXPECT_EQ(text("SELECT side FROM raw_executions WHERE raw_execution_id = ?", sell), "Sell");
  // Rebuilding can replace trade ids, so an unchanged id together with the unchanged sides shows
  // that the refusals stopped before any work was done.
  EXPECT_EQ(trade_of(sell), short_trade);
}

// ---------------------------------------------------------------------------------------------
// Held broker fills and review queues

TEST_F(RepairTest, PossibleDuplicateResolutions) {
  // As the first fill of this test it carries repair-hash-1, the hash that the already-booked case
  // below sends in again.
  const int64_t existing = add({.at = "2024-03-05T16:00:00", .date_precision = "date_only"});
  rebuild_ticker();
  struct Case {
    std::string action;
    std::optional<std::string> payload;
    std::string message;
    int64_t booked;  // fills added
  };
  // The message depends on the action and not on whether a fill was booked: an import whose hash
  // is already present, or one without a payload, still reports success with zero fills added.
  const Case cases[] = {
      {"discard", held_payload("h-discard"), "Possible duplicate discarded as a duplicate.", 0},
      {"import", held_payload("h-import"), "Possible duplicate imported as a separate fill.", 1},
      // Already booked under this hash: resolved, nothing inserted or rebuilt.
      {"import", held_payload("repair-hash-1"), "Possible duplicate imported as a separate fill.", 0},
      {"import", std::nullopt, "Possible duplicate imported as a separate fill.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.payload.value_or("<none>"));
    const int64_t item = add_item("fidelity_history_possible_duplicate", existing, c.payload);
    const int64_t fills = count("SELECT COUNT(*) FROM raw_executions");
    const auto r = lw::repair::resolve_possible_duplicate(db(), item, c.action);
    EXPECT_EQ(r.status, "resolved");
    EXPECT_EQ(r.message, c.message);
    // The number of fills booked doubles as the expected trade count. An imported buy joins the
    // existing ABC buy in one rebuilt trade, and when nothing is booked no rebuild takes place.
    EXPECT_EQ(r.rebuilt_trades, c.booked);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), fills + c.booked);
    // Repeating a resolution must do nothing; otherwise a repeated import request could book the
    // same fill twice.
    const auto again = lw::repair::resolve_possible_duplicate(db(), item, c.action);
    EXPECT_EQ(again.message, "Already resolved.");
    EXPECT_EQ(again.rebuilt_trades, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), fills + c.booked);
  }

  // Refusals leave the item open and book nothing.
  struct Refusal {
    std::string action;
    std::string payload;
    std::string message;
  };
  // Supersede is refused here because the linked fill is a broker fill, not a manual one. The
  // other rows cover text that isn't JSON, a key that is no known column, zero shares and an
  // unknown action.
  const Refusal refusals[] = {
      {"supersede", held_payload("h-s"), "'supersede' is only valid when the matched existing execution is a manual entry"},
      {"import", "not json", "The held fill is not a valid JSON object; nothing was booked."},
      {"import", R"({"ticker": "ABC", "colour": "red"})", "The held fill names an unknown column: colour"},
      {"import", held_payload("h-zero", 0), "The held fill has impossible shares or price; nothing was booked."},
      {"merge", held_payload("h-m"), "action must be 'discard', 'import', or 'supersede'"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.message);
    const int64_t item = add_item("fidelity_history_possible_duplicate", existing, c.payload);
    const int64_t fills = count("SELECT COUNT(*) FROM raw_executions");
    EXPECT_EQ(request_error_of([&] { lw::repair::resolve_possible_duplicate(db(), item, c.action); }), c.message);
    EXPECT_EQ(text("SELECT status FROM import_review_items WHERE review_id = ?", item), "open");
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), fills);
  }
  EXPECT_EQ(request_error_of([&] { lw::repair::resolve_possible_duplicate(db(), 999, "discard"); }),
            "Possible-duplicate review item 999 not found");
  // A manual-fill flag is not a held fill.
  const int64_t flag = add_item("manual_possible_duplicate", existing, std::nullopt);
  EXPECT_EQ(request_error_of([&] { lw::repair::resolve_possible_duplicate(db(), flag, "discard"); }),
            "Possible-duplicate review item " + std::to_string(flag) + " not found");
}

TEST_F(RepairTest, SupersedeReplacesTheManualFillAndCarriesItsJournal) {
  const int64_t typed = manual({.at = "2024-03-05T10:31:07"});
  rebuild_ticker();
  give_journal(trade_of(typed).value());
  // A second review item points at the same manual fill. Superseding removes that fill, so this
  // flag must be closed along with the item actually being resolved.
  const int64_t flag = add_item("manual_possible_duplicate", typed, std::nullopt);
  const int64_t item = add_item("fidelity_history_possible_duplicate", typed, held_payload("h-super"));

  const auto r = lw::repair::resolve_possible_duplicate(db(), item, "supersede");
  EXPECT_EQ(r.message, "Possible duplicate replaced the manual entry with the broker fill.");
  EXPECT_EQ(r.rebuilt_trades, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE source = 'Manual'"), 0);
  EXPECT_EQ(text("SELECT status FROM import_review_items WHERE review_id = ?", flag), "resolved");
  const int64_t booked = conn().query_int("SELECT raw_execution_id FROM raw_executions WHERE import_hash = 'h-super'").value();
  // The broker row arrives with 16:00:00 and takes over the typed 10:31:07 in both datetime
  // columns. Its precision stays date_only, because the broker itself still supplied only a date.
  EXPECT_EQ(text("SELECT execution_datetime || '|' || execution_datetime_et || '|' || date_precision "
                 "FROM raw_executions WHERE raw_execution_id = ?",
                 booked),
            "2024-03-05T10:31:07|2024-03-05T10:31:07|date_only");
  EXPECT_EQ(journal_of(trade_of(booked).value()), std::string(kFullJournal));
}

TEST_F(RepairTest, TimeTransferNeedsAClockTimeAndADateOnlyFill) {
  const int64_t date_only = add({.at = "2024-03-05T16:00:00", .date_precision = "date_only"});
  const int64_t timed = add({.at = "2024-03-05T09:45:00"});
  // The three refusals are a source without a clock time, a target that already has a real time,
  // and a target that doesn't exist. All return false rather than raising an error.
  EXPECT_FALSE(lw::repair::transfer_manual_time_to_booked_fill(conn(), "2024-03-05", date_only));
  EXPECT_FALSE(lw::repair::transfer_manual_time_to_booked_fill(conn(), "2024-03-05T10:31:07", timed));
  EXPECT_FALSE(lw::repair::transfer_manual_time_to_booked_fill(conn(), "2024-03-05T10:31:07", 999));
  // The source is dated 4 March and the booked fill 5 March. Only 10:31:07 is carried over, so the
  // fill keeps its own date.
  EXPECT_TRUE(lw::repair::transfer_manual_time_to_booked_fill(conn(), "2024-03-04T10:31:07", date_only));
  EXPECT_EQ(text("SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?", date_only),
            "2024-03-05T10:31:07");
  EXPECT_EQ(text("SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?", timed),
            "2024-03-05T09:45:00");
}

TEST_F(RepairTest, GenericResolutionMarksAnyItem) {
  const int64_t typed = manual({.at = "2024-03-05T10:00:00"});
  const int64_t flag = add_item("manual_possible_duplicate", typed, std::nullopt);
  // The second pass marks an item that is already closed. Unlike the duplicate decisions, this
  // call doesn't stop at 'Already resolved.' but sets the new status.
  for (const std::string status : {"ignored", "reviewed"}) {
    const auto r = lw::repair::resolve_import_review_item(db(), flag, status);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.message, "Review item marked " + status + ".");
    EXPECT_EQ(text("SELECT status || '|' || (resolved_at IS NOT NULL) FROM import_review_items WHERE review_id = ?",
                   flag),
              status + "|1");
  }
  EXPECT_EQ(request_error_of([&] { lw::repair::resolve_import_review_item(db(), 999, "ignored"); }),
            "Review item 999 not found");
  EXPECT_EQ(request_error_of([&] { lw::repair::resolve_import_review_item(db(), flag, "done"); }),
            "status must be 'ignored' or 'reviewed'");
}

TEST_F(RepairTest, QueueLists) {
  const int64_t other = add_account("Other", "");
  // A superseded manual fill is no "unassigned" fill; a broker fill left out of every trade is.
  const int64_t superseded = manual({.at = "2024-03-05T10:00:00"});
  const int64_t broker = add({.at = "2024-03-05T11:00:00"});
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id) VALUES (?, ?, ?)",
      account(), superseded, broker);
  // No rebuild runs for LSE, so this fill has no assignment and is the one row the list should
  // return. The matched manual fill has none either, but its execution_matches row accounts for
  // that.
  const int64_t loose = add({.at = "2024-03-06T11:00:00", .ticker = "LSE"});
  rebuild_ticker();
  std::vector<int64_t> unassigned;
  // With nullopt for the account, the list covers all accounts.
  for (const auto& row : lw::repair::list_unassigned_raw_executions(db(), std::nullopt)) {
    unassigned.push_back(row.raw_execution_id);
  }
  EXPECT_EQ(unassigned, (std::vector<int64_t>{loose}));
  EXPECT_TRUE(lw::repair::list_unassigned_raw_executions(db(), other).empty());

  // Held fills: the payload's precision (null when the payload is no JSON), the existing fill and the position.
  add_item("fidelity_history_possible_duplicate", broker, held_payload("h-list"));
  // This item has a payload that can't be parsed and a link to a fill that doesn't exist. It must
  // still be listed, with the values drawn from those two sources left empty, so that one bad row
  // doesn't break the queue.
  add_item("fidelity_history_possible_duplicate", 999, std::string("{broken"));
  add_item("fidelity_history_possible_duplicate", broker, held_payload("h-done"), "ABC", "resolved");
  const auto held = lw::repair::list_possible_duplicate_reviews(db(), account());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].incoming_precision, "date_only");
  EXPECT_EQ(held[0].existing_datetime, "2024-03-05T11:00:00");
  EXPECT_EQ(held[0].existing_source, "TOS");
  EXPECT_EQ(held[0].position_shares, 200);  // the superseded manual fill counts too
  EXPECT_EQ(held[0].account_display_name, "Main account");
  EXPECT_EQ(held[1].incoming_precision, std::nullopt);
  EXPECT_EQ(held[1].existing_shares, std::nullopt);

  // The rows go in with source row numbers 7, 3 and 1 and are expected back as 1, 3, 7, across
  // both accounts. The numbered placeholder ?1 lets two rows share one bound account id.
  conn().execute(
      "INSERT INTO import_review_items (account_id, review_type, ticker, trade_day, source_row_number, message) "
      "VALUES (?1, 'fidelity_atp_locked', 'ABC', '2024-03-05', 7, 'locked'), "
      "(?1, 'fidelity_atp_unmatched', 'ABC', '2024-03-05', 3, 'no fill'), "
      "(?2, 'fidelity_atp_ambiguous', 'ABC', '2024-03-05', 1, 'two fills')",
      account(), other);
  std::vector<std::string> atp;
  for (const auto& row : lw::repair::list_unmatched_fidelity_atp(db(), std::nullopt)) {
    atp.push_back(row.review_type + "@" + row.account_display_name);
  }
  EXPECT_EQ(atp, (std::vector<std::string>{"fidelity_atp_ambiguous@Other", "fidelity_atp_unmatched@Main account",
                                           "fidelity_atp_locked@Main account"}));
}

// ---------------------------------------------------------------------------------------------
// Potential matches, unmatch and manual-duplicate decisions

class PotentialMatchTest : public RepairTest {
 protected:
  // A manual Buy on 4 March (journal on its trade) and the broker's Buy of the same size on 6 March.
  void SetUp() override {
    // The base set-up has to come first, because the inserts below use the database and account
    // that the base fixture provides.
    RepairTest::SetUp();
    m_manual = manual({.at = "2024-03-04T10:00:00", .price = 10});
    m_broker = add({.at = "2024-03-06T10:00:00", .price = 10.25});
    rebuild_ticker();
    // The journal needs an existing trade, so it is written after the rebuild and before the scan
    // that raises the flag.
    give_journal(trade_of(m_manual).value());
    lw::reconcile::reconcile_manual_with_broker(db(), account());
    m_review = conn().query_int("SELECT review_id FROM import_review_items WHERE status = 'open'").value();
  }
  int64_t m_manual = 0, m_broker = 0, m_review = 0;
};

TEST_F(PotentialMatchTest, ListedMatchedOnceAndTheJournalFollows) {
  const auto list = lw::repair::list_potential_matches(db(), account());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].review_id, m_review);
  EXPECT_EQ(list[0].manual_raw_execution_id, m_manual);
  EXPECT_EQ(list[0].candidate.raw_execution_id, m_broker);
  // The difference is measured against the manual price: (10.25 - 10) / 10 = 2.5 percent. Dividing
  // by the broker price would give about 2.44.
  EXPECT_EQ(list[0].price_delta_pct, 2.5);
  EXPECT_EQ(list[0].trade_id, trade_of(m_manual));
  EXPECT_TRUE(lw::repair::list_potential_matches(db(), add_account("Other")).empty());

  // No target is passed, so the match uses the broker fill found for this flag.
  const auto r = lw::repair::match_potential(db(), m_review);
  EXPECT_EQ(r.status, "resolved");
  EXPECT_EQ(r.broker_raw_execution_id, m_broker);
  EXPECT_EQ(r.message, "Matched — the broker fill is now the record for ABC.");
  // The manual fill remains in raw_executions but loses its assignment, so the position doesn't
  // count the same purchase twice.
  EXPECT_FALSE(trade_of(m_manual));
  EXPECT_EQ(text("SELECT status || '|' || matched_by FROM execution_matches WHERE manual_raw_execution_id = ?",
                 m_manual),
            "active|user");
  EXPECT_EQ(journal_of(trade_of(m_broker).value()), std::string(kFullJournal));
  EXPECT_TRUE(lw::repair::list_potential_matches(db(), std::nullopt).empty());

  const auto again = lw::repair::match_potential(db(), m_review);
  EXPECT_EQ(again.status, "resolved");
  EXPECT_EQ(again.message, "Already resolved.");
  EXPECT_EQ(again.rebuilt_trades, 0);
  // A repeated call reports no broker fill, so a caller can't rely on this field when the item was
  // already resolved.
  EXPECT_EQ(again.broker_raw_execution_id, std::nullopt);

  // A full rebuild keeps the journal where the match put it.
  lw::repair::rebuild_account(db(), account());
  EXPECT_EQ(journal_of(trade_of(m_broker).value()), std::string(kFullJournal));
}

TEST_F(PotentialMatchTest, MatchRefusals) {
  const int64_t other_ticker = add({.at = "2024-03-06T10:00:00", .ticker = "XYZ"});
  const int64_t other_manual = manual({.at = "2024-03-04T11:00:00"});
  struct Case {
    int64_t review;
    std::optional<int64_t> target;
    std::string message;
  };
  // The first three rows use the valid open flag with a bad target: another ticker, another manual
  // fill, and an id without a fill, which shares its message with the manual one. The last row has
  // a good target setting but no such review item.
  const Case cases[] = {
      {m_review, other_ticker, "Match target must be the same account, ticker, and side"},
      {m_review, other_manual, "Match target must be an imported broker fill"},
      {m_review, 999, "Match target must be an imported broker fill"},
      {999, std::nullopt, "Potential-match review item 999 not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(request_error_of([&] { lw::repair::match_potential(db(), c.review, c.target); }), c.message);
  }
  EXPECT_EQ(text("SELECT status FROM import_review_items WHERE review_id = ?", m_review), "open");
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_matches"), 0);
}

TEST_F(PotentialMatchTest, UnmatchThenMatchAgainReusesTheLink) {
  lw::repair::match_potential(db(), m_review);
  const auto r = lw::repair::unmatch_execution(db(), m_manual);
  EXPECT_EQ(r.message, "Unmatched — your manual fill is back in the ABC position.");
  EXPECT_EQ(r.manual_raw_execution_id, m_manual);
  EXPECT_EQ(r.ticker, "ABC");
  EXPECT_TRUE(trade_of(m_manual));
  // Unmatching keeps the link row and turns it to 'rejected' with a timestamp. That row is the
  // record of the user's decision, which the next scan respects.
  EXPECT_EQ(text("SELECT status || '|' || (unmatched_at IS NOT NULL) FROM execution_matches "
                 "WHERE manual_raw_execution_id = ?",
                 m_manual),
            "rejected|1");
  EXPECT_EQ(request_error_of([&] { lw::repair::unmatch_execution(db(), m_manual); }),
            "No active match for execution " + std::to_string(m_manual));

  // The next scan leaves the fill alone; a new flag matched by hand revives the same link.
  lw::reconcile::reconcile_manual_with_broker(db(), account());
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items WHERE status = 'open'"), 0);
  // This flag names only the manual fill and has no payload, so the broker fill is passed
  // explicitly when matching.
  const int64_t flag = add_item("manual_possible_duplicate", m_manual, std::nullopt);
  lw::repair::match_potential(db(), flag, m_broker);
  EXPECT_EQ(text("SELECT status || '|' || matched_by || '|' || (unmatched_at IS NULL) || '|' || "
                 "broker_raw_execution_id FROM execution_matches WHERE manual_raw_execution_id = ?",
                 m_manual),
            "active|user|1|" + std::to_string(m_broker));
  // The rejected row is switched back to active and its unmatched_at cleared. A count of one shows
  // that no second link was inserted for the pair.
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_matches"), 1);
}

TEST_F(PotentialMatchTest, KeepAndReplaceDecisions) {
  EXPECT_EQ(request_error_of([&] { lw::repair::resolve_manual_duplicate(db(), m_review, "drop"); }),
            "action must be 'replace' or 'keep'");
  EXPECT_EQ(request_error_of([&] { lw::repair::resolve_manual_duplicate(db(), 999, "keep"); }),
            "Manual-duplicate review item 999 not found");

  const auto kept = lw::repair::resolve_manual_duplicate(db(), m_review, "keep");
  EXPECT_EQ(kept.message, "Resolved — kept the manual fill.");
  EXPECT_TRUE(trade_of(m_manual));
  EXPECT_TRUE(lw::repair::list_potential_matches(db(), std::nullopt).empty());
  // The item was closed with 'keep', so a later 'replace' must not delete the fill. The count of
  // one manual fill below confirms that the first decision stands.
  const auto again = lw::repair::resolve_manual_duplicate(db(), m_review, "replace");
  EXPECT_EQ(again.message, "Already resolved.");
  EXPECT_EQ(again.status, "resolved");
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE source = 'Manual'"), 1);

  const int64_t flag = add_item("manual_possible_duplicate", m_manual, std::nullopt);
  const auto replaced = lw::repair::resolve_manual_duplicate(db(), flag, "replace");
  EXPECT_EQ(replaced.message, "Resolved — manual entry removed (broker statement is the record).");
  // The one rebuilt trade is what remains of ABC once the manual buy is deleted: the broker's buy.
  EXPECT_EQ(replaced.rebuilt_trades, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE source = 'Manual'"), 0);

  // The fill is gone already: the flag is resolved and nothing is rebuilt.
  const int64_t stale = add_item("manual_possible_duplicate", m_manual, std::nullopt);
  const auto stale_r = lw::repair::resolve_manual_duplicate(db(), stale, "replace");
  EXPECT_EQ(stale_r.status, "resolved");
  EXPECT_EQ(stale_r.rebuilt_trades, 0);
}

// ---------------------------------------------------------------------------------------------
// Execution-time normalisation

TEST_F(RepairTest, NormalizeExecutionTimesFromTheKeptBrokerValue) {
  // None of these fills is rebuilt beforehand, so the trades counted below come from the
  // normalisation itself. The space between date and time is deliberate, as rewritten rows come
  // out with a 'T' there.
  const int64_t fill = add({.at = "2024-03-05 09:31:00"});
  const int64_t late = add({.at = "2024-03-06 02:00:00", .ticker = "LTE"});
  const int64_t other = add({.at = "2024-03-05 09:31:00", .ticker = "OTH", .source = "Other"});
  // Columns not yet filled show as '-', which keeps the joined text from becoming NULL and makes
  // an untouched row easy to recognise.
  auto row = [&](int64_t id) {
    return text(
        "SELECT COALESCE(source_execution_datetime, '-') || '|' || COALESCE(execution_timezone, '-') || '|' || "
        "execution_datetime || '|' || execution_datetime_et || '|' || COALESCE(execution_datetime_utc, '-') || '|' || "
        "trade_day FROM raw_executions WHERE raw_execution_id = ?",
        id);
  };

  // The blanks around the zone name must be trimmed, as the message and the stored zone show it
  // without them. With no account given, the source filter alone picks the two TOS fills and
  // leaves OTH as it was.
  lw::repair::NormalizeTimesOptions denver{.source = "TOS", .assumed_timezone = " America/Denver "};
  const auto r = lw::repair::normalize_existing_execution_times(db(), denver);
  EXPECT_EQ(r.updated_raw_executions, 2);
  EXPECT_EQ(r.affected_accounts, (std::vector<int64_t>{account()}));
  EXPECT_EQ(r.affected_tickers, (std::vector<std::string>{"ABC", "LTE"}));
  EXPECT_EQ(r.rebuilt_trades, 2);
  EXPECT_EQ(r.message,
            "Normalized 2 TOS raw execution(s) from America/Denver to America/New_York. Rebuilt 2 trades and 2 "
            "assignments.");
  // On 5 March Denver is seven hours behind UTC and New York five, so 09:31 becomes 16:31 UTC and
  // 11:31 in New York.
  EXPECT_EQ(row(fill),
            "2024-03-05T09:31:00|America/Denver|2024-03-05T11:31:00|2024-03-05T11:31:00|2024-03-05T16:31:00Z|2024-03-05");
  EXPECT_EQ(row(other), "-|-|2024-03-05 09:31:00|2024-03-05 09:31:00|-|2024-03-05");

  // Again with UTC: from the kept 09:31 value, not the shifted one; no rebuild asked.
  lw::repair::NormalizeTimesOptions utc{.account_id = account(), .source = "TOS", .assumed_timezone = "UTC",
                                        .rebuild = false};
  const auto again = lw::repair::normalize_existing_execution_times(db(), utc);
  EXPECT_EQ(again.rebuilt_trades, 0);
  EXPECT_TRUE(again.message.ends_with("Rebuilt 0 trades and 0 assignments."));
  // The second run starts again from the kept 09:31, now read as UTC, which gives 04:31 in New
  // York. Starting from the shifted 11:31 would have given 06:31, so runs with different zones do
  // not add up.
  EXPECT_EQ(row(fill),
            "2024-03-05T09:31:00|UTC|2024-03-05T04:31:00|2024-03-05T04:31:00|2024-03-05T09:31:00Z|2024-03-05");
  // Converting can move a fill to another day: 02:00 UTC on 6 March is 21:00 on 5 March in New
  // York, so trade_day has to be derived again from the converted time.
  EXPECT_EQ(row(late), "2024-03-06T02:00:00|UTC|2024-03-05T21:00:00|2024-03-05T21:00:00|2024-03-06T02:00:00Z|2024-03-05");

  // A filter that matches no fill is not an error, and an empty target zone falls back to
  // America/New_York. With no source set, the source type serves as the label in the message.
  lw::repair::NormalizeTimesOptions none{.source_type = "nothing", .assumed_timezone = "UTC", .target_timezone = ""};
  const auto empty = lw::repair::normalize_existing_execution_times(db(), none);
  EXPECT_EQ(empty.updated_raw_executions, 0);
  EXPECT_TRUE(empty.affected_accounts.empty());
  EXPECT_EQ(empty.target_timezone, "America/New_York");
  EXPECT_EQ(empty.message,
            "Normalized 0 nothing raw execution(s) from UTC to America/New_York. Rebuilt 0 trades and 0 assignments.");

  for (const auto& [assumed, target, message] :
       {std::tuple{"Mars/Olympus", "America/New_York", "Unsupported timezone: Mars/Olympus"},
        std::tuple{"", "America/New_York", "Timestamp timezone is required."},
        std::tuple{"UTC", "Moon/Base", "Unsupported timezone: Moon/Base"}}) {
    // These options carry no source or account filter, so a run that got past the zone check could
    // reach every fill. The row comparison after the loop shows that the first fill was not
    // touched.
    lw::repair::NormalizeTimesOptions bad{.assumed_timezone = assumed, .target_timezone = target};
    EXPECT_EQ(request_error_of([&] { lw::repair::normalize_existing_execution_times(db(), bad); }), message);
  }
  EXPECT_EQ(row(fill),
            "2024-03-05T09:31:00|UTC|2024-03-05T04:31:00|2024-03-05T04:31:00|2024-03-05T09:31:00Z|2024-03-05");
}

}  // namespace
