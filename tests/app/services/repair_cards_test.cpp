/*
 * Checks how held broker fills, flagged manual fills and order rows are joined into review cards,
 * and what deciding a card does to the journal. The first half needs no database: small builders
 * make rows that share one identity key by default, and each test changes the field it cares
 * about. The second half runs on a journal database, where helpers insert review items as raw SQL
 * and the tests then read statuses, fills and trades back. There a fill must be added before the
 * held row that points at it, and trades exist only after a rebuild.
 */
#include "app/services/repair_cards.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::request_error_of;
using lw::schemas::ManualPossibleDuplicate;
using lw::schemas::PossibleDuplicateReview;
using lw::schemas::UnifiedReviewCard;
using lw::schemas::UnmatchedFidelityAtp;
using std::nullopt;
using Ids = std::vector<int64_t>;

// ---------------------------------------------------------------------------------------------
// Identity keys

TEST(ReviewIdentityKey, RoundsSharesAndPriceToFourDecimalsInShortestForm) {
  // The expected key is the full text, so a change in field order, separator or number format
  // fails here. Whole numbers keep one decimal (100 gives "100.0"), and a missing field leaves its
  // place empty between the bars, so the number of bars stays the same.
  struct Case {
    std::optional<std::string> day, ticker, side;
    std::optional<double> shares, price;
    const char* key;
  } cases[] = {
      {"2024-03-05", "ABC", "Buy", 100, 12.345678, "3|2024-03-05|ABC|Buy|100.0|12.3457"},
      {"2024-03-05", "ABC", "Buy", 100, 10.00004, "3|2024-03-05|ABC|Buy|100.0|10.0"},
      // 1.03125 is an exact tie: half to even. 0.00125 is stored a little above the tie.
      {"2024-03-05", "ABC", "Sell Short", 0.00125, 1.03125, "3|2024-03-05|ABC|Sell Short|0.0013|1.0312"},
      // 2.00005 is stored a little below the tie, so it rounds down.
      {"2024-03-05", "ABC", "Buy", 100.001, 2.00005, "3|2024-03-05|ABC|Buy|100.001|2.0"},
      {nullopt, nullopt, nullopt, nullopt, nullopt, "3|||||"},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, as all rows share the one assertion below.
    SCOPED_TRACE(c.key);
    EXPECT_EQ(lw::repair::review_identity_key(3, c.day, c.ticker, c.side, c.shares, c.price), c.key);
  }
}

// ---------------------------------------------------------------------------------------------
// Building the cards (no database)

PossibleDuplicateReview held(int64_t id, double price = 10.0, std::optional<double> amount = -1000.0,
                             std::optional<double> existing_amount = -1002.5, std::string existing_source = "Manual",
                             std::string day = "2024-03-05", std::string ticker = "ABC") {
  // The defaults describe a buy of 100 at 10.0 with a broker amount of -1000.0 and a stored amount
  // of -1002.5, which is a cash gap of 2.5. Tests that care about the gap pass both amounts
  // themselves.
  PossibleDuplicateReview r;
  r.review_id = id;
  r.account_id = 3;
  r.account_name = "Main";
  // Differs from account_name on purpose: the card test expects this longer form, so it can tell
  // which of the two was used.
  r.account_display_name = "Main account";
  r.ticker = ticker;
  r.trade_day = day;
  r.side = "Buy";
  r.shares = 100;
  r.price = price;
  r.incoming_amount = amount;
  // A row known only by date still carries a clock time; the precision field on the next line
  // marks it as a date without a real time.
  r.incoming_datetime = day + "T16:00:00";
  r.incoming_precision = "date_only";
  // No fill with this id exists or is needed, because the card builder receives nothing but the
  // three lists.
  r.existing_raw_execution_id = 7;
  r.existing_datetime = day + "T10:15:00";
  r.existing_shares = 100;
  r.existing_price = price;
  r.existing_amount = existing_amount;
  r.existing_precision = "datetime";
  r.existing_source = existing_source;
  // Unlike the 100 shares of the fill, so a card that mixed up the two figures would be noticed.
  r.position_shares = 200;
  return r;
}

