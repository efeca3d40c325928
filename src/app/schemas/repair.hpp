/*
 * Carries the requests and answers of the repair routes: scans for duplicate hand-typed fills,
 * matches against broker fills, review queues, rebuilds, short-cover conversion and time-zone
 * changes. The structs hold data with defaults and have no logic of their own, so checks and
 * calculations belong to the code that fills and reads them. Control passes through ids: a listing
 * hands out review or raw execution ids, a request sends the chosen ones back, and the answer
 * reports the outcome, often with the number of trades rebuilt. Answer structs are each registered
 * with LW_JSON_RECORD, while the request structs are not. PotentialMatch also embeds a record from
 * the trade schemas.
 */
#pragma once
// Request and response records of the repair routes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/schemas/trades.hpp"

namespace lw::schemas {

// Query of POST /api/repair/manual-duplicates/scan.
struct ManualDuplicateScanQuery {
  // A plain number, unlike the optional account filters of the other queries here. It holds 0
  // until it is assigned, so the record alone cannot tell a missing account from an id of 0.
  int64_t account_id = 0;
};

// The two outcomes are counted apart, so a caller need not read them out of the message. Both
// start at 0, which is also the right answer for a scan that changes nothing.
struct ManualDuplicateScanResult {
  int64_t account_id = 0;
  int64_t superseded = 0;
  int64_t flagged = 0;
  std::string message;
};
// The field list is kept by hand next to the struct. A member added above but not named here is
// never passed to the macro, so both places have to change together; the same holds for the other
// records below.
LW_JSON_RECORD(ManualDuplicateScanResult, account_id, superseded, flagged, message)

}  // namespace lw::schemas

// ---------------------------------------------------------------------------------------------
// Potential matches, unmatch and manual-duplicate decisions.

