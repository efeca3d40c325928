/*
 * Regroups fills among trades, deletes fills, trades or an account's data, and audits stored
 * assignments. The writing operations share one shape: open a transaction, check the request
 * against the stored rows, change them with set-based SQL, then commit. A failed check throws
 * RequestError before any row is changed. Operations that shift or remove assignments also
 * recalculate the trades left behind, inside the same transaction, so regrouping and figures are
 * committed together. Trades are compared by account, ticker and direction before assignments pass
 * between them. Preview and audit only read.
 */
#include "app/services/trade_actions.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/actions.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/matching.hpp"
#include "app/text.hpp"

namespace lw::actions {

namespace {

// ---------------------------------------------------------------------------------------------
// Messages

constexpr std::string_view kNoAssignmentsSelected = "No assignments selected";
constexpr std::string_view kAssignmentsNotFound = "One or more selected assignments were not found";
constexpr std::string_view kMoveNewMismatch =
    "Selected assignments must all share the same account, ticker, and direction";
constexpr std::string_view kMoveExistingMismatch =
    "Assignments can only move to a trade with the same account, ticker, and direction";
constexpr std::string_view kMovedToNew = "Assignments moved to new trade.";
constexpr std::string_view kMoved = "Assignments moved.";
constexpr std::string_view kNoMergeSource = "Choose at least one source trade different from the target trade";
constexpr std::string_view kMergeMismatch = "Can only merge trades with the same account, ticker, and direction";
constexpr std::string_view kMerged = "Trades merged.";
constexpr std::string_view kNoExecutionsSelected = "No raw executions selected";
constexpr std::string_view kExecutionsDeleted = "Raw execution(s) deleted.";
constexpr std::string_view kNoTradesSelected = "No trades selected.";
constexpr std::string_view kBadResetMode = "mode must be 'trading_data' or 'account'";

// These are appended to whatever note an assignment already has, and the leading bar separates the
// entries. An assignment noted "x" that is moved to a new trade and later merged ends as "x |
// moved to new trade | merged trade".
constexpr std::string_view kNoteMovedToNew = " | moved to new trade";
constexpr std::string_view kNoteMovedToExisting = " | moved to existing trade";
constexpr std::string_view kNoteMerged = " | merged trade";

constexpr std::string_view kModeTradingData = "trading_data";
constexpr std::string_view kModeAccount = "account";

std::string account_not_found(int64_t account_id) {
  return "Account " + std::to_string(account_id) + " not found";
}

// "[3, 7]"
std::string bracketed(const std::vector<int64_t>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

// The listing names only trades outside the selection, since those are the ones the caller has to
// add before the delete can go through.
std::string entangled_message(std::string_view listing) {
  return "Cannot delete: trade(s) " + std::string(listing) +
         " share executions with the selection (one fill can close multiple trades), and deleting a shared "
         "execution would rewrite the P/L of trades you did not select. Select the listed trade(s) too and delete "
         "the whole group, or use Move/Merge to separate them first.";
}

// ---------------------------------------------------------------------------------------------
// Statements. Id lists travel as one JSON array parameter read by json_each.

constexpr std::string_view kSelectSelection = R"sql(
  SELECT a.assignment_id, a.trade_id, r.account_id, r.ticker, r.execution_datetime, t.direction
  FROM execution_assignments a
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id
  JOIN trades t ON t.trade_id = a.trade_id
  WHERE a.assignment_id IN (SELECT value FROM json_each(?))
  ORDER BY a.assignment_id)sql";

// read_trade picks these columns by position, so the order here and the indexes there have to
// change together.
constexpr std::string_view kSelectTrade =
    "SELECT account_id, ticker, direction, open_datetime FROM trades WHERE trade_id = ?";

// COALESCE is needed because in SQL NULL || text is NULL: without it an assignment with no note
// would stay without one and the trace of the move would be lost.
constexpr std::string_view kMoveAssignments = R"sql(
  UPDATE execution_assignments
  SET trade_id = ?1, assignment_note = COALESCE(assignment_note, '') || ?2
  WHERE assignment_id IN (SELECT value FROM json_each(?3)))sql";

// Same update as above, but chosen by the trade the assignments sit on, so a merge needs no list
// of assignment ids.
constexpr std::string_view kMoveTradeAssignments = R"sql(
  UPDATE execution_assignments
  SET trade_id = ?1, assignment_note = COALESCE(assignment_note, '') || ?2
  WHERE trade_id IN (SELECT value FROM json_each(?3)))sql";