// Matches held() in account, day, ticker, side, shares and price, so both get the same identity
// key unless a test overrides one of them. The ticker has no parameter; a test that needs another
// one sets it afterwards.
ManualPossibleDuplicate flag(int64_t id, double shares = 100, double price = 10.0,
                             std::optional<double> estimated = nullopt, std::string day = "2024-03-05") {
  ManualPossibleDuplicate m;
  m.review_id = id;
  m.account_id = 3;
  m.account_name = "Main";
  m.ticker = "ABC";
  m.trade_day = day;
  m.side = "Buy";
  m.shares = shares;
  m.price = price;
  // Left empty by default, so a manual amount on a card then has to come from the held row.
  m.estimated_amount = estimated;
  m.existing_source = "Manual";
  return m;
}

// Same identity as the defaults of held() and flag(); the type is the parameter because it decides
// whether the row may join a card.
UnmatchedFidelityAtp atp(int64_t id, std::string type = "fidelity_atp_unmatched") {
  UnmatchedFidelityAtp a;
  a.review_id = id;
  a.account_id = 3;
  a.review_type = type;
  a.ticker = "ABC";
  a.trade_day = "2024-03-05";
  // The 30 seconds set this time apart from the existing fill's 10:15:00, so a card shows which
  // row its time came from.
  a.execution_datetime = "2024-03-05T10:15:30";
  a.side = "Buy";
  a.shares = 100;
  a.price = 10.0;
  return a;
}

using Cards = std::vector<UnifiedReviewCard>;
// Order rows are optional, since most of the tests pair a held fill with a flag alone.
Cards build(const std::vector<PossibleDuplicateReview>& h, const std::vector<ManualPossibleDuplicate>& m,
            const std::vector<UnmatchedFidelityAtp>& a = {}) {
  return lw::repair::build_unified_review_cards(h, m, a);
}

TEST(UnifiedReviewCards, AHeldFillAndItsPartnersMakeOneCardWithEveryField) {
  // The held fill's price 10.00004 and the flag's 10.0 are the same to four decimals.
  const auto cards = build({held(11, 10.00004)}, {flag(12)}, {atp(13)});
  ASSERT_EQ(cards.size(), 1u);
  const UnifiedReviewCard& c = cards[0];
  // The key holds the rounded price while the card's price stays unrounded: 10.00004 appears as
  // 10.0 here and in full two lines below.
  EXPECT_EQ(c.card_key, "3|2024-03-05|ABC|Buy|100.0|10.0");
  EXPECT_EQ(c.account_name, "Main account");
  EXPECT_EQ(c.price, 10.00004);  // the held fill's own figures
  EXPECT_EQ(c.possible_duplicate_review_id, 11);
  EXPECT_EQ(c.manual_duplicate_review_id, 12);
  EXPECT_EQ(c.atp_review_id, 13);
  EXPECT_EQ(c.broker_amount, -1000.0);
  // Taken from the held row's existing amount, as the flag carries no estimate here.
  EXPECT_EQ(c.manual_amount, -1002.5);
  // The broker's -1000.0 less the manual -1002.5 gives 2.5.
  EXPECT_EQ(c.cash_delta, 2.5);
  EXPECT_EQ(c.existing_source, "Manual");
  EXPECT_EQ(c.existing_datetime, "2024-03-05T10:15:00");
  EXPECT_EQ(c.incoming_precision, "date_only");
  EXPECT_EQ(c.atp_execution_datetime, "2024-03-05T10:15:30");
  EXPECT_EQ(c.position_shares, 200);
  // Vectors compare element by element, so the order of the actions is part of what is checked.
  EXPECT_EQ(c.available_actions, (std::vector<std::string>{"use_broker", "keep_manual", "keep_both"}));
  EXPECT_EQ(c.recommended_action, "use_broker");
}