namespace lw::schemas {

// Query of GET /api/repair/potential-matches.
struct PotentialMatchesQuery {
  // Empty when the query names no account, which stays distinct from an account id of 0.
  std::optional<int64_t> account_id;
};

// Body of POST /api/repair/potential-matches/{review_id}/match (may be absent).
struct MatchPotentialIn {
  // Optional because the body itself may be absent: the handler must cope with no chosen broker
  // fill and test for a value before reading the id.
  std::optional<int64_t> broker_raw_execution_id;
};

// Body of the manual-duplicate and possible-duplicate resolutions.
struct ResolveActionIn {
  // Free text, so the type accepts any spelling, including an empty one. The accepted actions have
  // to be checked where the value is used.
  std::string action;
};

// Body of POST /api/repair/import-review/{review_id}/resolve.
struct ResolveStatusIn {
  // Names the status to set rather than an action to carry out, which is why this body is kept
  // separate from ResolveActionIn although both hold a single string.
  std::string status;
};

// PotentialMatchCandidate (the broker fill offered) is the trade list's record.
struct PotentialMatch {
  int64_t review_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  std::string ticker;
  std::string trade_day;
  std::string side;
  double shares = 0;
  double price = 0;
  // The hand-typed half of the pair; the broker half is in `candidate`. Both halves are raw
  // executions, so take care not to swap their ids when building a match.
  int64_t manual_raw_execution_id = 0;
  std::string manual_execution_datetime;
  // May be empty, so a listed fill need not point to a trade. Test for a value before linking to
  // one.
  std::optional<int64_t> trade_id;
  std::optional<std::string> message;
  std::optional<double> price_delta_pct;
  // Held by value, so the include of the trade schemas must stay: the complete type is needed
  // here. There is exactly one candidate per record, and it exists even before anything is filled
  // in.
  PotentialMatchCandidate candidate;
};
LW_JSON_RECORD(PotentialMatch, review_id, account_id, account_name, account_display_name, ticker, trade_day, side,
               shares, price, manual_raw_execution_id, manual_execution_datetime, trade_id, message, price_delta_pct,
               candidate)

// Answer of match and unmatch; fields the operation has nothing to say about are null.
struct MatchResult {
  // Match and unmatch share this record, and an operation sets just the fields it knows. Readers
  // must treat each id as possibly null and not assume that a successful answer names a review.
  std::optional<int64_t> review_id;
  std::optional<std::string> status;
  std::optional<int64_t> manual_raw_execution_id;
  std::optional<int64_t> broker_raw_execution_id;
  std::optional<int64_t> account_id;
  std::optional<std::string> ticker;
  // Not optional, unlike the ids above: an operation that rebuilds nothing reports 0, never null.
  int64_t rebuilt_trades = 0;
  std::string message;
};
LW_JSON_RECORD(MatchResult, review_id, status, manual_raw_execution_id, broker_raw_execution_id, account_id, ticker,
               rebuilt_trades, message)

// Answer of the manual-duplicate and possible-duplicate resolutions.
struct ReviewResolution {
  int64_t review_id = 0;
  std::string action;
  std::string status;
  int64_t rebuilt_trades = 0;
  std::string message;
};
LW_JSON_RECORD(ReviewResolution, review_id, action, status, rebuilt_trades, message)

// ---------------------------------------------------------------------------------------------
// Review queues.

struct ImportReviewResolution {
  // Has no rebuild count, in contrast to ReviewResolution: this answer reports the item's status
  // and nothing about trades.
  int64_t review_id = 0;
  std::string status;
  std::string message;
};
LW_JSON_RECORD(ImportReviewResolution, review_id, status, message)

struct OpeningBalanceReview {
  int64_t trade_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  std::string ticker;
  std::string direction;
  std::string open_datetime;
  std::string status;
  std::optional<std::string> notes;
  double open_shares = 0;
  // Null is possible here while `open_datetime` is always a string, so code that shows or sorts by
  // the first execution needs a case for its absence.
  std::optional<std::string> first_execution_datetime;
  std::optional<std::string> raw_sides;
};
LW_JSON_RECORD(OpeningBalanceReview, trade_id, account_id, account_name, account_display_name, ticker, direction,
               open_datetime, status, notes, open_shares, first_execution_datetime, raw_sides)

struct UnassignedRawExecution {
  int64_t raw_execution_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  std::string ticker;
  std::string execution_datetime;
  std::string trade_day;
  std::string side;
  double shares = 0;
  double price = 0;
  double fees = 0;
  std::string source;
  std::optional<std::string> source_type;
  std::optional<std::string> source_file;
  std::optional<std::string> notes;
};
LW_JSON_RECORD(UnassignedRawExecution, raw_execution_id, account_id, account_name, account_display_name, ticker,
               execution_datetime, trade_day, side, shares, price, fees, source, source_type, source_file, notes)

struct UnmatchedFidelityAtp {
  int64_t review_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  std::string review_type;
  std::string status;
  // The order's details are nullable one by one, so a partly readable row can still be listed. A
  // row with 100 shares and no price keeps the price null, which must not be read as a price of 0.
  std::optional<std::string> ticker;
  std::optional<std::string> trade_day;
  std::optional<std::string> execution_datetime;
  std::optional<std::string> side;
  std::optional<double> shares;
  std::optional<double> price;
  std::optional<double> estimated_amount;
  std::optional<std::string> source_file;
  std::optional<int64_t> source_row_number;
  std::optional<std::string> broker_order_id;
  std::optional<std::string> message;
  std::string created_at;
  std::optional<std::string> resolved_at;
};
LW_JSON_RECORD(UnmatchedFidelityAtp, review_id, account_id, account_name, account_display_name, review_type, status,
               ticker, trade_day, execution_datetime, side, shares, price, estimated_amount, source_file,
               source_row_number, broker_order_id, message, created_at, resolved_at)

struct PossibleDuplicateReview {
  int64_t review_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  std::optional<std::string> ticker;
  std::optional<std::string> trade_day;
  std::optional<std::string> side;
  std::optional<double> shares;
  std::optional<double> price;
  std::optional<double> incoming_amount;
  std::optional<std::string> incoming_datetime;
  std::optional<std::string> incoming_source_file;
  std::optional<int64_t> source_row_number;
  // This id and every `existing_` field below are optional, so the held fill can still be shown
  // when details of the stored one are lacking. Comparisons of shares, price or amount need both
  // sides present first.
  std::optional<int64_t> existing_raw_execution_id;
  std::optional<std::string> message;
  std::string created_at;
  std::optional<std::string> incoming_precision;
  std::optional<std::string> existing_datetime;
  std::optional<double> existing_shares;
  std::optional<double> existing_price;
  std::optional<double> existing_amount;
  std::optional<std::string> existing_precision;
  std::optional<std::string> existing_source_file;
  std::optional<std::string> existing_source;
  std::optional<std::string> existing_enriched_at;
  // A plain number that starts at 0, so a flat position and a value that was never filled in look
  // the same here.
  double position_shares = 0;
};
LW_JSON_RECORD(PossibleDuplicateReview, review_id, account_id, account_name, account_display_name, ticker, trade_day,
               side, shares, price, incoming_amount, incoming_datetime, incoming_source_file, source_row_number,
               existing_raw_execution_id, message, created_at, incoming_precision, existing_datetime, existing_shares,
               existing_price, existing_amount, existing_precision, existing_source_file, existing_source,
               existing_enriched_at, position_shares)

// ---------------------------------------------------------------------------------------------
// Rebuilds, opening balances and short-cover conversion.

struct AccountRebuildResult {
  int64_t account_id = 0;
  std::vector<std::string> tickers;
  int64_t rebuilt_ticker_count = 0;
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  // Reported beside the rebuild counts because removed stop rows would not show in them.
  int64_t deleted_stop_rows = 0;
  std::string message;
};
LW_JSON_RECORD(AccountRebuildResult, account_id, tickers, rebuilt_ticker_count, rebuilt_trades, rebuilt_assignments,
               deleted_stop_rows, message)

struct TruePositionResult {
  int64_t trade_id = 0;
  std::string message;
};
LW_JSON_RECORD(TruePositionResult, trade_id, message)

struct ShortCoverCandidate {
  int64_t raw_execution_id = 0;
  std::string execution_datetime;
  double shares = 0;
  double price = 0;
  std::string source;
  // The three `current_` fields are optional, so a candidate that belongs to no trade can still be
  // offered as a cover.
  std::optional<int64_t> current_trade_id;
  std::optional<std::string> current_trade_direction;
  std::optional<std::string> current_trade_status;
  // Marks the suggestion on the candidate itself, for display in the list; ShortCoverPreview also
  // carries suggestions as a bare id list.
  bool suggested = false;
};
LW_JSON_RECORD(ShortCoverCandidate, raw_execution_id, execution_datetime, shares, price, source, current_trade_id,
               current_trade_direction, current_trade_status, suggested)

struct ShortCoverPreview {
  int64_t trade_id = 0;
  int64_t account_id = 0;
  std::string ticker;
  double short_shares = 0;
  double short_avg_price = 0;
  std::string short_datetime;
  std::vector<ShortCoverCandidate> candidates;
  // Has the same element type as the id list of ConvertShortCoverIn, so a suggestion can be sent
  // back unchanged or edited first.
  std::vector<int64_t> suggested_cover_ids;
  bool fully_covered = false;
  std::string message;
};
LW_JSON_RECORD(ShortCoverPreview, trade_id, account_id, ticker, short_shares, short_avg_price, short_datetime,
               candidates, suggested_cover_ids, fully_covered, message)

// Body of POST /api/repair/opening-balance/{trade_id}/convert-short-cover.
struct ConvertShortCoverIn {
  // These are raw execution ids, as in ShortCoverCandidate, not trade ids. Both are int64_t, so
  // the compiler will not catch a mix-up. The type also allows an empty list and repeated ids,
  // which the receiving code has to consider.
  std::vector<int64_t> cover_raw_execution_ids;
};

// The converted sells and covers are listed separately, so the answer shows which fills changed on
// each side. `trade_id` and `resulting_trade_id` are separate fields because a rebuild may leave
// the position under another id, or the latter may be null.
struct ShortCoverConversion {
  int64_t trade_id = 0;
  int64_t account_id = 0;
  std::string ticker;
  std::vector<int64_t> converted_sell_execution_ids;
  std::vector<int64_t> converted_cover_execution_ids;
  double covered_shares = 0;
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  std::optional<int64_t> resulting_trade_id;
  std::optional<std::string> resulting_status;
  std::optional<double> resulting_realized_pl;
  std::string message;
};
LW_JSON_RECORD(ShortCoverConversion, trade_id, account_id, ticker, converted_sell_execution_ids,
               converted_cover_execution_ids, covered_shares, rebuilt_trades, rebuilt_assignments, resulting_trade_id,
               resulting_status, resulting_realized_pl, message)

// ---------------------------------------------------------------------------------------------
// Execution-time normalisation.

// Body of POST /api/repair/normalize-execution-timezones.
struct NormalizeTimesIn {
  // The three filters are independent optionals: an empty one was not given, which differs from an
  // empty string in `source` or `source_type`.
  std::optional<int64_t> account_id;
  std::optional<std::string> source;
  std::optional<std::string> source_type;
  // Has no preset zone, unlike the target below, and stays an empty string unless the request
  // supplies one. A wrong source zone would shift the times by the wrong amount.
  std::string assumed_timezone;
  std::string target_timezone = "America/New_York";
  // On unless the request turns it off. Trades are derived from the fills, so with false they may
  // still reflect the earlier times.
  bool rebuild = true;
};

// Repeats both zones, so the answer records which conversion was asked for even when the target
// came from the default.
struct NormalizeTimesResult {
  int64_t updated_raw_executions = 0;
  std::vector<int64_t> affected_accounts;
  std::vector<std::string> affected_tickers;
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  std::string assumed_timezone;
  std::string target_timezone;
  std::string message;
};
LW_JSON_RECORD(NormalizeTimesResult, updated_raw_executions, affected_accounts, affected_tickers, rebuilt_trades,
               rebuilt_assignments, assumed_timezone, target_timezone, message)

}  // namespace lw::schemas