constexpr std::string_view kDeleteTrades = "DELETE FROM trades WHERE trade_id IN (SELECT value FROM json_each(?))";

// DISTINCT and the ascending order are relied on: delete_trades hands the rows to std::includes,
// which needs sorted ranges. A trade holding several of the fills appears once.
constexpr std::string_view kSelectTradesOfExecutions = R"sql(
  SELECT DISTINCT trade_id FROM execution_assignments
  WHERE raw_execution_id IN (SELECT value FROM json_each(?))
  ORDER BY trade_id)sql";

constexpr std::string_view kDeleteExecutions =
    "DELETE FROM raw_executions WHERE raw_execution_id IN (SELECT value FROM json_each(?))";

// Returns the subset of the given ids that exist, ascending, so that std::set_difference against
// the sorted selection yields the missing ones.
constexpr std::string_view kSelectExistingTrades =
    "SELECT trade_id FROM trades WHERE trade_id IN (SELECT value FROM json_each(?)) ORDER BY trade_id";

constexpr std::string_view kSelectExecutionsOfTrades = R"sql(
  SELECT DISTINCT raw_execution_id FROM execution_assignments
  WHERE trade_id IN (SELECT value FROM json_each(?))
  ORDER BY raw_execution_id)sql";

constexpr std::string_view kSelectAccount = "SELECT name, display_name FROM accounts WHERE account_id = ?";

// Column order matches the get_int indexes in count_account. Assignments and stop rows are counted
// through the trade's account, the same path by which deleting the account's trades removes them.
// A trade whose status is none of the three named counts in the total only.
constexpr std::string_view kCountAccountRows = R"sql(
  SELECT
    (SELECT COUNT(*) FROM raw_executions WHERE account_id = ?1),
    (SELECT COUNT(*) FROM trades WHERE account_id = ?1),
    (SELECT COUNT(*) FROM execution_assignments a JOIN trades t ON t.trade_id = a.trade_id WHERE t.account_id = ?1),
    (SELECT COUNT(*) FROM trade_stop_history s JOIN trades t ON t.trade_id = s.trade_id WHERE t.account_id = ?1),
    (SELECT COUNT(*) FROM trades WHERE account_id = ?1 AND status = 'Open'),
    (SELECT COUNT(*) FROM trades WHERE account_id = ?1 AND status = 'Closed'),
    (SELECT COUNT(*) FROM trades WHERE account_id = ?1 AND status = 'Review'))sql";

constexpr std::string_view kDeleteAccountTrades = "DELETE FROM trades WHERE account_id = ?";
constexpr std::string_view kDeleteAccountExecutions = "DELETE FROM raw_executions WHERE account_id = ?";
constexpr std::string_view kDeleteAccount = "DELETE FROM accounts WHERE account_id = ?";

// The 0.0001 margin keeps floating-point residue from being reported: for a fill of 100 shares,
// assignments of 60 and 40.00005 pass, while 60 and 41 exceed it by 1 and are listed. The inner
// join leaves out fills with no assignments, which cannot be over-assigned.
constexpr std::string_view kSelectOverAssigned = R"sql(
  SELECT r.raw_execution_id, SUM(a.assigned_shares) AS assigned, r.shares
  FROM raw_executions r JOIN execution_assignments a ON a.raw_execution_id = r.raw_execution_id
  GROUP BY r.raw_execution_id
  HAVING SUM(a.assigned_shares) - r.shares > 0.0001
  ORDER BY r.raw_execution_id)sql";

// Looks at the accounts and tickers of the fills themselves, not at the columns stored on the
// trade. Direction is not part of this check.
constexpr std::string_view kSelectMixedTrades = R"sql(
  SELECT a.trade_id
  FROM execution_assignments a JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id
  GROUP BY a.trade_id
  HAVING COUNT(DISTINCT r.ticker) > 1 OR COUNT(DISTINCT r.account_id) > 1
  ORDER BY a.trade_id)sql";