TEST(UnifiedReviewCards, WhichBucketsBecomeCards) {
  // A card needs a held fill plus at least one partner with the same key. A difference of 0.001
  // survives rounding to four decimals, so 100.001 shares or a price of 10.001 gives another key
  // and no card. A locked order row does not count as a partner, an ambiguous one does.
  struct Case {
    const char* name;
    std::vector<PossibleDuplicateReview> held;
    std::vector<ManualPossibleDuplicate> flags;
    std::vector<UnmatchedFidelityAtp> atp;
    size_t cards;
  } cases[] = {
      {"held fill alone", {held(1)}, {}, {}, 0},
      {"flag and order row without a held fill", {}, {flag(2)}, {atp(3)}, 0},
      {"flag whose shares differ by 0.001", {held(1)}, {flag(2, 100.001)}, {}, 0},
      {"flag of another price", {held(1)}, {flag(2, 100, 10.001)}, {}, 0},
      {"locked order row", {held(1)}, {}, {atp(3, "fidelity_atp_locked")}, 0},
      {"ambiguous order row", {held(1)}, {}, {atp(3, "fidelity_atp_ambiguous")}, 1},
      {"held fill with flag", {held(1)}, {flag(2)}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.held, c.flags, c.atp).size(), c.cards);
  }
}

