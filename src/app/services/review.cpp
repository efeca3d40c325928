/*
 * Turns a trade summary into a list of textual review reasons, then filters, counts and pages
 * trades by searching those reasons as one lower-cased string. review_reasons is the single source
 * of the problems: the listings, the counters and the row returned after a save use its output, so
 * its wording and the search texts must change together. The listing over a database narrows the
 * query first and repeats the same filter on each summary that arrives. Saving writes the given
 * columns in one transaction, then reads the trade back and derives its reasons afresh.
 */
#include "app/services/review.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/trades.hpp"
#include "app/services/utils.hpp"

namespace lw::review {

namespace {

constexpr const char* kTradeNotFound = "Trade not found";
// Matched case-sensitively inside the trade's notes, so a note flags the trade only while it keeps
// this exact spelling.
constexpr std::string_view kOpeningBalanceMarker = "Opening-balance review";

// Issue filter keys and the text each looks for in a trade's joined, lower-cased reasons.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kIssueSearch{{
    {"missing_setup", "no setup"},
    {"missing_mistake", "no mistake"},
    {"missing_initial_stop", "no initial stop"},
    {"missing_notes", "no review notes"},
    {"large_loss", "large loss"},
    {"opening_balance", "opening-balance review"},
}};

constexpr std::string_view kTradeExists = "SELECT 1 FROM trades WHERE trade_id = ?";

// Each column is written only when its flag is set, so one fixed statement serves every save.
constexpr std::string_view kUpdateReview = R"sql(
  UPDATE trades SET
    notes = CASE WHEN ?1 THEN ?2 ELSE notes END,
    setup_id = CASE WHEN ?3 THEN ?4 ELSE setup_id END,
    review_notes = CASE WHEN ?5 THEN ?6 ELSE review_notes END,
    review_status = CASE WHEN ?7 THEN ?8 ELSE review_status END,
    lesson_learned = CASE WHEN ?9 THEN ?10 ELSE lesson_learned END,
    what_went_well = CASE WHEN ?11 THEN ?12 ELSE what_went_well END,
    what_went_wrong = CASE WHEN ?13 THEN ?14 ELSE what_went_wrong END,
    what_to_do_next_time = CASE WHEN ?15 THEN ?16 ELSE what_to_do_next_time END,
    reviewed_at = CASE WHEN ?17 THEN ?18 ELSE reviewed_at END,
    updated_at = CURRENT_TIMESTAMP
  WHERE trade_id = ?19)sql";

// Whitespace counts as content here; use is_blank_trimmed for free text, where a note of spaces
// should count as no note.
bool is_blank(const std::optional<std::string>& text) { return !text || text->empty(); }