constexpr std::string_view kSelectEmptyTrades = R"sql(
  SELECT t.trade_id FROM trades t
  WHERE NOT EXISTS (SELECT 1 FROM execution_assignments a WHERE a.trade_id = t.trade_id)
  ORDER BY t.trade_id)sql";

// ---------------------------------------------------------------------------------------------
// Reading

// The ids as a JSON array, the one parameter of an IN list.
template <typename Ids>
std::string id_list(const Ids& ids) {
  // An empty list gives "[]", for which json_each returns no rows, so an IN over it matches
  // nothing. Passing the array as one bound value keeps the SQL text the same for any number of
  // ids.
  std::string text = "[";
  bool first = true;
  for (const int64_t id : ids) {
    if (!first) text += ',';
    first = false;
    text += std::to_string(id);
  }
  return text + "]";
}

// The first column of every row, as ids.
template <typename... Args>
std::vector<int64_t> read_ids(db::Connection& conn, std::string_view sql, const Args&... args) {
  std::vector<int64_t> out;
  db::Statement st = conn.prepare(sql);
  st.bind_all(args...);
  while (st.step()) out.push_back(st.get_int(0));
  return out;
}

// What a trade must share with the assignments placed on it.
struct Grouping {
  int64_t account_id = 0;
  std::string ticker;
  std::string direction;
  // The defaulted comparison covers all three members and compares the texts exactly, so tickers
  // differing only in case count as different groupings.
  bool operator==(const Grouping&) const = default;
};

struct TradeRow {
  Grouping grouping;
  std::string open_datetime;
};

// Gives nullopt for an unknown id; callers that need the trade to exist go through require_trade,
// which turns that into a RequestError.
std::optional<TradeRow> read_trade(db::Connection& conn, int64_t trade_id) {
  db::Statement st = conn.prepare(kSelectTrade);
  st.bind_all(trade_id);
  if (!st.step()) return std::nullopt;
  return TradeRow{{st.get_int(0), st.get_text(1), st.get_text(2)}, st.get_text(3)};
}

TradeRow require_trade(db::Connection& conn, int64_t trade_id) {
  std::optional<TradeRow> trade = read_trade(conn, trade_id);
  if (!trade) throw RequestError(known_ids::trade_not_found(trade_id));
  // The move is explicit because *trade is not a plain local variable, so a bare return would copy
  // the strings out of the optional.
  return std::move(*trade);
}

struct SelectedAssignment {
  int64_t assignment_id = 0;
  int64_t trade_id = 0;
  Grouping grouping;
  std::string execution_datetime;
};

// The selected assignments with their execution's account, ticker and time and their trade's
// direction; every id must name an assignment.
std::vector<SelectedAssignment> read_selection(db::Connection& conn, const std::vector<int64_t>& assignment_ids) {
  // Callers take rows.front() without checking, so the result must never be empty. This test and
  // the count check below guarantee that.
  if (assignment_ids.empty()) throw RequestError(std::string(kNoAssignmentsSelected));
  // Repeated ids are collapsed first, as the query returns an assignment once however often it was
  // sent. For 4, 4, 9 the count to reach is 2; comparing with the raw list's 3 would reject a
  // valid request.
  const std::set<int64_t> distinct(assignment_ids.begin(), assignment_ids.end());
  std::vector<SelectedAssignment> rows;
  db::Statement st = conn.prepare(kSelectSelection);
  st.bind_all(id_list(distinct));
  while (st.step()) {
    // The columns are not read in order: direction is column 5 but belongs to the grouping, while
    // the execution time is column 4 and comes last.
    rows.push_back({st.get_int(0), st.get_int(1), {st.get_int(2), st.get_text(3), st.get_text(5)}, st.get_text(4)});
  }
  // With ids 4, 9 and 12 selected and 12 unknown, two rows come back for three distinct ids and
  // the whole request is refused instead of moving the two that exist.
  if (rows.size() < distinct.size()) throw RequestError(std::string(kAssignmentsNotFound));
  return rows;
}

// The distinct trades the selection comes from, ascending, leaving out `except`.
std::vector<int64_t> source_trades(const std::vector<SelectedAssignment>& rows,
                                   std::optional<int64_t> except = std::nullopt) {
  std::set<int64_t> ids;
  for (const SelectedAssignment& row : rows) {
    // Comparing an id with an empty optional is always unequal, so without `except` every trade is
    // kept.
    if (row.trade_id != except) ids.insert(row.trade_id);
  }
  return {ids.begin(), ids.end()};
}

