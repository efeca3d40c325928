#pragma once
// Hand-typed fills against broker fills: covered manual fills are retired through reversible
// match links, uncovered or mis-dated ones are flagged for review, and the journal data of the
// trades that dissolve is carried to the rebuilt trades.
//
// The operations on a Database open their own connections; the ones on a Connection work inside
// the caller's connection as their comments say. A connection is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/repair.hpp"
#include "app/services/journal_snapshot.hpp"
#include "app/services/matching.hpp"

namespace lw::reconcile {

// Shares within this tolerance count as equal.
inline constexpr double kShareTolerance = 1e-6;

struct ReconcileResult {
  int64_t superseded = 0;       // manual fills newly superseded in this run
  int64_t flagged = 0;          // open flags written in this run
  int64_t rebuilt_tickers = 0;  // tickers rebuilt because of a supersede
};

// Reconciles the account's manual fills (limited to `tickers`, compared in upper case; empty
// means every ticker): writes the match links and review items, rebuilds each ticker that lost a
// manual fill and carries the journals of the dissolved trades onto their successors. The
// Database form does all of it in one transaction and commits; the Connection form works inside
// the caller's transaction (no commit). Nothing is kept when any step fails.
ReconcileResult reconcile_manual_with_broker(const db::Database& db, int64_t account_id,
                                             const std::vector<std::string>& tickers = {});
ReconcileResult reconcile_manual_with_broker(db::Connection& conn, int64_t account_id,
                                             const std::vector<std::string>& tickers = {});

// Reconciles, then rebuilds the tickers; answers the rebuild's counts. Used by every import.
// The Database form commits once at the end; the Connection form leaves the commit to the caller.
matching::RebuildResult reconcile_and_rebuild(const db::Database& db, int64_t account_id,
                                              const std::vector<std::string>& tickers, bool preserve_closed = true);
matching::RebuildResult reconcile_and_rebuild(db::Connection& conn, int64_t account_id,
                                              const std::vector<std::string>& tickers, bool preserve_closed = true);
// The form of the imports: reconciles `tickers` (every ticker the file named) and rebuilds only
// `changed_tickers`, those that received new fills. A ticker whose rows were all stored before
// keeps its trades (ids included) unless the reconciliation itself retires one of its manual
// fills, which rebuilds it in full as always. `first_new_execution_id` is the first id the import
// stored (see matching::rebuild_assignments_for_account_tickers). Caller's transaction, no commit.
matching::RebuildResult reconcile_and_rebuild(db::Connection& conn, int64_t account_id,
                                              const std::vector<std::string>& tickers,
                                              const std::vector<std::string>& changed_tickers,
                                              bool preserve_closed = true,
                                              std::optional<int64_t> first_new_execution_id = std::nullopt);

struct RebuildTickerResult {
  int64_t account_id = 0;
  std::string ticker;
  int64_t raw_executions = 0;
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  int64_t deleted_stop_rows = 0;
  std::string message;
};

// Rebuilds one ticker of the account in full. Throws RequestError "Ticker is required" or
// "Account {account_id} not found".
RebuildTickerResult rebuild_account_ticker(const db::Database& db, int64_t account_id, const std::string& ticker);

// The repair screen's scan: reconciles the whole account in one transaction and words the outcome.
// Throws RequestError "Account not found." for an unknown account.
schemas::ManualDuplicateScanResult scan_manual_duplicates(const db::Database& db, int64_t account_id);
// "Reconciled — superseded 2 manual placeholders covered by a broker statement, flagged 1
// uncovered manual fill for review." and the other combinations.
std::string scan_message(int64_t superseded, int64_t flagged);

// ---------------------------------------------------------------------------------------------
// Pieces shared with the match, duplicate and import-review repairs.

// Journal data of a trade that a supersede dissolves, held between the database work and the
// rebuild. The cohort key (ticker, direction, day) finds the trade that replaces it.
struct CapturedTradeMetadata {
  int64_t trade_id = 0;  // the dissolved trade (for reference only; it is gone after the rebuild)
  std::string ticker;
  std::string direction;
  std::string day;
  journal_snapshot::TradeJournal journal;
};

// Reads the journal data of the trades that the given manual fills open (fills assigned on the
// trade's add side), one record per trade, in the order of the fills. Trades without any journal
// data are left out. Works on the caller's connection; writes nothing. Call it before the fills'
// assignments are deleted.
std::vector<CapturedTradeMetadata> capture_superseded_metadata(db::Connection& conn,
                                                               const std::vector<int64_t>& manual_ids);

// Carries each record onto its one successor (the account's trade of the same ticker and
// direction whose first add-side fill is on the cohort day). A record without exactly one
// successor of its own leaves an open "metadata_reattach_ambiguous" item instead. Works inside the
// caller's transaction (no commit). Returns the number of records applied.
int64_t restore_superseded_metadata(db::Connection& conn, int64_t account_id,
                                    const std::vector<CapturedTradeMetadata>& captured);

// Applies one record to one trade, filling only what the trade lacks (WriteMode::FillMissing), so
// applying twice changes nothing more. Works on the caller's connection; no commit.
void apply_capture_to_trade(db::Connection& conn, int64_t trade_id, const CapturedTradeMetadata& capture);

struct CrossDayCandidate {
  int64_t raw_execution_id = 0;
  std::string trade_day;
  std::string execution_datetime;
  double shares = 0;
  double price = 0;
  std::string source;
};

// The broker fill of the account, ticker and side with the same shares (within the tolerance),
// dated at most three days from `trade_day`, that no active match uses as its representative:
// the nearest day first, the earlier day on a tie. `also_excluded` names further broker fills to
// pass over. Works on the caller's connection; reads only.
std::optional<CrossDayCandidate> find_cross_day_candidate(db::Connection& conn, int64_t account_id,
                                                          std::string_view ticker, std::string_view side,
                                                          double shares, std::string_view trade_day,
                                                          const std::unordered_set<int64_t>& also_excluded = {});

}  // namespace lw::reconcile
