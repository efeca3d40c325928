/*
 * Tests which trades need review and why, and how a review is saved. The first half works on
 * summaries in memory: the reasons for one trade, then the listing and the counters over a fixed
 * set of six. The second half builds a small journal in the database, lists it and sends updates
 * through update_trade_review, checking both the returned row and the stored columns. Reasons are
 * worked out from a trade's present data, so a saved change shows up at once in the row that comes
 * back. An update applies only the fields it is marked as carrying.
 */
#include "app/services/review.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/services/trades.hpp"
#include "support/journal.hpp"

namespace {

using lw::review::ReviewCounts;
using lw::review::ReviewTradeRow;
using lw::review::ReviewTradesQuery;
using lw::review::ReviewTradeUpdateIn;
using lw::review::TradeSummary;
using Reasons = std::vector<std::string>;

// A closed, fully journalled, slightly winning trade that still needs review: the only reason the
// journal has to flag it is that nobody has reviewed it yet.
TradeSummary complete_trade(int64_t id = 1) {
  TradeSummary t;
  t.trade_id = id;
  t.ticker = "ABC";
  t.direction = "Long";
  t.open_datetime = "2024-03-04T09:45:00";
  t.close_datetime = "2024-03-05T11:00:00";
  t.status = "Closed";
  t.setup = "Breakout";
  t.mistake = "Chased";
  t.notes = "clean entry";
  t.realized_pl = 25;
  t.initial_risk_dollars = 100;
  // Agrees with the two lines above: 25 earned on 100 at risk is 0.25 R.
  t.r_multiple = 0.25;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Reasons

TEST(ReviewReasons, EachRuleInCheckingOrder) {
  // Each case changes a fresh complete trade, so the expected list shows only what the change
  // causes, in the order the rules are checked. The lambdas capture nothing and therefore convert
  // to the plain function pointer.
  struct Case {
    const char* name;
    void (*change)(TradeSummary&);
    Reasons expected;
  };
  // The flag for a trade nobody has reviewed is a fallback. It appears only when the trade needs
  // review and no other rule has found a reason, so it never stands beside another one.
  const Case cases[] = {
      {"complete trade that needs review", [](TradeSummary&) {}, {"Manually flagged"}},
      {"complete trade once reviewed", [](TradeSummary& t) { t.review_status = "reviewed"; }, {}},
      {"complete trade ignored", [](TradeSummary& t) { t.review_status = "ignored"; }, {}},
      {"empty setup and mistake texts",
       [](TradeSummary& t) {
         // Empty text and a missing value are treated alike, so one of each is used here.
         t.setup = "";
         t.mistake = std::nullopt;
       },
       {"No setup", "No mistake / behavior tag"}},
      {"notes and review notes only white space",
       [](TradeSummary& t) {
         // Both note fields have to be blank for this reason, and text of only spaces or tabs
         // counts as blank.
         t.notes = "  \t";
         t.review_notes = " ";
       },
       {"No review notes"}},
      {"review notes stand in for notes",
       [](TradeSummary& t) {
         t.notes = std::nullopt;
         t.review_notes = "sized right";
       },
       {"Manually flagged"}},
      {"status Review whatever the notes", [](TradeSummary& t) { t.status = "Review"; }, {"Opening-balance review"}},
      {"opening-balance marker inside the notes",
       [](TradeSummary& t) { t.notes = "Opening-balance review: Sell found no open position"; },
       {"Opening-balance review"}},
      {"marker in another letter case is not the marker",
       [](TradeSummary& t) { t.notes = "opening-balance review"; },
       {"Manually flagged"}},
      {"losing trade without initial stop",
       [](TradeSummary& t) {
         // Two separate rules fire: the missing risk amount means no initial stop, and a loss
         // whose R is unknown gets a reason of its own.
         t.initial_risk_dollars = std::nullopt;
         t.r_multiple = std::nullopt;
         t.realized_pl = -300;
       },
       {"No initial stop", "Losing trade without R"}},
      {"exactly -1R", [](TradeSummary& t) { t.r_multiple = -1.0; t.realized_pl = -100; }, {"Large loss <= -1R"}},
      {"small loss with R", [](TradeSummary& t) { t.r_multiple = -0.99; t.realized_pl = -99; }, {"Manually flagged"}},
      {"flat trade without R is no losing trade",
       [](TradeSummary& t) {
         t.initial_risk_dollars = std::nullopt;
         t.r_multiple = std::nullopt;
         // Zero is the edge of the rule: only a P/L below zero makes a losing trade.
         t.realized_pl = 0;
       },
       {"No initial stop"}},
      {"reviewed trade keeps its problems",
       [](TradeSummary& t) {
         // Being reviewed removes only the fallback flag. Real gaps in the journal are still
         // reported.
         t.review_status = "reviewed";
         t.setup = std::nullopt;
       },
       {"No setup"}},
      {"every problem at once",
       [](TradeSummary& t) {
         t.setup = std::nullopt;
         t.mistake = "";
         t.initial_risk_dollars = std::nullopt;
         t.notes = std::nullopt;
         t.status = "Review";
         // With an R present, the rule for losing trades without R cannot fire, so that reason is
         // missing from the list even in this case.
         t.r_multiple = -2.5;
         t.realized_pl = -250;
       },
       {"No setup", "No mistake / behavior tag", "No initial stop", "No review notes", "Opening-balance review",
        "Large loss <= -1R"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TradeSummary t = complete_trade();
    c.change(t);
    EXPECT_EQ(lw::review::review_reasons(t), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Listing and counters over given summaries

// Six trades, newest first as the summaries come:
//   1 open, needs review, no setup, opened 2 April
//   2 closed, needs review, no setup, opened 30 March and closed 31 March
//   3 closed, reviewed, complete, closed 15 March
//   4 status Review, needs review, opened 20 March, no close
//   5 closed, needs review, -1.5R, closed 10 February
//   6 closed, needs review, complete, without any date
std::vector<TradeSummary> sample_summaries() {
  // Every trade starts as the complete one and differs only in what its case needs, so the filters
  // below can be told apart by the ids they return. The trades are returned in id order and the
  // listing keeps that order.
  TradeSummary open = complete_trade(1);
  open.status = "Open";
  open.setup = std::nullopt;
  open.open_datetime = "2024-04-02T10:00:00";
  open.close_datetime = std::nullopt;

  TradeSummary no_setup = complete_trade(2);
  no_setup.setup = std::nullopt;
  // Opened and closed on different days, so the date filters can show which of the two they
  // compare.
  no_setup.open_datetime = "2024-03-30T10:00:00";
  no_setup.close_datetime = "2024-03-31T15:00:00";

  TradeSummary reviewed = complete_trade(3);
  reviewed.review_status = "reviewed";
  reviewed.open_datetime = "2024-03-14T10:00:00";
  reviewed.close_datetime = "2024-03-15T15:00:00";

  TradeSummary opening = complete_trade(4);
  opening.status = "Review";
  opening.open_datetime = "2024-03-20T10:00:00";
  opening.close_datetime = std::nullopt;

  TradeSummary big_loss = complete_trade(5);
  big_loss.r_multiple = -1.5;
  big_loss.realized_pl = -150;
  big_loss.open_datetime = "2024-02-09T10:00:00";
  big_loss.close_datetime = "2024-02-10T15:00:00";

  TradeSummary undated = complete_trade(6);
  // With neither an open nor a close date there is nothing to compare, and the trade passes every
  // date filter below.
  undated.open_datetime = "";
  undated.close_datetime = std::nullopt;

  return {open, no_setup, reviewed, opening, big_loss, undated};
}

// Keeps the order of the rows, so comparing ids checks the order of a listing as well as its
// content.
std::vector<int64_t> ids_of(const std::vector<ReviewTradeRow>& rows) {
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.trade_id);
  return ids;
}

TEST(ReviewListingFromSummaries, Filters) {
  struct Case {
    const char* name;
    void (*change)(ReviewTradesQuery&);
    std::vector<int64_t> expected;
  };
  // Without changes the query leaves out open trades and takes only those that need review, so
  // trades 1 and 3 are missing unless a case lets them in. Trade 2 was opened on 30 March and
  // closed on the 31st: the bound from 31 March keeps it and the bound to 30 March drops it, which
  // shows that the close date decides.
  const Case cases[] = {
      {"default: closed and review trades that need review", [](ReviewTradesQuery&) {}, {2, 4, 5, 6}},
      {"open trades included", [](ReviewTradesQuery& q) { q.include_open = true; }, {1, 2, 4, 5, 6}},
      {"status all", [](ReviewTradesQuery& q) { q.review_status = "all"; }, {2, 3, 4, 5, 6}},
      {"no status filter", [](ReviewTradesQuery& q) { q.review_status = std::nullopt; }, {2, 3, 4, 5, 6}},
      {"empty status is no filter", [](ReviewTradesQuery& q) { q.review_status = ""; }, {2, 3, 4, 5, 6}},
      {"status reviewed", [](ReviewTradesQuery& q) { q.review_status = "reviewed"; }, {3}},
      {"status ignored", [](ReviewTradesQuery& q) { q.review_status = "ignored"; }, {}},
      {"missing setup", [](ReviewTradesQuery& q) { q.issue = "missing_setup"; }, {2}},
      {"missing setup with open trades",
       [](ReviewTradesQuery& q) {
         q.issue = "missing_setup";
         q.include_open = true;
       },
       {1, 2}},
      {"large loss", [](ReviewTradesQuery& q) { q.issue = "large_loss"; }, {5}},
      {"opening balance", [](ReviewTradesQuery& q) { q.issue = "opening_balance"; }, {4}},
      {"missing initial stop", [](ReviewTradesQuery& q) { q.issue = "missing_initial_stop"; }, {}},
      {"issue all", [](ReviewTradesQuery& q) { q.issue = "all"; }, {2, 4, 5, 6}},
      {"unknown issue filters nothing", [](ReviewTradesQuery& q) { q.issue = "no_setup"; }, {2, 4, 5, 6}},
      {"date_from compares the close date", [](ReviewTradesQuery& q) { q.date_from = "2024-03-31"; }, {2, 6}},
      {"date_to compares the close date", [](ReviewTradesQuery& q) { q.date_to = "2024-03-30"; }, {4, 5, 6}},
      {"date range uses the open date without close",
       [](ReviewTradesQuery& q) {
         // Trade 4 has no close and gets in by its open date of 20 March. Trade 3 closed on 15
         // March, inside the range, but is already reviewed.
         q.date_from = "2024-03-01";
         q.date_to = "2024-03-25";
       },
       {4, 6}},
  };
  const auto summaries = sample_summaries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new query for each case, so no filter carries over from the one before.
    ReviewTradesQuery query;
    c.change(query);
    EXPECT_EQ(ids_of(lw::review::list_review_trades_from_summaries(summaries, query)), c.expected);
  }
}

TEST(ReviewListingFromSummaries, RowsCarryTheirReasons) {
  ReviewTradesQuery query;
  query.review_status = "all";
  const auto rows = lw::review::list_review_trades_from_summaries(sample_summaries(), query);
  // Only the open trade is left out, so row 0 is trade 2 and row 4 is trade 6.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].review_reasons, Reasons{"No setup"});
  // The reviewed trade is listed with an empty list of reasons; having none does not remove a row.
  EXPECT_EQ(rows[1].review_reasons, Reasons{});
  EXPECT_EQ(rows[1].review_status, "reviewed");
  EXPECT_EQ(rows[2].review_reasons, Reasons{"Opening-balance review"});
  EXPECT_EQ(rows[3].review_reasons, Reasons{"Large loss <= -1R"});
  EXPECT_EQ(rows[4].review_reasons, Reasons{"Manually flagged"});
}

// Compares field by field, so a failure names the counter that is off. The braces at the calls
// fill the counters in this same order: total, setup, initial stop, large loss, opening balance.
void expect_counts(const ReviewCounts& got, const ReviewCounts& want) {
  EXPECT_EQ(got.total, want.total);
  EXPECT_EQ(got.missing_setup, want.missing_setup);
  EXPECT_EQ(got.missing_initial_stop, want.missing_initial_stop);
  EXPECT_EQ(got.large_loss, want.large_loss);
  EXPECT_EQ(got.opening_balance, want.opening_balance);
}

TEST(ReviewCountsFromSummaries, CountsTradesThatNeedReview) {
  const auto summaries = sample_summaries();
  {
    SCOPED_TRACE("open trades included (the dashboard's call)");
    // Five trades need review; trades 1 and 2 lack a setup, trade 5 is the large loss and trade 4
    // the opening balance. The counters include open trades by default, whereas the listing leaves
    // them out.
    expect_counts(lw::review::review_counts_from_summaries(summaries), {5, 2, 0, 1, 1});
  }
  {
    SCOPED_TRACE("open trades excluded");
    // Without the open trade, both the total and the missing setups fall by one.
    expect_counts(lw::review::review_counts_from_summaries(summaries, /*include_open=*/false), {4, 1, 0, 1, 1});
  }
  {
    SCOPED_TRACE("empty journal");
    expect_counts(lw::review::review_counts_from_summaries({}), {0, 0, 0, 0, 0});
  }
}

TEST(ReviewCountsFromSummaries, OneTradeCountsInEveryMatchingCounterAndReviewedTradesNowhere) {
  // One trade may raise several counters, so they need not add up to the total. The two copies
  // have the same gaps but are reviewed and ignored, and must not count anywhere.
  TradeSummary bad = complete_trade(1);
  bad.setup = std::nullopt;
  bad.initial_risk_dollars = std::nullopt;
  bad.status = "Review";
  bad.r_multiple = -3;  // a large loss even without a usable initial stop
  TradeSummary reviewed_bad = bad;
  reviewed_bad.trade_id = 2;
  reviewed_bad.review_status = "reviewed";
  TradeSummary ignored_bad = bad;
  ignored_bad.trade_id = 3;
  ignored_bad.review_status = "ignored";
  expect_counts(lw::review::review_counts_from_summaries({bad, reviewed_bad, ignored_bad}), {1, 1, 1, 1, 1});
}

// ---------------------------------------------------------------------------------------------
// Listing and saving on a journal

// One closed winning trade of "ABC" with setup, primary mistake, initial stop and notes, and an
// open losing position in "XYZ" without any journal data.
class ReviewJournalTest : public lw::testing::JournalTest {
 protected:
  // The rebuild has to come before the ids are read, because it turns the fills into trades. ABC
  // is bought and sold in full and so closes; XYZ is only bought and stays open.
  void SetUp() override {
    JournalTest::SetUp();
    add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
    add_fill("2024-03-05T11:00:00", "Sell", 100, 50.5);
    add_fill("2024-03-06T10:00:00", "Buy", 10, 20, "XYZ");
    rebuild({"ABC", "XYZ"});
    m_abc = trade_ids("ABC").at(0);
    m_xyz = trade_ids("XYZ").at(0);
    // A stop 1 below the entry at 50 puts 1 per share at risk. The sale at 50.5 gains 0.5 per
    // share, which is the 0.5 R the listing test expects.
    add_stop(m_abc, "initial", 49);
    conn().execute("UPDATE trades SET setup_id = ?, mistake_id = ?, notes = 'patient entry' WHERE trade_id = ?",
                   setup_id("Breakout"), mistake_id("Chased"), m_abc);
  }

  // A column name cannot be a bound parameter, so it is joined into the statement, while the id is
  // bound. An SQL NULL comes back as an empty optional.
  std::optional<std::string> column(const std::string& name, int64_t trade_id) {
    return conn().query_text("SELECT " + name + " FROM trades WHERE trade_id = ?", trade_id);
  }

  // The first value marks the field as carried by the request, the second is its content. The
  // other fields stay unmarked and are left alone by the update.
  static ReviewTradeUpdateIn status(const std::string& value) {
    ReviewTradeUpdateIn in;
    in.review_status = {true, value};
    return in;
  }

  int64_t m_abc = 0;
  int64_t m_xyz = 0;
};

TEST_F(ReviewJournalTest, ListingReadsSummariesOfTheAccountAndTicker) {
  ReviewTradesQuery query;
  // Without this the open XYZ trade would be missing.
  query.include_open = true;
  auto rows = lw::review::list_review_trades(db(), query);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].trade_id, m_xyz);  // newest first
  EXPECT_EQ(rows[0].review_reasons,
            (Reasons{"No setup", "No mistake / behavior tag", "No initial stop", "No review notes"}));
  EXPECT_EQ(rows[1].trade_id, m_abc);
  EXPECT_EQ(rows[1].review_reasons, Reasons{"Manually flagged"});
  EXPECT_DOUBLE_EQ(*rows[1].r_multiple, 0.5);

  // The ticker is found although the journal holds it in upper case.
  query.ticker = "xyz";
  EXPECT_EQ(ids_of(lw::review::list_review_trades(db(), query)), std::vector<int64_t>{m_xyz});

  const int64_t other = add_account("Other");
  // The ticker is cleared first, so the empty result can come only from the account.
  query.ticker = std::nullopt;
  query.account_id = other;
  EXPECT_TRUE(lw::review::list_review_trades(db(), query).empty());
}

TEST_F(ReviewJournalTest, ReviewedTradeLeavesTheDefaultListing) {
  // XYZ also needs review but is open, so the default listing holds ABC alone.
  ASSERT_EQ(ids_of(lw::review::list_review_trades(db(), {})), std::vector<int64_t>{m_abc});
  const ReviewTradeRow row = lw::review::update_trade_review(db(), m_abc, status("reviewed"));
  EXPECT_EQ(row.review_status, "reviewed");
  // The trade was complete, so the fallback flag was its only reason and goes away with the new
  // status.
  EXPECT_TRUE(row.review_reasons.empty());
  EXPECT_TRUE(lw::review::list_review_trades(db(), {}).empty());
}

TEST_F(ReviewJournalTest, ReviewedStampIsLocalTimeAndTheOtherStatusesClearIt) {
  // Fourteen hours ahead of UTC, so a stamp from the database clock could not pass for local time.
  lw::testing::ScopedTimeZone zone("LWT-14");
  // Index 10 is the character between date and time. With a T there, the clock text has the same
  // form as the stored stamp, and comparing the two as text also compares them in time.
  auto local_iso = [] {
    std::string now = lw::local_clock::now_text();
    now[10] = 'T';
    return now;
  };

  // An old stamp that was merely kept would fall below the lower bound taken on the next line.
  conn().execute("UPDATE trades SET reviewed_at = '2020-01-01T00:00:00' WHERE trade_id = ?", m_abc);
  const std::string before = local_iso();
  const ReviewTradeRow row = lw::review::update_trade_review(db(), m_abc, status("reviewed"));
  const std::string after = local_iso();
  ASSERT_TRUE(row.reviewed_at);
  EXPECT_GE(*row.reviewed_at, before);  // stamped again although it was reviewed before
  EXPECT_LE(*row.reviewed_at, after);
  EXPECT_EQ(column("reviewed_at", m_abc), row.reviewed_at);

  for (const char* cleared : {"ignored", "needs_review"}) {
    SCOPED_TRACE(cleared);
    // The stamp is written again in each round. Otherwise the first status would already have
    // cleared it and the second would pass without doing anything.
    conn().execute("UPDATE trades SET reviewed_at = '2020-01-01T00:00:00' WHERE trade_id = ?", m_abc);
    const ReviewTradeRow again = lw::review::update_trade_review(db(), m_abc, status(cleared));
    EXPECT_EQ(again.review_status, cleared);
    EXPECT_EQ(again.reviewed_at, std::nullopt);
    EXPECT_EQ(column("reviewed_at", m_abc), std::nullopt);
  }
}

TEST_F(ReviewJournalTest, OnlyFieldsTheRequestCarriesAreApplied) {
  // Starts from a reviewed trade with fixed stamps, so any field touched without being asked for
  // shows up. The old updated_at makes sure that the save itself moved it.
  conn().execute(
      "UPDATE trades SET review_status = 'reviewed', reviewed_at = '2024-03-06T18:00:00', review_notes = 'keep', "
      "updated_at = '2000-01-01 00:00:00' WHERE trade_id = ?",
      m_abc);
  ReviewTradeUpdateIn in;
  in.lesson_learned = {true, "wait for the open range"};
  // Taken from the database because updated_at uses that clock and that text form. The two
  // readings around the update bound the new value, even when all three fall in the same second.
  const auto before = conn().query_text("SELECT datetime('now')");
  const ReviewTradeRow row = lw::review::update_trade_review(db(), m_abc, in);
  const auto after = conn().query_text("SELECT datetime('now')");
  EXPECT_EQ(row.review_status, "reviewed");
  // A save that carries no status must not stamp the review again.
  EXPECT_EQ(row.reviewed_at, "2024-03-06T18:00:00");
  EXPECT_EQ(row.lesson_learned, "wait for the open range");
  EXPECT_EQ(row.review_notes, "keep");
  EXPECT_EQ(row.notes, "patient entry");
  EXPECT_EQ(row.setup, "Breakout");
  // updated_at comes from the database clock.
  EXPECT_GE(column("updated_at", m_abc), before);
  EXPECT_LE(column("updated_at", m_abc), after);
}

TEST_F(ReviewJournalTest, ExplicitNullsClearAndEveryColumnIsWritten) {
  ReviewTradeUpdateIn in;
  // A field marked as carried but without a value asks for the column to be cleared, which differs
  // from a field that is not carried at all.
  in.notes = {true, std::nullopt};
  in.setup_id = {true, std::nullopt};
  in.mistake_id = {true, std::nullopt};  // ignored: mistakes change elsewhere
  in.review_notes = {true, "late fill"};
  in.what_went_well = {true, "size"};
  in.what_went_wrong = {true, "entry"};
  in.what_to_do_next_time = {true, "limit order"};
  const ReviewTradeRow row = lw::review::update_trade_review(db(), m_abc, in);
  EXPECT_EQ(row.notes, std::nullopt);
  EXPECT_EQ(row.setup_id, std::nullopt);
  EXPECT_EQ(row.mistake, "Chased");
  EXPECT_EQ(row.review_notes, "late fill");
  EXPECT_EQ(row.what_went_well, "size");
  EXPECT_EQ(row.what_went_wrong, "entry");
  EXPECT_EQ(row.what_to_do_next_time, "limit order");
  EXPECT_EQ(row.review_status, "needs_review");
  // The notes are gone, but the new review notes stand in for them, so the setup is the only gap.
  EXPECT_EQ(row.review_reasons, Reasons{"No setup"});

  ReviewTradeUpdateIn set_setup;
  // Sent as a second update, which shows that a cleared setup can be set again by its id.
  set_setup.setup_id = {true, setup_id("Pullback")};
  EXPECT_EQ(lw::review::update_trade_review(db(), m_abc, set_setup).setup, "Pullback");
}

TEST_F(ReviewJournalTest, FailuresSaveNothing) {
  // An id well past the two trades of this journal, so the lookup itself must fail.
  EXPECT_EQ(lw::testing::request_error_of([&] { lw::review::update_trade_review(db(), m_xyz + 100, status("reviewed")); }),
            "Trade not found");

  ReviewTradeUpdateIn in = status("reviewed");
  // The status and the lesson would be valid on their own. The unknown setup has to make the whole
  // update fail, so the checks below expect every column as it was.
  in.setup_id = {true, 9999};
  in.lesson_learned = {true, "never stored"};
  EXPECT_THROW(lw::review::update_trade_review(db(), m_abc, in), lw::RequestError);
  EXPECT_EQ(column("review_status", m_abc), "needs_review");
  EXPECT_EQ(column("lesson_learned", m_abc), std::nullopt);
  EXPECT_EQ(column("reviewed_at", m_abc), std::nullopt);
}

}  // namespace