TEST(UnifiedReviewCards, ActionsAndRecommendationFollowTheExistingFillAndTheCash) {
  // The broker fill is recommended up to and including a gap of 3: -1003.0 against -1000.0 still
  // qualifies, -1003.01 does not. An unknown manual amount gives no recommendation. When the
  // existing fill came from a broker, "use_broker" is not offered, and even a gap of 0 recommends
  // nothing.
  struct Case {
    const char* name;
    PossibleDuplicateReview held;
    // Fills in when the held row has no existing amount: -1001.0 becomes the manual amount, and
    // the gap of 1.0 is small enough to recommend the broker fill.
    std::optional<double> flag_estimate;
    std::vector<std::string> actions;
    std::optional<std::string> recommended;
    std::optional<double> manual_amount;
  } cases[] = {
      {"delta 2.5", held(1, 10, -1000.0, -1002.5), nullopt, {"use_broker", "keep_manual", "keep_both"}, "use_broker",
       -1002.5},
      {"delta exactly 3", held(1, 10, -1000.0, -1003.0), nullopt, {"use_broker", "keep_manual", "keep_both"},
       "use_broker", -1003.0},
      {"delta 3.01", held(1, 10, -1000.0, -1003.01), nullopt, {"use_broker", "keep_manual", "keep_both"}, nullopt,
       -1003.01},
      {"manual amount unknown", held(1, 10, -1000.0, nullopt), nullopt, {"use_broker", "keep_manual", "keep_both"},
       nullopt, nullopt},
      {"flag's estimate stands in", held(1, 10, -1000.0, nullopt), -1001.0,
       {"use_broker", "keep_manual", "keep_both"}, "use_broker", -1001.0},
      {"existing fill is a broker fill", held(1, 10, -1000.0, -1000.0, "Fidelity"), nullopt,
       {"keep_manual", "keep_both"}, nullopt, -1000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a flag because a held fill without a partner makes no card, and the checks
    // below read cards[0].
    const auto cards = build({c.held}, {flag(2, 100, 10, c.flag_estimate)});
    // Must be an ASSERT: going on with an empty list would read past its end.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].available_actions, c.actions);
    EXPECT_EQ(cards[0].recommended_action, c.recommended);
    EXPECT_EQ(cards[0].manual_amount, c.manual_amount);
  }
}

TEST(UnifiedReviewCards, FirstRowOfEachKindWinsAndCardsComeByDayThenTicker) {
  // The held list comes ordered by day, ticker and id; only the first held fill of an identity joins.
  const auto cards = build({held(5, 10, -1000, -1000, "Manual", "2024-03-05", "ZZZ"),
                            held(6, 10, -1000, -1000, "Manual", "2024-03-05", "ZZZ"),
                            held(7, 10, -1000, -1000, "Manual", "2024-03-04", "ABC"),
                            held(8, 10, -1000, -1000, "Manual", "2024-03-05", "ABC")},
                           {flag(20, 100, 10, nullopt, "2024-03-05"), flag(21, 100, 10, nullopt, "2024-03-04"),
                            flag(22, 100, 10, nullopt, "2024-03-04")},
                           {});
  // Held 5 (ZZZ) has no partner: ZZZ flags don't exist. Cards: 03-04 ABC (held 7, flag 21), 03-05 ABC (held 8, flag 20).
  ASSERT_EQ(cards.size(), 2u);
  // Flags 21 and 22 share the key of held 7, and the earlier one in the list is used. Held 7, of
  // 03-04, comes before held 8, of 03-05.
  EXPECT_EQ(cards[0].possible_duplicate_review_id, 7);
  EXPECT_EQ(cards[0].manual_duplicate_review_id, 21);
  EXPECT_EQ(cards[1].possible_duplicate_review_id, 8);
  EXPECT_EQ(cards[1].manual_duplicate_review_id, 20);

  // With a flag for ZZZ the two held fills now have a partner, so the rule about twins can be seen
  // apart from the rule about partners.
  ManualPossibleDuplicate zzz = flag(30);
  zzz.ticker = "ZZZ";
  const auto twins = build({held(5, 10, -1000, -1000, "Manual", "2024-03-05", "ZZZ"),
                            held(6, 10, -1000, -1000, "Manual", "2024-03-05", "ZZZ")},
                           {zzz});
  // Held 5 and 6 have the same key, so they give one card; held 6 neither replaces held 5 nor
  // makes a card of its own.
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_EQ(twins[0].possible_duplicate_review_id, 5);
}

// ---------------------------------------------------------------------------------------------
// Resolving cards, counts and the summary on a journal

class RepairCardsTest : public lw::testing::JournalTest {
 protected:
  // A held broker fill for `existing` (a fill row), its payload a booked fill of the same figures.
  int64_t add_held(std::optional<int64_t> existing, const std::string& day = "2024-03-05", double shares = 100,
                   double price = 10.0, const std::string& ticker = "ABC", std::optional<int64_t> account_id = nullopt) {
    const int64_t account_row = account_id.value_or(account());
    // Numbered parameters let the row and its JSON payload use the same values, so the two cannot
    // drift apart. The amount is minus shares times price, for example -(100 * 10.0) = -1000. The
    // import hash is built from day, ticker and existing fill id (0 when there is none), so held
    // rows that differ in one of these get different hashes.
    conn().execute(
        "INSERT INTO import_review_items (account_id, review_type, status, ticker, trade_day, execution_datetime, "
        "side, shares, price, estimated_amount, source_file, existing_raw_execution_id, candidate_payload) "
        "VALUES (?1, 'fidelity_history_possible_duplicate', 'open', ?2, ?3, ?3 || 'T16:00:00', 'Buy', ?4, ?5, "
        "-?4 * ?5, 'History.csv', ?6, json_object('account_id', ?1, 'ticker', ?2, 'execution_datetime', "
        "?3 || 'T16:00:00', 'trade_day', ?3, 'side', 'Buy', 'shares', ?4, 'price', ?5, 'fees', 0, 'source', "
        "'Fidelity', 'source_type', 'fidelity_history', 'date_precision', 'date_only', 'import_hash', "
        "'held-' || ?3 || ?2 || COALESCE(?6, 0), 'cash_amount', -?4 * ?5))",
        account_row, ticker, day, shares, price, existing);
    // Has to be read before the next insert on this connection, which would replace the value.
    return conn().last_insert_rowid();
  }
  int64_t add_item(const std::string& type, std::optional<int64_t> existing = nullopt,
                   const std::string& status = "open", std::optional<int64_t> account_id = nullopt) {
    // Day, ticker, side, shares and price are fixed at the defaults of add_held(), so an item
    // added here shares its identity. No payload is stored. The placeholders are plain, so the
    // arguments must follow their order in the SQL.
    conn().execute(
        "INSERT INTO import_review_items (account_id, review_type, status, ticker, trade_day, execution_datetime, "
        "side, shares, price, existing_raw_execution_id) "
        "VALUES (?, ?, ?, 'ABC', '2024-03-05', '2024-03-05T10:15:30', 'Buy', 100, 10.0, ?)",
        account_id.value_or(account()), type, status, existing);
    return conn().last_insert_rowid();
  }
  std::string status_of(int64_t review_id) {
    // "gone" stands for a missing row, so a deleted item fails a status check with a readable
    // text.
    return conn().query_text("SELECT status FROM import_review_items WHERE review_id = ?", review_id).value_or("gone");
  }
  // -1 marks a query without a value, which no COUNT can return, so it is not mistaken for zero
  // rows.
  int64_t count(const std::string& sql) { return conn().query_int(sql).value_or(-1); }

  lw::schemas::UnifiedReviewResolution resolve(const std::string& action, std::optional<int64_t> held_id,
                                               std::optional<int64_t> flag_id = nullopt,
                                               std::optional<int64_t> atp_id = nullopt) {
    // The request is filled by position: action, held fill, flag, order row.
    return lw::repair::resolve_unified_review_card(db(), {action, held_id, flag_id, atp_id});
  }
};

TEST_F(RepairCardsTest, RefusalsNameTheActionOrTheMissingItem) {
  const int64_t manual = add_fill("2024-03-05T10:15:00", "Buy", 100, 10, "ABC", "Manual");
  const int64_t held_id = add_held(manual);
  const int64_t flag_id = add_item("manual_possible_duplicate", manual);
  // Passing the flag's id as the held fill is also "not found", so an id must belong to an item of
  // the right type and not merely exist. The last two rows give a valid held fill, which shows
  // that later ids are checked before the earlier item is settled.
  struct Case {
    const char* action;
    std::optional<int64_t> held, flag, atp;
    std::string message;
  } cases[] = {
      {"merge", held_id, nullopt, nullopt, "action must be 'use_broker', 'keep_manual', or 'keep_both'"},
      {"use_broker", nullopt, flag_id, nullopt, "action 'use_broker' requires a possible-duplicate review item"},
      {"keep_both", nullopt, nullopt, nullopt, "action 'keep_both' requires a possible-duplicate review item"},
      {"keep_manual", 999, nullopt, nullopt, "Possible-duplicate review item 999 not found"},
      {"keep_manual", flag_id, nullopt, nullopt, "Possible-duplicate review item " + std::to_string(flag_id) + " not found"},
      {"use_broker", held_id, 998, nullopt, "Manual-duplicate review item 998 not found"},
      {"use_broker", held_id, flag_id, 997, "Review item 997 not found"},
  };
  // The cases can share one setup only because a refused request leaves it untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + std::string(" ") + c.message);
    EXPECT_EQ(request_error_of([&] { resolve(c.action, c.held, c.flag, c.atp); }), c.message);
  }
  // Every refusal came before any write.
  EXPECT_EQ(status_of(held_id), "open");
  EXPECT_EQ(status_of(flag_id), "open");
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 1);
}