// Taken from the rows and not from the request, so the ids are distinct and ascending.
std::vector<int64_t> assignment_ids_of(const std::vector<SelectedAssignment>& rows) {
  std::vector<int64_t> ids;
  for (const SelectedAssignment& row : rows) ids.push_back(row.assignment_id);
  return ids;
}

// Only adapts the element type: recalculate_many takes optional ids, and here each one is present.
void recalculate_all(db::Connection& conn, const std::vector<int64_t>& trade_ids) {
  recalculate_many(conn, std::vector<std::optional<int64_t>>(trade_ids.begin(), trade_ids.end()));
}

// ---------------------------------------------------------------------------------------------
// Deleting trades

// The selection grown until no trade outside it shares a fill with a trade inside it.
std::set<int64_t> close_under_shared_fills(db::Connection& conn, std::set<int64_t> trades) {
  // Each pass goes from trades to their fills and back to the trades holding those fills. If trade
  // 1 shares fill 10 with trade 2, and trade 2 shares fill 11 with trade 3, then {1} grows to {1,
  // 2}, then to {1, 2, 3}, and a last pass adds nothing. The set only grows and the stored trades
  // are finite, so the loop ends.
  while (true) {
    const std::vector<int64_t> fills = read_ids(conn, kSelectExecutionsOfTrades, id_list(trades));
    const std::vector<int64_t> holders = read_ids(conn, kSelectTradesOfExecutions, id_list(fills));
    const size_t before = trades.size();
    trades.insert(holders.begin(), holders.end());
    // Insertion never removes an id, so an unchanged size proves an unchanged set.
    if (trades.size() == before) return trades;
  }
}

// "#12 (ABC, opened 2024-03-05), #14 (ABC, opened 2024-03-06)"
std::string entangled_listing(db::Connection& conn, const std::vector<int64_t>& trade_ids) {
  std::string listing;
  for (const int64_t id : trade_ids) {
    const TradeRow trade = require_trade(conn, id);
    if (!listing.empty()) listing += ", ";
    // Keeps the date part of the opening time, the first ten characters; a shorter or empty text
    // is used as it is, without throwing.
    listing += "#" + std::to_string(id) + " (" + trade.grouping.ticker + ", opened " +
               trade.open_datetime.substr(0, 10) + ")";
  }
  return listing;
}

// ---------------------------------------------------------------------------------------------
// Account reset

schemas::AccountResetPreview count_account(db::Connection& conn, int64_t account_id) {
  schemas::AccountResetPreview counts;
  {
    // The account is looked up before counting because the counts would simply be zero for an
    // unknown id, hiding the mistake.
    db::Statement st = conn.prepare(kSelectAccount);
    st.bind_all(account_id);
    if (!st.step()) throw RequestError(account_not_found(account_id));
    counts.account_id = account_id;
    counts.account_name = st.get_text(0);
    // A missing or blank display name falls back to the account name. "  Main " becomes "Main",
    // and this trimmed form is also what reset_account expects in the confirmation.
    const std::string display = std::string(trim(st.get_opt_text(1).value_or("")));
    counts.account_display_name = display.empty() ? counts.account_name : display;
  }
  db::Statement st = conn.prepare(kCountAccountRows);
  st.bind_all(account_id);
  // A SELECT made only of scalar subqueries yields exactly one row, zeros included, so there is no
  // empty result to handle here.
  st.step();
  counts.raw_executions = st.get_int(0);
  counts.trades = st.get_int(1);
  counts.assignments = st.get_int(2);
  counts.stop_rows = st.get_int(3);
  counts.open_trades = st.get_int(4);
  counts.closed_trades = st.get_int(5);
  counts.review_trades = st.get_int(6);
  return counts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Regrouping

schemas::MoveToNewTradeResult move_assignments_to_new_trade(const db::Database& db,
                                                            const std::vector<int64_t>& assignment_ids) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const std::vector<SelectedAssignment> rows = read_selection(conn, assignment_ids);
  // A reference into `rows`, which is const and outlives its use. read_selection guarantees at
  // least one row.
  const Grouping& grouping = rows.front().grouping;
  std::string opened = rows.front().execution_datetime;
  for (const SelectedAssignment& row : rows) {
    if (row.grouping != grouping) throw RequestError(std::string(kMoveNewMismatch));
    // The new trade opens at its earliest fill. The times are compared as text, which gives the
    // earliest one as long as the stored format sorts chronologically: "2024-03-05 09:30:00" comes
    // before "2024-03-05 10:00:00".
    opened = std::min(opened, row.execution_datetime);
  }

  // The trade has to be created before the update, which writes its id into the assignments.
  const int64_t new_trade_id =
      matching::create_trade(conn, grouping.account_id, grouping.ticker, grouping.direction, opened);
  conn.execute(kMoveAssignments, new_trade_id, kNoteMovedToNew, id_list(assignment_ids_of(rows)));
  schemas::MoveToNewTradeResult result;
  // `rows` was read before the update and still holds the old trade ids. Moving one assignment
  // from trade 3 and one from trade 5 into new trade 9 gives [3, 5, 9], so both the trades that
  // lost fills and the one that gained them are recalculated.
  result.affected_trade_ids = source_trades(rows);
  result.affected_trade_ids.push_back(new_trade_id);
  recalculate_all(conn, result.affected_trade_ids);
  tx.commit();

  result.new_trade_id = new_trade_id;
  result.message = std::string(kMovedToNew);
  return result;
}

