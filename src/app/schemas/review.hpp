#pragma once
// Request and response records of the trade review queue: the listing query, the review save
// body, the review row (a trade summary with its review columns and reasons) and the inbox
// counters the dashboard shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/given.hpp"
#include "app/schemas/trades.hpp"

namespace lw::schemas {

// ---- requests ----

inline const std::vector<std::string> kReviewStatuses{"needs_review", "reviewed", "ignored"};

// Filters of the review listing. A null or empty text is no filter; `review_status` "all" and an
// `issue` that is not one of the issue keys filter nothing either. Dates are YYYY-MM-DD texts
// compared with the trade's close date (its open date while it has no close). Paging: `offset`
// rows of the filtered listing are skipped, then at most `limit` rows answered; absent means all.
struct ReviewTradesQuery {
  std::optional<int64_t> account_id;
  std::optional<std::string> ticker;
  std::optional<std::string> review_status = "needs_review";
  std::optional<std::string> issue;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  bool include_open = false;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
};

// A review save. Only the fields the request carries are applied; an explicit null clears the
// column. `mistake_id` is read and ignored: a trade's mistakes change through the trade routes.
struct ReviewTradeUpdateIn {
  http::Given<std::string> review_status;
  http::Given<int64_t> setup_id;
  http::Given<int64_t> mistake_id;
  http::Given<std::string> notes;
  http::Given<std::string> review_notes;
  http::Given<std::string> lesson_learned;
  http::Given<std::string> what_went_well;
  http::Given<std::string> what_went_wrong;
  http::Given<std::string> what_to_do_next_time;
};

// ---- responses ----

// A trade summary followed by its review columns and the reasons the journal flags it.
struct ReviewTradeRow : TradeSummary {
  std::vector<std::string> review_reasons;
};
LW_JSON_RECORD_EXTENDS(ReviewTradeRow, TradeSummary, review_status, review_notes, lesson_learned, what_went_well,
                       what_went_wrong, what_to_do_next_time, reviewed_at, review_reasons)

// The review inbox: trades that need review, and how many of them show each problem.
struct ReviewCounts {
  int64_t total = 0;
  int64_t missing_setup = 0;
  int64_t missing_initial_stop = 0;
  int64_t large_loss = 0;
  int64_t opening_balance = 0;
};
LW_JSON_RECORD(ReviewCounts, total, missing_setup, missing_initial_stop, large_loss, opening_balance)

}  // namespace lw::schemas