// ---------------------------------------------------------------------------------------------
// Review cards that merge the items of one fill, attention counts and the repair summary.

namespace lw::schemas {

// An open flag on a hand-typed fill, with the source of the fill it names (null once it is gone).
struct ManualPossibleDuplicate {
  int64_t review_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> ticker;
  std::optional<std::string> trade_day;
  std::optional<std::string> execution_datetime;
  std::optional<std::string> side;
  std::optional<double> shares;
  std::optional<double> price;
  std::optional<double> estimated_amount;
  std::optional<std::string> source_file;
  std::optional<std::string> message;
  std::optional<int64_t> existing_raw_execution_id;
  // Passed along as one text and not split into fields, so whoever needs its contents has to parse
  // it and handle null.
  std::optional<std::string> candidate_payload;
  std::string created_at;
  std::optional<std::string> existing_source;
};
LW_JSON_RECORD(ManualPossibleDuplicate, review_id, account_id, account_name, ticker, trade_day, execution_datetime,
               side, shares, price, estimated_amount, source_file, message, existing_raw_execution_id,
               candidate_payload, created_at, existing_source)

// One fill seen by several queues: a held broker fill (always there) with the flag on the
// hand-typed fill it may duplicate and/or the order row that carries its time.
struct UnifiedReviewCard {
  std::string card_key;
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> trade_day;
  std::optional<std::string> ticker;
  std::optional<std::string> side;
  std::optional<double> shares;
  std::optional<double> price;
  // These three ids name the queue items merged into the card. UnifiedReviewResolveIn uses the
  // same names, so a client can copy them straight into its request; an id left null means the
  // card has no such item.
  std::optional<int64_t> possible_duplicate_review_id;
  std::optional<int64_t> manual_duplicate_review_id;
  std::optional<int64_t> atp_review_id;
  std::optional<double> broker_amount;
  std::optional<double> manual_amount;
  std::optional<double> cash_delta;
  std::optional<std::string> existing_source;
  std::optional<double> existing_shares;
  std::optional<double> existing_price;
  std::optional<std::string> existing_datetime;
  std::optional<std::string> existing_precision;
  std::optional<std::string> incoming_datetime;
  std::optional<std::string> incoming_precision;
  std::optional<std::string> atp_execution_datetime;
  double position_shares = 0;
  // The card carries its own choices, so a client need not work out which actions suit the mix of
  // items. The recommendation is separate and may be null even when actions are listed.
  std::vector<std::string> available_actions;
  std::optional<std::string> recommended_action;
};
LW_JSON_RECORD(UnifiedReviewCard, card_key, account_id, account_name, trade_day, ticker, side, shares, price,
               possible_duplicate_review_id, manual_duplicate_review_id, atp_review_id, broker_amount, manual_amount,
               cash_delta, existing_source, existing_shares, existing_price, existing_datetime, existing_precision,
               incoming_datetime, incoming_precision, atp_execution_datetime, position_shares, available_actions,
               recommended_action)

struct DataRepairCounts {
  int64_t opening_balance_reviews = 0;
  int64_t unassigned_raw_executions = 0;
  int64_t unmatched_fidelity_atp_rows = 0;
  int64_t possible_duplicate_rows = 0;
  int64_t manual_duplicate_rows = 0;
};
LW_JSON_RECORD(DataRepairCounts, opening_balance_reviews, unassigned_raw_executions, unmatched_fidelity_atp_rows,
               possible_duplicate_rows, manual_duplicate_rows)

struct DataRepairSummary {
  std::vector<OpeningBalanceReview> opening_balance_reviews;
  std::vector<UnassignedRawExecution> unassigned_raw_executions;
  std::vector<UnmatchedFidelityAtp> unmatched_fidelity_atp_rows;
  std::vector<PossibleDuplicateReview> possible_duplicate_rows;
  std::vector<ManualPossibleDuplicate> manual_duplicate_rows;
  std::vector<UnifiedReviewCard> unified_review_cards;
  // Gives one number for each of the first five lists, under the same names. The unified cards
  // have no count, since they regroup items from those queues: a fill seen by two queues can be
  // one card, and adding cards to the counts would count it twice.
  DataRepairCounts counts;
};
LW_JSON_RECORD(DataRepairSummary, opening_balance_reviews, unassigned_raw_executions, unmatched_fidelity_atp_rows,
               possible_duplicate_rows, manual_duplicate_rows, unified_review_cards, counts)

// Query of GET /api/repair/summary and GET /api/repair/attention.
struct RepairAccountQuery {
  std::optional<int64_t> account_id;
};

// Body of POST /api/repair/unified-review/resolve, and one item of the bulk route.
struct UnifiedReviewResolveIn {
  std::string action;
  // At least one id should be expected, but the type permits all three to be null, so the receiver
  // has to handle a request that names no item.
  std::optional<int64_t> possible_duplicate_review_id;
  std::optional<int64_t> manual_duplicate_review_id;
  std::optional<int64_t> atp_review_id;
};

// Body of POST /api/repair/unified-review/resolve-bulk.
struct UnifiedReviewBulkIn {
  std::vector<UnifiedReviewResolveIn> items;
};

struct UnifiedReviewResolution {
  std::string action;
  // A list because one card can cover up to three review items, all closed by a single action.
  std::vector<int64_t> resolved_review_ids;
  int64_t rebuilt_trades = 0;
  std::string message;
};
LW_JSON_RECORD(UnifiedReviewResolution, action, resolved_review_ids, rebuilt_trades, message)

struct UnifiedReviewBulkResult {
  // Do not take this for the length of the id list without checking: one item can name three
  // reviews, so two items can involve as many as six ids.
  int64_t resolved_count = 0;
  std::vector<int64_t> resolved_review_ids;
  int64_t rebuilt_trades = 0;
  // Sits beside the resolved ids, so one answer can report items that succeeded and others that
  // failed. A client should check this list even when the count is above 0.
  std::vector<std::string> errors;
  std::string message;
};
LW_JSON_RECORD(UnifiedReviewBulkResult, resolved_count, resolved_review_ids, rebuilt_trades, errors, message)

// Open review items: `held` are held broker fills, `other` every other kind.
struct ReviewAttentionCount {
  // The total of the two buckets below: 3 held fills and 2 items of other kinds make 5 open items.
  int64_t open_review_items = 0;
  int64_t held = 0;
  int64_t other = 0;
};
LW_JSON_RECORD(ReviewAttentionCount, open_review_items, held, other)

// The same per account, keyed by the account id; an account without items of a bucket is absent.
struct ReviewAttentionByAccount {
  // Account ids are text keys here, so the map runs in text order: "10" comes before "2". An
  // account with 2 held fills and nothing else appears in `counts` and `held` but not in `other`,
  // so a missing key has to be read as 0.
  std::map<std::string, int64_t> counts;
  std::map<std::string, int64_t> held;
  std::map<std::string, int64_t> other;
};
LW_JSON_RECORD(ReviewAttentionByAccount, counts, held, other)

}  // namespace lw::schemas