TEST_F(RepairCardsTest, KeepManualWithoutItemsResolvesNothing) {
  // Unlike the other two actions, "keep_manual" needs no held fill, so a request without ids
  // succeeds and has nothing to do.
  const auto r = resolve("keep_manual", nullopt);
  EXPECT_EQ(r.action, "keep_manual");
  EXPECT_EQ(r.resolved_review_ids, Ids{});
  EXPECT_EQ(r.rebuilt_trades, 0);
  EXPECT_EQ(r.message, "Resolved — kept your manual entry.");
}

TEST_F(RepairCardsTest, EachActionSettlesEveryItemOfTheCard) {
  struct Case {
    const char* action;
    int64_t fills_after;     // fills stored afterwards
    int64_t manual_after;    // manual fills left
    const char* atp_status;  // the order row takes the booked fill's time only when one fill fits
    const char* message;
  } cases[] = {
      {"use_broker", 1, 0, "resolved", "Resolved — used the broker fill (ATP time applied)."},
      {"keep_both", 2, 1, "reviewed", "Resolved — kept both fills."},
      {"keep_manual", 1, 1, "reviewed", "Resolved — kept your manual entry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Each case starts from empty tables, since the counts below are totals over the whole table.
    // Review items, which hold fill ids, go before the fills.
    conn().execute("DELETE FROM import_review_items");
    conn().execute("DELETE FROM execution_assignments");
    conn().execute("DELETE FROM trades");
    conn().execute("DELETE FROM raw_executions");
    const int64_t manual = add_fill("2024-03-05T10:15:00", "Buy", 100, 10, "ABC", "Manual");
    // Creates the trade that the UPDATE below writes the journal text to; without it that
    // statement would match no row.
    rebuild();
    const int64_t held_id = add_held(manual);
    const int64_t flag_id = add_item("manual_possible_duplicate", manual);
    const int64_t atp_id = add_item("fidelity_atp_ambiguous");
    conn().execute("UPDATE trades SET setup_id = 2, notes = 'Gap and go', lesson_learned = 'Wait' WHERE ticker = 'ABC'");

    const auto r = resolve(c.action, held_id, flag_id, atp_id);
    // The ids come back in the order held fill, flag, order row.
    EXPECT_EQ(r.resolved_review_ids, (Ids{held_id, flag_id, atp_id}));
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(status_of(held_id), "resolved");
    EXPECT_EQ(status_of(flag_id), "resolved");
    // "use_broker" leaves one broker fill at the order's figures, and the row ends as "resolved".
    // "keep_both" leaves two fills of 100 at 10 and "keep_manual" only the manual one, and there
    // the row ends as "reviewed".
    EXPECT_EQ(status_of(atp_id), c.atp_status);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), c.fills_after);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE source = 'Manual'"), c.manual_after);
    if (std::string(c.action) == "use_broker") {
      // The broker fill stands in for the manual one, at the order's time.
      EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE source = 'Fidelity' AND enriched_at IS NOT NULL "
                      "AND execution_datetime = '2024-03-05T10:15:30'"),
                1);
    }
    const int64_t trades = count("SELECT COUNT(*) FROM trades");
    // Also holds for "keep_both": two buys with no sale between them belong to one trade.
    EXPECT_EQ(trades, 1);
    // The journal stays with the fill's trade, whichever fill is now the record.
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE setup_id = 2 AND notes LIKE '%Gap and go%' "
                    "AND lesson_learned = 'Wait'"),
              1);

    // The same decision again changes nothing.
    const auto again = resolve(c.action, held_id, flag_id, atp_id);
    EXPECT_EQ(again.message, "Already resolved.");
    EXPECT_EQ(again.resolved_review_ids, (Ids{held_id, flag_id, atp_id}));
    // A repeat still returns the ids, so a caller has to look at the message or this zero to see
    // that no work was done.
    EXPECT_EQ(again.rebuilt_trades, 0);
    EXPECT_EQ(status_of(atp_id), c.atp_status);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), c.fills_after);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), trades);
  }
}