bool is_blank_trimmed(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

// The reasons (our own English texts) joined by " | " and lower-cased: the text the issue filters and counters search.
std::string reason_text(const std::vector<std::string>& reasons) {
  std::string joined;
  for (const auto& reason : reasons) {
    if (!joined.empty()) joined += " | ";
    joined += reason;
  }
  // The search texts are lower case and contains() compares exact characters, so without this step
  // "No setup" would never match "no setup".
  return ascii_lower(joined);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The text an issue key searches for, or nullopt when the value is no issue key.
std::optional<std::string_view> issue_search_text(std::string_view issue) {
  for (const auto& [key, text] : kIssueSearch) {
    if (key == issue) return text;
  }
  // Callers treat nullopt as "no issue filter", so an unknown key lets trades through instead of
  // hiding them all.
  return std::nullopt;
}

// The date a trade is filed under: its close date, or its open date while it has none.
std::string compare_date(const TradeSummary& trade) {
  // An empty close date is treated like a missing one; otherwise such a trade would get an empty
  // date and slip past the date limits.
  const std::string& source = !is_blank(trade.close_datetime) ? *trade.close_datetime : trade.open_datetime;
  return source.substr(0, 10);
}

// Each blank filter value switches its test off, and a review status of "all" does the same.
// `reasons_text` must come from reason_text, because the issue test relies on its lower case.
bool passes_filters(const TradeSummary& trade, const std::string& reasons_text, const ReviewTradesQuery& query) {
  if (trade.status == "Open" && !query.include_open) return false;
  if (!is_blank(query.review_status) && *query.review_status != "all" &&
      *query.review_status != trade.review_status) {
    return false;
  }
  const std::string date = compare_date(trade);
  if (!date.empty()) {
    // Both limits are inclusive and compared as text, which orders dates correctly only in the
    // year-month-day form with leading zeros. A trade without any date skips both tests and stays
    // in the list.
    if (!is_blank(query.date_from) && date < *query.date_from) return false;
    if (!is_blank(query.date_to) && date > *query.date_to) return false;
  }
  if (!is_blank(query.issue)) {
    if (const auto search = issue_search_text(*query.issue); search && !contains(reasons_text, *search)) return false;
  }
  return true;
}

// Takes both arguments by value, so a caller can copy a summary it must keep or move one it is
// done with.
ReviewTradeRow make_row(TradeSummary trade, std::vector<std::string> reasons) {
  ReviewTradeRow row;
  static_cast<TradeSummary&>(row) = std::move(trade);
  row.review_reasons = std::move(reasons);
  return row;
}

}  // namespace

std::vector<std::string> review_reasons(const TradeSummary& trade) {
  std::vector<std::string> reasons;
  if (is_blank(trade.setup)) reasons.emplace_back("No setup");
  if (is_blank(trade.mistake)) reasons.emplace_back("No mistake / behavior tag");
  // The stop itself is not looked at: a trade without an initial risk amount is the one reported
  // as having no stop.
  if (!trade.initial_risk_dollars) reasons.emplace_back("No initial stop");
  // Either text is enough; the reason appears only if both the trade notes and the review notes
  // are missing or hold nothing but whitespace.
  if (is_blank_trimmed(trade.notes) && is_blank_trimmed(trade.review_notes)) reasons.emplace_back("No review notes");
  if (trade.status == "Review" || (trade.notes && contains(*trade.notes, kOpeningBalanceMarker))) {
    reasons.emplace_back("Opening-balance review");
  }
  // The limit itself counts: -1.0 is a large loss and -0.99 is not. A loss at -0.4 gets neither
  // reason below, since it has an R and is small; a loss with no R falls to the second branch.
  const bool large_loss = trade.r_multiple && *trade.r_multiple <= -1.0;
  if (large_loss) {
    reasons.emplace_back("Large loss <= -1R");
  } else if (trade.realized_pl < 0 && !trade.r_multiple) {
    reasons.emplace_back("Losing trade without R");
  }
  // Must stay last, because it depends on the list still being empty after all other checks.
  if (reasons.empty() && trade.review_status == "needs_review") reasons.emplace_back("Manually flagged");
  return reasons;
}

// Applies no limit or offset either; a caller that wants a page has to cut it from the result.
std::vector<ReviewTradeRow> list_review_trades_from_summaries(const std::vector<TradeSummary>& rows,
                                                              const ReviewTradesQuery& query) {
  std::vector<ReviewTradeRow> kept;
  for (const auto& trade : rows) {
    std::vector<std::string> reasons = review_reasons(trade);
    if (passes_filters(trade, reason_text(reasons), query)) kept.push_back(make_row(trade, std::move(reasons)));
  }
  return kept;
}

void for_each_review_trade(const db::Database& db, const ReviewTradesQuery& query,
                           const std::function<void(ReviewTradeRow&&)>& on_row) {
  // Every filter but the issue one is a column test, so the listing reads only the trades that can
  // pass; the filters are still applied below, where they are defined.
  trades::TradeFilters filters{query.account_id, query.ticker, std::nullopt};
  filters.exclude_open = !query.include_open;
  if (!is_blank(query.review_status) && *query.review_status != "all") filters.review_status = query.review_status;
  if (!is_blank(query.date_from)) filters.filed_prefix_from = query.date_from;
  if (!is_blank(query.date_to)) filters.filed_prefix_to = query.date_to;
  // The issue filter looks at the reasons, which only the summary gives: then the page is counted
  // here, among the rows that pass.
  const bool issue_applied = !is_blank(query.issue) && issue_search_text(*query.issue).has_value();
  // Skipping counts passing rows only. With an offset of 20 and a limit of 10, the first 20
  // matches are dropped, the next 10 are handed over and the rest are ignored. No limit leaves
  // `room` empty, which means no cap.
  int64_t to_skip = 0;
  std::optional<int64_t> room;
  if (issue_applied) {
    to_skip = query.offset.value_or(0);
    room = query.limit;
  } else {
    filters.limit = query.limit;
    filters.offset = query.offset;
  }
  trades::for_each_trade_summary(db, filters, [&](TradeSummary&& trade) {
    // Returning here ends only this callback, not the stream: later summaries still arrive and are
    // dropped before their reasons are built.
    if (room && *room <= 0) return;
    std::vector<std::string> reasons = review_reasons(trade);
    if (!passes_filters(trade, reason_text(reasons), query)) return;
    if (to_skip > 0) {
      --to_skip;
      return;
    }
    if (room) --*room;
    // The summary is moved away here, so everything that reads it has to come earlier.
    on_row(make_row(std::move(trade), std::move(reasons)));
  });
}

std::vector<ReviewTradeRow> list_review_trades(const db::Database& db, const ReviewTradesQuery& query) {
  std::vector<ReviewTradeRow> rows;
  for_each_review_trade(db, query, [&](ReviewTradeRow&& row) { rows.push_back(std::move(row)); });
  return rows;
}

// The counters overlap: a trade with no setup and a large loss adds one to `total` and one to each
// of the two. A missing mistake tag or missing notes show up in `total` alone.
void count_for_review(ReviewCounts& counts, const TradeSummary& trade, bool include_open) {
  if (!include_open && trade.status == "Open") return;
  if (trade.review_status != "needs_review") return;
  const std::string text = reason_text(review_reasons(trade));
  ++counts.total;
  if (contains(text, "no setup")) ++counts.missing_setup;
  if (contains(text, "no initial stop")) ++counts.missing_initial_stop;
  if (contains(text, "large loss")) ++counts.large_loss;
  if (contains(text, "opening-balance review")) ++counts.opening_balance;
}

ReviewCounts review_counts_from_summaries(const std::vector<TradeSummary>& rows, bool include_open) {
  ReviewCounts counts;
  for (const auto& trade : rows) count_for_review(counts, trade, include_open);
  return counts;
}

ReviewTradeRow update_trade_review(const db::Database& db, int64_t trade_id, const ReviewTradeUpdateIn& payload) {
  // A status of "reviewed" stamps the review (again, when it was reviewed before); the other two
  // statuses clear the stamp; no status (or a null one) leaves it alone.
  bool stamp_given = false;
  std::optional<std::string> stamp;
  if (payload.review_status.given && payload.review_status.value) {
    stamp_given = true;
    // For any other status `stamp` stays empty while `stamp_given` is true, which makes the update
    // write null and so clear the old time.
    if (*payload.review_status.value == "reviewed") {
      stamp = local_clock::now_text();
      // The clock text separates date and time with a space; the stored form uses "T".
      std::replace(stamp->begin(), stamp->end(), ' ', 'T');
    }
  }

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  if (!conn.query_int(kTradeExists, trade_id)) throw RequestError(kTradeNotFound);
  // A given but null setup id skips the check and removes the setup from the trade.
  if (payload.setup_id.given && payload.setup_id.value) known_ids::require_setup(conn, *payload.setup_id.value);
  // The arguments are flag and value pairs in the order of ?1 to ?18, with the trade id as ?19. A
  // column added to the statement needs its pair at the same position here.
  conn.execute(kUpdateReview, payload.notes.given, payload.notes.value, payload.setup_id.given,
               payload.setup_id.value, payload.review_notes.given, payload.review_notes.value,
               payload.review_status.given, payload.review_status.value, payload.lesson_learned.given,
               payload.lesson_learned.value, payload.what_went_well.given, payload.what_went_well.value,
               payload.what_went_wrong.given, payload.what_went_wrong.value, payload.what_to_do_next_time.given,
               payload.what_to_do_next_time.value, stamp_given, stamp, trade_id);
  tx.commit();

  // Read after the commit on the same connection, so the row and its reasons reflect the stored
  // values: a trade just given a setup no longer lists "No setup".
  const auto summary = trades::get_trade_summary(conn, trade_id);
  if (!summary) throw RequestError(kTradeNotFound);
  return make_row(*summary, review_reasons(*summary));
}

}  // namespace lw::review