schemas::MoveToExistingTradeResult move_assignments_to_existing_trade(const db::Database& db,
                                                                      const std::vector<int64_t>& assignment_ids,
                                                                      int64_t target_trade_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const TradeRow target = require_trade(conn, target_trade_id);
  const std::vector<SelectedAssignment> rows = read_selection(conn, assignment_ids);
  // The rows are checked against the target, which also makes them agree with each other, so no
  // separate comparison among them is needed.
  for (const SelectedAssignment& row : rows) {
    if (row.grouping != target.grouping) throw RequestError(std::string(kMoveExistingMismatch));
  }

  // Every selected assignment is updated, so one already on the target keeps its trade but still
  // gets the note.
  conn.execute(kMoveAssignments, target_trade_id, kNoteMovedToExisting, id_list(assignment_ids_of(rows)));
  // A selected assignment that already sits on the target makes the target no source of its own.
  schemas::MoveToExistingTradeResult result;
  result.affected_trade_ids = source_trades(rows, target_trade_id);
  result.affected_trade_ids.push_back(target_trade_id);
  recalculate_all(conn, result.affected_trade_ids);
  tx.commit();

  result.target_trade_id = target_trade_id;
  result.message = std::string(kMoved);
  return result;
}

schemas::MergeTradesResult merge_trades(const db::Database& db, int64_t target_trade_id,
                                        const std::vector<int64_t>& source_trade_ids) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const TradeRow target = require_trade(conn, target_trade_id);
  schemas::MergeTradesResult result;
  for (const int64_t id : source_trade_ids) {
    // The target is dropped from its own sources, since it would otherwise be deleted below with
    // everything merged into it. Sources 5 and 8 with target 5 leave just 8; source 5 alone leaves
    // none and is refused.
    if (id != target_trade_id) result.merged_trade_ids.push_back(id);
  }
  if (result.merged_trade_ids.empty()) throw RequestError(std::string(kNoMergeSource));
  // All sources are checked before the first write; an unknown id or one mismatch refuses the
  // whole merge.
  for (const int64_t id : result.merged_trade_ids) {
    if (require_trade(conn, id).grouping != target.grouping) throw RequestError(std::string(kMergeMismatch));
  }

  // The sources' assignments move first: deleting a source would take them along.
  const std::string sources = id_list(result.merged_trade_ids);
  conn.execute(kMoveTradeAssignments, target_trade_id, kNoteMerged, sources);
  conn.execute(kDeleteTrades, sources);
  // Only the target needs new figures, because the source trades no longer exist.
  recalculate_trade(conn, target_trade_id);
  tx.commit();

  result.target_trade_id = target_trade_id;
  result.message = std::string(kMerged);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Deletions

