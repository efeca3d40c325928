#pragma once
// The data-repair tools: the user's decisions on flagged hand-typed fills (match with a broker
// fill, unmatch, keep, replace), the review queues that imports leave (held broker fills, order
// rows, opening-balance placeholders, fills without a trade), account and ticker rebuilds, the
// settling of opening-balance trades (true position, or a short sale booked as a plain sale), and
// the re-timing of fills whose stored clock time was read in the wrong zone.
//
// Every operation opens its own connection and does all of its work, rebuilds and journal
// carry-over included, in one transaction: a failure anywhere leaves the journal as it was.
// Failures the user can act on are RequestError messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/repair.hpp"

namespace lw::repair {

// ---- potential matches, unmatch and manual-duplicate decisions ----

// The open manual-fill flags that currently have a broker fill of the same side and size within
// three days, oldest day first.
std::vector<schemas::PotentialMatch> list_potential_matches(const db::Database& db,
                                                            std::optional<int64_t> account_id = std::nullopt);

// Links the flagged manual fill to a broker fill (the given one, else its cross-day candidate),
// takes it out of its trade, rebuilds the ticker and moves the manual trade's journal onto the
// broker fill's trade. Throws RequestError "Potential-match review item {id} not found" and the
// other refusals; a resolved item answers "Already resolved." and changes nothing.
schemas::MatchResult match_potential(const db::Database& db, int64_t review_id,
                                     std::optional<int64_t> broker_raw_execution_id = std::nullopt);

// Reverses the active match of a manual fill and rebuilds its ticker. Throws RequestError
// "No active match for execution {id}".
schemas::MatchResult unmatch_execution(const db::Database& db, int64_t manual_raw_execution_id);

// "keep" resolves the flag; "replace" also deletes the manual fill and rebuilds its ticker.
// Throws RequestError "Manual-duplicate review item {id} not found".
schemas::ReviewResolution resolve_manual_duplicate(const db::Database& db, int64_t review_id,
                                                   std::string_view action);
// The same inside the caller's transaction (no commit).
schemas::ReviewResolution resolve_manual_duplicate(db::Connection& conn, int64_t review_id,
                                                   std::string_view action);

// ---- review queues ----

// Trades the position walk opened as opening-balance placeholders.
std::vector<schemas::OpeningBalanceReview> list_opening_balance_reviews(const db::Database& db,
                                                                        std::optional<int64_t> account_id);
// Fills in no trade that are not superseded manual fills.
std::vector<schemas::UnassignedRawExecution> list_unassigned_raw_executions(const db::Database& db,
                                                                            std::optional<int64_t> account_id);
// Open order rows that were not applied to a booked fill.
std::vector<schemas::UnmatchedFidelityAtp> list_unmatched_fidelity_atp(const db::Database& db,
                                                                       std::optional<int64_t> account_id);
// Open held fills beside the fill each may duplicate.
std::vector<schemas::PossibleDuplicateReview> list_possible_duplicate_reviews(const db::Database& db,
                                                                              std::optional<int64_t> account_id);

// "discard" drops a held fill, "import" books it, "supersede" books it in place of the manual
// fill it duplicates (which is deleted, its trade's journal carried over). Throws RequestError
// "Possible-duplicate review item {id} not found"; a resolved item answers "Already resolved.".
schemas::ReviewResolution resolve_possible_duplicate(const db::Database& db, int64_t review_id,
                                                     std::string_view action);
// The same inside the caller's transaction (no commit).
schemas::ReviewResolution resolve_possible_duplicate(db::Connection& conn, int64_t review_id,
                                                     std::string_view action);

// Marks any review item "ignored" or "reviewed". Throws RequestError "Review item {id} not found".
schemas::ImportReviewResolution resolve_import_review_item(const db::Database& db, int64_t review_id,
                                                           std::string_view status = "ignored");
// The same inside the caller's transaction (no commit).
schemas::ImportReviewResolution resolve_import_review_item(db::Connection& conn, int64_t review_id,
                                                           std::string_view status = "ignored");

// Inserts a held fill (a JSON object of raw_executions columns) on the caller's connection.
// Answers false for an empty payload or a fill already booked (UNIQUE violation); throws
// RequestError for text that is not a JSON object, a key that is no column, or an impossible fill.
bool insert_candidate_payload(db::Connection& conn, const std::optional<std::string>& payload);

// Moves the clock time HH:MM:SS of `manual_datetime` onto a booked date-only fill's trade day.
// Answers whether the fill was changed. Caller's connection.
bool transfer_manual_time_to_booked_fill(db::Connection& conn, std::string_view manual_datetime, int64_t booked_id);

// ---- rebuilds, opening balances and short-cover conversion ----

// Rebuilds every ticker of the account. Throws RequestError "Account {id} not found".
schemas::AccountRebuildResult rebuild_account(const db::Database& db, int64_t account_id);

// Settles an opening-balance placeholder as a real position opened before the history began.
schemas::TruePositionResult mark_opening_balance_true_position(const db::Database& db, int64_t trade_id);

// The later Buys that could cover a provisional short, and those that fit it.
schemas::ShortCoverPreview short_cover_preview(const db::Database& db, int64_t trade_id);

// Books the short's Sells as Sell Short and the chosen Buys as Buy to Cover, then rebuilds.
schemas::ShortCoverConversion convert_short_cover(const db::Database& db, int64_t trade_id,
                                                  const std::vector<int64_t>& cover_raw_execution_ids);

// ---- execution-time normalisation ----

struct NormalizeTimesOptions {
  std::optional<int64_t> account_id;
  std::optional<std::string> source;       // empty or absent: any source
  std::optional<std::string> source_type;  // empty or absent: any source type
  std::string assumed_timezone;
  std::string target_timezone = "America/New_York";
  bool rebuild = true;
};

// Reads each selected fill's broker wall-clock time in the assumed zone and rewrites its times
// onto the target zone, keeping the broker value as the input of any later run.
schemas::NormalizeTimesResult normalize_existing_execution_times(const db::Database& db,
                                                                 const NormalizeTimesOptions& options);

}  // namespace lw::repair
