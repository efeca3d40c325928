#pragma once
// The trade review queue: the reasons the journal flags a trade for review (no setup, no behaviour
// tag, no initial stop, no notes, an opening-balance problem, a large loss), the filtered listing
// of trades to review, the review-inbox counters, and saving a review.
//
// The reasons, the listing over given summaries and the counters are pure functions over trade
// summaries, so a caller that already holds the summaries (the dashboard) reads nothing twice. The
// Database forms open their own connection; a save runs in one IMMEDIATE transaction.
//
// `reviewed_at` is the machine's local wall-clock time to the second ("YYYY-MM-DDTHH:MM:SS"), set
// here rather than by the database, whose clock is UTC.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/review.hpp"
#include "app/schemas/trades.hpp"

namespace lw::review {

using schemas::ReviewCounts;
using schemas::ReviewTradeRow;
using schemas::ReviewTradesQuery;
using schemas::ReviewTradeUpdateIn;
using schemas::TradeSummary;

// The reasons that flag the trade, in checking order: "No setup", "No mistake / behavior tag",
// "No initial stop", "No review notes", "Opening-balance review", "Large loss <= -1R",
// "Losing trade without R" (only without the previous one), and "Manually flagged" when none of
// those applies and the trade still needs review. A reviewed trade without problems has none.
std::vector<std::string> review_reasons(const TradeSummary& trade);

// The given summaries that pass the query's status, issue, date and open-trade filters, in their
// order, each with its review reasons. The query's account and ticker are not applied here.
std::vector<ReviewTradeRow> list_review_trades_from_summaries(const std::vector<TradeSummary>& rows,
                                                              const ReviewTradesQuery& query);

// The summaries of the query's account and ticker (newest first), filtered as above, then the
// query's page of them.
std::vector<ReviewTradeRow> list_review_trades(const db::Database& db, const ReviewTradesQuery& query);

// The same rows handed over one at a time, in listing order, without holding the list. Only the
// summaries of trades that can pass the status, date and open-trade filters are made.
void for_each_review_trade(const db::Database& db, const ReviewTradesQuery& query,
                           const std::function<void(ReviewTradeRow&&)>& on_row);

// The review-inbox counters over the given summaries: every trade that needs review counts in
// `total` and in each counter whose problem it shows. Open trades are skipped only when
// `include_open` is false.
ReviewCounts review_counts_from_summaries(const std::vector<TradeSummary>& rows, bool include_open = true);
// The same counters fed one summary at a time (as the summaries stream).
void count_for_review(ReviewCounts& counts, const TradeSummary& trade, bool include_open = true);

// Applies the fields the payload carries to the trade's review and notes columns, stamps
// `reviewed_at` when the status becomes "reviewed" (clears it for "needs_review" and "ignored"),
// sets `updated_at`, commits, and answers the trade's review row.
// Throws RequestError "Trade not found" when no trade has the id and "Setup not found." when the
// payload names a setup id that no setup has; nothing is saved then.
ReviewTradeRow update_trade_review(const db::Database& db, int64_t trade_id, const ReviewTradeUpdateIn& payload);

}  // namespace lw::review