schemas::RawExecutionDeleteResult delete_raw_executions(const db::Database& db,
                                                        const std::vector<int64_t>& raw_execution_ids) {
  if (raw_execution_ids.empty()) throw RequestError(std::string(kNoExecutionsSelected));
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const std::string ids = id_list(raw_execution_ids);
  schemas::RawExecutionDeleteResult result;
  // Has to be read before the delete: the assignments linking trades to these fills go with them,
  // and afterwards the affected trades could no longer be found.
  result.affected_trade_ids = read_ids(conn, kSelectTradesOfExecutions, ids);
  // The foreign keys take the assignments and the match links where a fill is the manual side;
  // a link where it is the broker side keeps its row without the broker reference.
  conn.execute(kDeleteExecutions, ids);
  recalculate_all(conn, result.affected_trade_ids);
  tx.commit();

  result.deleted_raw_execution_ids = raw_execution_ids;
  result.message = std::string(kExecutionsDeleted);
  return result;
}

schemas::TradeDeleteResult delete_trades(const db::Database& db, const std::vector<int64_t>& trade_ids) {
  if (trade_ids.empty()) throw RequestError(std::string(kNoTradesSelected));
  const std::set<int64_t> selected(trade_ids.begin(), trade_ids.end());
  const std::string selected_ids = id_list(selected);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const std::vector<int64_t> existing = read_ids(conn, kSelectExistingTrades, selected_ids);
  // `existing` is a subset of `selected`, so a smaller count means some id is missing. Selecting
  // 3, 5 and 7 when only 5 exists reports "Trade(s) not found: [3, 7]".
  if (existing.size() < selected.size()) {
    std::vector<int64_t> missing;
    std::set_difference(selected.begin(), selected.end(), existing.begin(), existing.end(),
                        std::back_inserter(missing));
    throw RequestError("Trade(s) not found: " + bracketed(missing));
  }

  schemas::TradeDeleteResult result;
  result.deleted_trade_ids.assign(selected.begin(), selected.end());
  const std::vector<int64_t> fills = read_ids(conn, kSelectExecutionsOfTrades, selected_ids);
  // Trades without assignments share nothing with any other trade, so the rows can be deleted
  // directly with no entanglement check and no recalculation.
  if (fills.empty()) {
    conn.execute(kDeleteTrades, selected_ids);
    tx.commit();
    result.message = std::to_string(selected.size()) + " trade(s) deleted (no raw executions found).";
    return result;
  }

  // Every trade touching the fills about to be deleted must be in the selection. The check is all
  // or nothing: one outside holder refuses the request before any delete.
  const std::vector<int64_t> holders = read_ids(conn, kSelectTradesOfExecutions, id_list(fills));
  if (!std::includes(selected.begin(), selected.end(), holders.begin(), holders.end())) {
    // The message lists the full chain and not just the direct sharers. If 1 shares a fill with 2
    // and 2 shares another with 3, selecting 1 names both 2 and 3; naming only 2 would have the
    // next attempt refused because of 3.
    const std::set<int64_t> group = close_under_shared_fills(conn, selected);
    std::vector<int64_t> entangled;
    std::set_difference(group.begin(), group.end(), selected.begin(), selected.end(), std::back_inserter(entangled));
    throw RequestError(entangled_message(entangled_listing(conn, entangled)));
  }

  // Deleting the fills empties the selected trades but this path runs no DELETE on trades; the
  // emptied rows are left to the recalculation that follows, so the two calls belong together.
  conn.execute(kDeleteExecutions, id_list(fills));
  // Every selected trade is emptied now, including one that held no fill of its own.
  recalculate_all(conn, result.deleted_trade_ids);
  tx.commit();

  result.deleted_raw_execution_ids = fills;
  result.message = std::to_string(selected.size()) + " trade(s) deleted along with " + std::to_string(fills.size()) +
                   " raw execution(s).";
  return result;
}

// ---------------------------------------------------------------------------------------------
// Account reset

schemas::AccountResetPreview preview_account_reset(const db::Database& db, int64_t account_id) {
  db::Connection conn = db.connect();
  // Deferred because this only reads: the account lookup and the counts see one state of the
  // database without claiming the write lock. With nothing written, no commit is needed.
  db::Transaction tx(conn, db::TxnMode::Deferred);
  return count_account(conn, account_id);
}