TEST_F(RepairCardsTest, AnOrderRowWithoutASingleFittingFillIsMarkedReviewed) {
  // Without a held fill there is nothing booked at the order's figures.
  const int64_t atp_id = add_item("fidelity_atp_unmatched");
  // An order row can be settled alone, as "keep_manual" asks for no other item.
  const auto r = resolve("keep_manual", nullopt, nullopt, atp_id);
  EXPECT_EQ(r.resolved_review_ids, (Ids{atp_id}));
  EXPECT_EQ(r.message, "Resolved — kept your manual entry.");
  EXPECT_EQ(status_of(atp_id), "reviewed");
}

TEST_F(RepairCardsTest, AFailureInALaterStepUndoesTheWholeCard) {
  const int64_t manual = add_fill("2024-03-05T10:15:00", "Buy", 100, 10, "ABC", "Manual");
  rebuild();
  const int64_t held_id = add_held(manual);
  const int64_t flag_id = add_item("manual_possible_duplicate", manual);
  const int64_t atp_id = add_item("fidelity_atp_ambiguous");
  // Marking the order row fails after the held fill was booked and the flag kept.
  conn().execute("CREATE TRIGGER refuse_order_row BEFORE UPDATE OF status ON import_review_items "
                 "WHEN NEW.review_id = " + std::to_string(atp_id) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

  // The trigger fires for the order row only, so the updates of the other two items go through
  // first. RAISE(ABORT) undoes just its own statement; the statuses checked below are open again
  // only if the whole card runs in one transaction.
  EXPECT_THROW(resolve("keep_both", held_id, flag_id, atp_id), std::exception);
  EXPECT_EQ(status_of(held_id), "open");
  EXPECT_EQ(status_of(flag_id), "open");
  EXPECT_EQ(status_of(atp_id), "open");
  // Just the manual fill is left: the broker fill booked by "keep_both" was rolled back too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 1);
}

TEST_F(RepairCardsTest, BulkResolvesEachCardAndCollectsTheFailures) {
  const int64_t manual_a = add_fill("2024-03-05T10:15:00", "Buy", 100, 10, "ABC", "Manual");
  const int64_t manual_c = add_fill("2024-03-06T11:00:00", "Buy", 50, 20, "ABC", "Manual");
  rebuild();
  const int64_t held_a = add_held(manual_a);
  const int64_t flag_a = add_item("manual_possible_duplicate", manual_a);
  const int64_t held_c = add_held(manual_c, "2024-03-06", 50, 20);

  // The card that fails stands in the middle, so the third one shows that the run goes on after an
  // error and that earlier work is kept.
  const auto r = lw::repair::resolve_unified_review_bulk(
      db(), {{"use_broker", held_a, flag_a, nullopt}, {"keep_manual", 4242, nullopt, nullopt},
             {"keep_both", held_c, nullopt, nullopt}});
  EXPECT_EQ(r.resolved_review_ids, (Ids{held_a, flag_a, held_c}));
  // Counts review items, not cards: two cards succeeded, the first with two items and the last
  // with one.
  EXPECT_EQ(r.resolved_count, 3);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Possible-duplicate review item 4242 not found"});
  EXPECT_EQ(r.message, "Bulk review — resolved 3 fills, 1 could not be resolved.");
  EXPECT_GT(r.rebuilt_trades, 0);
  EXPECT_EQ(status_of(held_c), "resolved");

  // The same card twice counts its ids once; one fill reads "fill".
  const int64_t held_d = add_held(std::nullopt, "2024-03-07");
  const auto once = lw::repair::resolve_unified_review_bulk(
      db(), {{"keep_manual", held_d, nullopt, nullopt}, {"keep_manual", held_d, nullopt, nullopt}});
  // The second request finds the item already settled and returns its id again, so the list holds
  // it twice while the count takes distinct ids.
  EXPECT_EQ(once.resolved_review_ids, (Ids{held_d, held_d}));
  EXPECT_EQ(once.resolved_count, 1);
  EXPECT_EQ(once.message, "Bulk review — resolved 1 fill.");
  EXPECT_EQ(lw::repair::resolve_unified_review_bulk(db(), {}).message, "Bulk review — resolved 0 fills.");
}

TEST_F(RepairCardsTest, AttentionCountsOnlyOpenItemsByBucketAndAccount) {
  // With no items the count is zero and the maps by account are empty, not filled with zeros.
  auto none = lw::repair::review_attention_count(db());
  EXPECT_EQ(none.open_review_items + none.held + none.other, 0);
  auto by_none = lw::repair::review_attention_counts_by_account(db());
  EXPECT_TRUE(by_none.counts.empty() && by_none.held.empty() && by_none.other.empty());

  const int64_t other_account = add_account("Second");
  add_held(nullopt);
  add_held(nullopt, "2024-03-06");
  add_item("manual_possible_duplicate");
  add_item("fidelity_atp_locked", nullopt, "open", other_account);
  // This item and the next are closed, so they must not show up in any figure below.
  add_item("manual_possible_duplicate", nullopt, "resolved");
  add_item("fidelity_atp_unmatched", nullopt, "reviewed", other_account);

  const auto all = lw::repair::review_attention_count(db());
  // Two held fills, one flag and one locked order row; all that is not a held fill falls under
  // "other".
  EXPECT_EQ(all.open_review_items, 4);
  EXPECT_EQ(all.held, 2);
  EXPECT_EQ(all.other, 2);
  const auto second = lw::repair::review_attention_count(db(), other_account);
  EXPECT_EQ(second.open_review_items, 1);
  EXPECT_EQ(second.held, 0);
  EXPECT_EQ(second.other, 1);

  const auto by = lw::repair::review_attention_counts_by_account(db());
  // The maps are keyed by the account id written as text, not by account name.
  const std::string main = std::to_string(account()), other = std::to_string(other_account);
  EXPECT_EQ(by.counts, (std::map<std::string, int64_t>{{main, 3}, {other, 1}}));
  // The second account has no held fill and therefore no entry at all, so readers of this map must
  // treat a missing key as zero.
  EXPECT_EQ(by.held, (std::map<std::string, int64_t>{{main, 2}}));
  EXPECT_EQ(by.other, (std::map<std::string, int64_t>{{main, 1}, {other, 1}}));
}

TEST_F(RepairCardsTest, SummaryListsEveryQueueOfTheAccountAndItsCards) {
  const int64_t other_account = add_account("Second");
  const int64_t manual = add_fill("2024-03-05T10:15:00", "Buy", 100, 10, "ABC", "Manual");
  add_fill("2024-03-08T10:00:00", "Sell", 10, 12, "XYZ");  // a sale with nothing open: opening-balance review
  // XYZ has to be rebuilt as well, since the opening-balance review counted below comes from its
  // sale.
  rebuild({"ABC", "XYZ"});
  const int64_t held_id = add_held(manual);
  const int64_t flag_id = add_item("manual_possible_duplicate", manual);
  const int64_t atp_id = add_item("fidelity_atp_unmatched");
  add_item("fidelity_atp_locked");
  // Belongs to the other account, so it is left out of the summary for one account and included in
  // the one without an account, where the count rises from 1 to 2.
  add_held(nullopt, "2024-03-09", 1, 1, "QQQ", other_account);

  const auto s = lw::repair::data_repair_summary(db(), account());
  EXPECT_EQ(s.counts.opening_balance_reviews, 1);
  EXPECT_EQ(s.counts.unassigned_raw_executions, 0);
  // The locked row is listed in this queue beside the unmatched one, although it cannot join a
  // card.
  EXPECT_EQ(s.counts.unmatched_fidelity_atp_rows, 2);
  EXPECT_EQ(s.counts.possible_duplicate_rows, 1);
  EXPECT_EQ(s.counts.manual_duplicate_rows, 1);
  ASSERT_EQ(s.manual_duplicate_rows.size(), 1u);
  EXPECT_EQ(s.manual_duplicate_rows[0].review_id, flag_id);
  EXPECT_EQ(s.manual_duplicate_rows[0].account_name, "Main");
  // add_item() stores no source, so this value is looked up from the fill the flag points at.
  EXPECT_EQ(s.manual_duplicate_rows[0].existing_source, "Manual");
  ASSERT_EQ(s.unified_review_cards.size(), 1u);
  EXPECT_EQ(s.unified_review_cards[0].possible_duplicate_review_id, held_id);
  EXPECT_EQ(s.unified_review_cards[0].manual_duplicate_review_id, flag_id);
  EXPECT_EQ(s.unified_review_cards[0].atp_review_id, atp_id);

  EXPECT_EQ(lw::repair::data_repair_summary(db()).counts.possible_duplicate_rows, 2);

  // A flag whose fill is gone still lists, without a source.
  conn().execute("DELETE FROM execution_assignments");
  conn().execute("DELETE FROM raw_executions WHERE raw_execution_id = ?", manual);
  // The flag must not vanish with its fill, or an open item would be counted with nothing to show
  // for it.
  const auto rows = lw::repair::list_manual_possible_duplicates(db(), account());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].existing_source, nullopt);
}

}  // namespace