schemas::AccountResetResult reset_account(const db::Database& db, int64_t account_id, std::string_view mode,
                                          std::string_view confirmation, const BackupMaker& make_backup) {
  if (mode != kModeTradingData && mode != kModeAccount) throw RequestError(std::string(kBadResetMode));
  const bool whole_account = mode == kModeAccount;

  // The write lock is held from the counts to the commit, so the backup holds exactly what is
  // deleted and the answered counts are the deleted rows.
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const schemas::AccountResetPreview counts = count_account(conn, account_id);
  // The comparison is exact, including case and spaces, and the verb depends on the mode: for an
  // account shown as "Main", "RESET Main" clears the trading data but does not confirm deleting
  // the account, which takes "DELETE Main".
  const std::string expected = (whole_account ? "DELETE " : "RESET ") + counts.account_display_name;
  if (confirmation != expected) throw RequestError("Confirmation must exactly match: " + expected);

  std::string backup_filename;
  // The backup must succeed before the first delete. A std::exception from it is turned into a
  // RequestError, leaving the function before any row is touched.
  try {
    backup_filename = whole_account
                          ? make_backup("pre_delete", "Automatic backup before deleting account " +
                                                          counts.account_display_name)
                          : make_backup("pre_reset", "Automatic backup before resetting trading data for " +
                                                         counts.account_display_name);
  } catch (const std::exception& e) {
    throw RequestError(std::string("Pre-delete backup failed, nothing was deleted: ") + e.what());
  }

  // Trades first: their assignments, stops, notes log, mistakes and rule answers go with them.
  // The executions take their match links as the manual fill; the account row takes what it owns.
  conn.execute(kDeleteAccountTrades, account_id);
  // Executions are deleted by account in their own statement, so fills that no trade refers to are
  // removed as well.
  conn.execute(kDeleteAccountExecutions, account_id);
  if (whole_account) conn.execute(kDeleteAccount, account_id);
  tx.commit();

  schemas::AccountResetResult result;
  result.account_id = account_id;
  result.account_name = counts.account_name;
  result.account_display_name = counts.account_display_name;
  result.mode = std::string(mode);
  // These figures come from the counts taken before the deletes, since afterwards there would be
  // nothing left to count.
  result.deleted_raw_executions = counts.raw_executions;
  result.deleted_trades = counts.trades;
  result.deleted_assignments = counts.assignments;
  result.deleted_stop_rows = counts.stop_rows;
  result.deleted_account = whole_account;
  result.backup_filename = backup_filename;
  result.message = std::string(whole_account ? "Deleted account and trading data" : "Reset trading data for account") +
                   ": " + counts.account_display_name + ". Backup saved first: " + backup_filename + ".";
  return result;
}

// ---------------------------------------------------------------------------------------------
// Audit

schemas::AuditResult audit_database(const db::Database& db) {
  db::Connection conn = db.connect();
  // One read transaction spans the three queries, so they judge the same state; a regrouping
  // committed between them cannot produce a problem that never existed.
  db::Transaction tx(conn, db::TxnMode::Deferred);
  schemas::AuditResult result;
  {
    db::Statement st = conn.prepare(kSelectOverAssigned);
    while (st.step()) {
      result.problems.push_back("Raw execution " + std::to_string(st.get_int(0)) + " is over-assigned: " +
                                numfmt::shortest(st.get_double(1)) + " > " + numfmt::shortest(st.get_double(2)));
    }
  }
  // Both id queries return plain trade ids. One trade cannot appear in both lists, because mixing
  // requires assignments and the next check finds trades with none.
  for (const int64_t id : read_ids(conn, kSelectMixedTrades)) {
    result.problems.push_back("Trade " + std::to_string(id) + " mixes accounts or tickers");
  }
  for (const int64_t id : read_ids(conn, kSelectEmptyTrades)) {
    result.problems.push_back("Trade " + std::to_string(id) + " has no assignments");
  }
  // Counts messages, not distinct rows in trouble: a trade that mixes accounts and also holds an
  // over-assigned fill contributes two.
  result.problem_count = static_cast<int64_t>(result.problems.size());
  result.ok = result.problems.empty();
  return result;
}

}  // namespace lw::actions
