/*
 * Turns hand-made changes to executions into database writes and brings the affected trades up to
 * date. Adding, editing and retiming share one path: the input is normalized to New York time, the
 * database checks run, the raw execution is written, and then matching rebuilds the account's
 * ticker, or a single assignment is inserted and its trade walked again by recalculate_trade. The
 * raw execution has to be written before it is placed, because the rebuild is told only the
 * account and ticker, and an assignment needs the execution's id. The entry points that take a
 * Database wrap all this in one transaction, while those that take a Connection leave the commit
 * to the caller.
 */
#include "app/services/actions.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "app/errors.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/matching.hpp"
#include "app/services/position_math.hpp"
#include "app/services/timezones.hpp"
#include "app/services/utils.hpp"

namespace lw::actions {

namespace {

using position_math::kCloseEpsilon;
using position_math::PositionWalk;
using schemas::ActionResult;

// Stored in the source column on insert and compared by update_manual_execution to decide whether
// a fill may be edited, so changing the text would lock out the fills already stored under it.
constexpr std::string_view kManualSource = "Manual";
constexpr std::string_view kManualAssignmentNote = "Manual assignment";
// Written by the position walk on a provisional trade of the opposite direction.
constexpr std::string_view kOpeningBalanceMarker = "Opening-balance review";

// These three texts are matched exactly, including case, against the request's assignment_mode,
// and the answer carries them back as its mode except where a review trade led to a rebuild.
constexpr std::string_view kModeAuto = "auto";
constexpr std::string_view kModeNew = "new";
constexpr std::string_view kModeExisting = "existing";

// ---------------------------------------------------------------------------------------------
// Messages

constexpr std::string_view kBadModeMessage = "assignment_mode must be 'auto', 'existing', or 'new'";
constexpr std::string_view kTargetRequiredMessage = "target_trade_id is required for existing-trade assignment";
constexpr std::string_view kTargetMismatchMessage =
    "Manual execution can only be assigned to a trade with the same account and ticker";
constexpr std::string_view kDirectionMismatchMessage = "Manual execution side does not match target trade direction";
constexpr std::string_view kOnlyManualMessage = "Only manual executions can be edited.";
constexpr std::string_view kAddedMessage = "Manual execution added.";
constexpr std::string_view kReviewRebuildMessage =
    "Manual execution added. Target trade was an opening-balance review trade, so assignments were rebuilt for "
    "this ticker instead of assigning directly.";
constexpr std::string_view kTimeUpdatedMessage = "Execution time updated.";

std::string raw_execution_not_found(int64_t raw_execution_id) {
  return "Raw execution " + std::to_string(raw_execution_id) + " not found";
}

std::string added_and_rebuilt(std::string_view ticker) {
  return "Manual execution added and " + std::string(ticker) + " assignments rebuilt.";
}

std::string updated_and_rebuilt(std::string_view tickers) {
  return "Manual execution updated and " + std::string(tickers) + " assignments rebuilt.";
}

// ---------------------------------------------------------------------------------------------
// Statements

constexpr std::string_view kSelectTarget = "SELECT account_id, ticker, direction, notes FROM trades WHERE trade_id = ?";

// Fifteen values are bound for seventeen columns, since source_file and broker_order_id are fixed
// to NULL. The New York time is bound twice, once as execution_datetime and once as
// execution_datetime_et, and the two must stay equal.
constexpr std::string_view kInsertManualExecution = R"sql(
  INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, source,
                              source_file, import_hash, broker_order_id, notes, source_execution_datetime,
                              execution_timezone, execution_datetime_utc, execution_datetime_et)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, NULL, ?, ?, ?, ?, ?))sql";

// The maximum is taken over the whole table, not per trade, so a new assignment sorts after the
// existing ones wherever assignment_order breaks a tie. With a highest order of 41 it gives 42,
// and on an empty table it gives 1.
constexpr std::string_view kNextAssignmentOrder =
    "SELECT COALESCE(MAX(assignment_order), 0) + 1 FROM execution_assignments";

constexpr std::string_view kSelectExecution =
    "SELECT account_id, ticker, execution_datetime, source FROM raw_executions WHERE raw_execution_id = ?";

// Source and import_hash are left out on purpose of the SET list: the row stays a manual one and
// can be edited again.
constexpr std::string_view kUpdateManualExecution = R"sql(
  UPDATE raw_executions
  SET account_id = ?, ticker = ?, execution_datetime = ?, trade_day = ?, side = ?, shares = ?, price = ?, fees = ?,
      notes = ?, source_execution_datetime = ?, execution_timezone = ?, execution_datetime_utc = ?,
      execution_datetime_et = ?
  WHERE raw_execution_id = ?)sql";

// Leaves trade_day alone, because only the clock time changes and the date is carried over from
// the stored value.
constexpr std::string_view kUpdateExecutionTime = R"sql(
  UPDATE raw_executions
  SET execution_datetime = ?, source_execution_datetime = ?, execution_timezone = ?, execution_datetime_utc = ?,
      execution_datetime_et = ?, date_precision = 'datetime'
  WHERE raw_execution_id = ?)sql";

constexpr std::string_view kSelectTradeDirection = "SELECT direction FROM trades WHERE trade_id = ?";

// The order matters, as the position walk is cumulative: a reduce read before its add would find
// nothing open. The ids at the end make the order the same on each run when fills share a time.
// Shares and price come from the assignment, the time from the execution.
constexpr std::string_view kSelectTradeAssignments = R"sql(
  SELECT a.assignment_id, a.side, a.assigned_shares, a.price, r.execution_datetime
  FROM execution_assignments a
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id
  WHERE a.trade_id = ?
  ORDER BY r.execution_datetime, r.raw_execution_id, a.assignment_order, a.assignment_id)sql";

constexpr std::string_view kUpdateAssignmentFigures =
    "UPDATE execution_assignments SET realized_pl = ?, position_after_assignment = ? WHERE assignment_id = ?";

constexpr std::string_view kUpdateTradeState = R"sql(
  UPDATE trades
  SET status = ?, open_datetime = ?, close_datetime = ?, updated_at = CURRENT_TIMESTAMP
  WHERE trade_id = ?)sql";

constexpr std::string_view kDeleteTrade = "DELETE FROM trades WHERE trade_id = ?";

// ---------------------------------------------------------------------------------------------
// Times

// The current New York wall-clock time of day, to the second (HH:MM:SS).
std::string current_new_york_time() {
  // Rounded down to whole seconds because %S would otherwise print the clock's fractional digits
  // as well.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const date::zoned_seconds zoned(safe_zoneinfo(kDefaultManualTimezone), now);
  return date::format("%H:%M:%S", zoned.get_local_time());
}

// A hand-entered date and time read as New York wall-clock time. A missing or blank time is
// midnight.
NormalizedTimestamp new_york_timestamp(std::string_view date_value, std::optional<std::string_view> time_value) {
  const ParsedDateTime parsed = parse_date_time(date_value, time_value);
  return normalize_execution_datetime(parsed.datetime, kDefaultManualTimezone, kDefaultManualTimezone);
}

// The view points into the argument's own string, so that optional must outlive each use of the
// result.
std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

int64_t now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------------------------
// Adding

// Checks the target of an "existing" placement. Returns true when the target is a provisional
// opening-balance trade of the other direction, which the ticker's rebuild resolves better than a
// direct placement: the new fill is the opening fill that trade is waiting for.
bool check_target_trade(db::Connection& conn, const schemas::ManualExecutionIn& in, std::string_view ticker,
                        std::string_view direction) {
  // This check comes first because the id is dereferenced below, and add_manual_execution later
  // dereferences it again without testing it.
  if (!in.target_trade_id) throw RequestError(std::string(kTargetRequiredMessage));
  db::Statement st = conn.prepare(kSelectTarget);
  st.bind_all(*in.target_trade_id);
  if (!st.step()) throw RequestError(known_ids::trade_not_found(*in.target_trade_id));
  // The ticker is compared as exact text, so the caller must pass the normalized form.
  if (st.get_int(0) != in.account_id || st.get_text_view(1) != ticker) {
    throw RequestError(std::string(kTargetMismatchMessage));
  }
  // A target of the same direction is accepted without a look at its notes; the marker matters
  // only when the directions differ.
  if (st.get_text_view(2) == direction) return false;
  const std::optional<std::string> notes = st.get_opt_text(3);
  if (notes && notes->find(kOpeningBalanceMarker) != std::string::npos) return true;
  throw RequestError(std::string(kDirectionMismatchMessage));
}

int64_t insert_manual_execution(db::Connection& conn, const schemas::ManualExecutionIn& in, const std::string& ticker,
                                const NormalizedTimestamp& ts) {
  // The clock makes every entry unique, so typing the same fill twice stores two executions.
  const std::string import_hash =
      make_import_hash({std::string(kManualSource), in.account_id, ticker, ts.eastern_datetime, in.side, in.shares,
                        in.price, in.fees, now_nanoseconds()});
  conn.execute(kInsertManualExecution, in.account_id, ticker, ts.eastern_datetime, ts.trade_day, in.side, in.shares,
               in.price, in.fees, kManualSource, import_hash, in.notes, ts.source_datetime, ts.source_timezone,
               ts.utc_datetime, ts.eastern_datetime);
  // Must be read before another insert on this connection, since the placement that follows adds
  // rows of its own.
  return conn.last_insert_rowid();
}

// Leaves the trade and assignment ids unset, because a rebuild reports only counts and not where
// the new fill ended up.
ActionResult rebuilt_answer(const matching::RebuildResult& rebuilt, int64_t raw_execution_id, std::string mode,
                            std::string message) {
  ActionResult result;
  result.raw_execution_id = raw_execution_id;
  result.mode = std::move(mode);
  result.message = std::move(message);
  result.rebuilt_trades = rebuilt.trades;
  result.rebuilt_assignments = rebuilt.assignments;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Editing

struct StoredExecution {
  // Account and ticker are the values from before the edit, kept so that the pair a fill moves
  // away from can be rebuilt too.
  int64_t account_id = 0;
  std::string ticker;
  // The first ten characters are taken as the date by update_execution_time, for example
  // "2024-03-05" out of "2024-03-05 14:30:00".
  std::string execution_datetime;
  std::string source;
};

StoredExecution read_execution(db::Connection& conn, int64_t raw_execution_id) {
  db::Statement st = conn.prepare(kSelectExecution);
  st.bind_all(raw_execution_id);
  if (!st.step()) throw RequestError(raw_execution_not_found(raw_execution_id));
  return {st.get_int(0), st.get_text(1), st.get_text(2), st.get_text(3)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hand-typed fills

ActionResult add_manual_execution(const db::Database& db, const schemas::ManualExecutionIn& in) {
  // The fill and the placement or rebuild that follows it are one write: a failure or a kill
  // leaves neither.
  db::Connection conn = db.connect();
  // Declared after the connection so that it is destroyed before it. An exception from the call
  // below skips the commit.
  db::Transaction tx(conn);
  ActionResult result = add_manual_execution(conn, in);
  tx.commit();
  return result;
}

ActionResult add_manual_execution(db::Connection& conn, const schemas::ManualExecutionIn& in) {
  // The normalized ticker, not the typed one, is used from here on for the target check, the
  // stored row, the new trade and the rebuild, so that they all name the same ticker.
  const std::string ticker = normalize_ticker(in.ticker);
  // A time of only spaces counts as missing. Adding then takes the current time, whereas an edit
  // with a blank time goes to midnight.
  const bool blank_time = !in.execution_time || trim(*in.execution_time).empty();
  const std::string time = blank_time ? current_new_york_time() : *in.execution_time;
  const NormalizedTimestamp ts = new_york_timestamp(in.execution_date, time);
  // Worked out before anything is written, so an unknown side is refused early. The result is what
  // a target trade must match and what a new trade is opened with.
  const std::string_view direction = direction_for_side(in.side);
  check_fill_figures(in.shares, in.price, in.fees);
  const std::string& mode = in.assignment_mode;
  if (mode != kModeAuto && mode != kModeNew && mode != kModeExisting) throw RequestError(std::string(kBadModeMessage));

  known_ids::require_account(conn, in.account_id);
  // The target is looked up only for "existing", and before the insert, so that a refused target
  // leaves no stray execution even when the caller goes on to commit its own transaction.
  const bool rebuild_instead = mode == kModeExisting && check_target_trade(conn, in, ticker, direction);
  const int64_t raw_execution_id = insert_manual_execution(conn, in, ticker, ts);

  if (mode == kModeAuto || rebuild_instead) {
    const matching::RebuildResult rebuilt =
        matching::rebuild_assignments_for_account_tickers(conn, in.account_id, {ticker});
    if (mode == kModeAuto) return rebuilt_answer(rebuilt, raw_execution_id, mode, added_and_rebuilt(ticker));
    // The mode differs from the requested one so that the caller can tell the named target was not
    // used directly; no trade id is answered.
    return rebuilt_answer(rebuilt, raw_execution_id, "existing_review_rebuild", std::string(kReviewRebuildMessage));
  }

  // In "existing" mode the id is known to be present, as check_target_trade throws without one.
  const int64_t trade_id = mode == kModeNew
                               ? matching::create_trade(conn, in.account_id, ticker, direction, ts.eastern_datetime)
                               : *in.target_trade_id;
  const int64_t order = conn.query_int(kNextAssignmentOrder).value_or(1);
  // The figures are placeholders that the recalculation below overwrites before the commit.
  const int64_t assignment_id =
      matching::insert_assignment(conn, raw_execution_id, trade_id, in.shares, in.side, in.price,
                                  /*realized_pl=*/0.0, /*position_after=*/0.0, order, std::string(kManualAssignmentNote));
  // The returned status is not needed: the trade has at least the assignment just inserted, so it
  // is not deleted here and the ids answered below stay valid.
  recalculate_trade(conn, trade_id);

  ActionResult result;
  result.raw_execution_id = raw_execution_id;
  result.trade_id = trade_id;
  result.assignment_id = assignment_id;
  result.mode = mode;
  result.message = std::string(kAddedMessage);
  return result;
}

ActionResult update_manual_execution(const db::Database& db, int64_t raw_execution_id,
                                     const schemas::ManualExecutionUpdateIn& in) {
  const std::string ticker = normalize_ticker(in.ticker);
  const NormalizedTimestamp ts = new_york_timestamp(in.execution_date, view_of(in.execution_time));
  check_fill_figures(in.shares, in.price, in.fees);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // Read before the UPDATE, which overwrites the account and ticker that the first rebuild below
  // needs.
  const StoredExecution old = read_execution(conn, raw_execution_id);
  if (old.source != kManualSource) throw RequestError(std::string(kOnlyManualMessage));
  known_ids::require_account(conn, in.account_id);
  conn.execute(kUpdateManualExecution, in.account_id, ticker, ts.eastern_datetime, ts.trade_day, in.side, in.shares,
               in.price, in.fees, in.notes, ts.source_datetime, ts.source_timezone, ts.utc_datetime,
               ts.eastern_datetime, raw_execution_id);

  // Moving a fill from ABC to XYZ gives two pairs, because the old ticker has to lose the fill and
  // the new one has to gain it. An edit that keeps both account and ticker gives one pair, so
  // nothing is rebuilt or counted twice.
  std::vector<std::pair<int64_t, std::string>> pairs{{old.account_id, old.ticker}};
  if (old.account_id != in.account_id || old.ticker != ticker) pairs.emplace_back(in.account_id, ticker);

  ActionResult result;
  // A set, so the message names each ticker once and in sorted order. Moving an ABC fill from
  // account 1 to account 2 rebuilds two pairs but reports just "ABC".
  std::set<std::string> tickers;
  for (const auto& [account_id, pair_ticker] : pairs) {
    const matching::RebuildResult rebuilt =
        matching::rebuild_assignments_for_account_tickers(conn, account_id, {pair_ticker});
    result.rebuilt_trades += rebuilt.trades;
    result.rebuilt_assignments += rebuilt.assignments;
    tickers.insert(pair_ticker);
  }
  // Commits only after both pairs are rebuilt, so readers don't see the fill gone from one ticker
  // and not yet placed on the other.
  tx.commit();
  std::string joined;
  for (const std::string& t : tickers) {
    if (!joined.empty()) joined += ", ";
    joined += t;
  }
  result.raw_execution_id = raw_execution_id;
  result.mode = "manual_update";
  result.message = updated_and_rebuilt(joined);
  return result;
}

ActionResult update_execution_time(const db::Database& db, int64_t raw_execution_id,
                                   std::string_view execution_time) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // Source is not checked here, unlike in update_manual_execution, so imported fills can be
  // retimed as well.
  const StoredExecution stored = read_execution(conn, raw_execution_id);
  // The stored date stays; the new time is New York time whatever zone the broker reported in.
  const NormalizedTimestamp ts = new_york_timestamp(stored.execution_datetime.substr(0, 10), execution_time);
  conn.execute(kUpdateExecutionTime, ts.eastern_datetime, ts.source_datetime, ts.source_timezone, ts.utc_datetime,
               ts.eastern_datetime, raw_execution_id);
  // A new time can change the order of the fills, and with it which fill opens and which one
  // closes a trade, so the ticker is placed again.
  const matching::RebuildResult rebuilt =
      matching::rebuild_assignments_for_account_tickers(conn, stored.account_id, {stored.ticker});
  tx.commit();
  return rebuilt_answer(rebuilt, raw_execution_id, "execution_time_update", std::string(kTimeUpdatedMessage));
}

// ---------------------------------------------------------------------------------------------
// Single-trade recalculation

std::optional<std::string> recalculate_trade(db::Connection& conn, int64_t trade_id) {
  const std::optional<std::string> direction = conn.query_text(kSelectTradeDirection, trade_id);
  if (!direction) return std::nullopt;

  struct Placed {
    int64_t assignment_id = 0;
    std::string side;
    double shares = 0.0;
    double price = 0.0;
    std::string execution_datetime;
  };
  // The rows are read in full and the statement closed before the loop below updates the same
  // table, so the writes cannot disturb the read.
  std::vector<Placed> placed;
  {
    db::Statement st = conn.prepare(kSelectTradeAssignments);
    st.bind_all(trade_id);
    while (st.step()) placed.push_back({st.get_int(0), st.get_text(1), st.get_double(2), st.get_double(3), st.get_text(4)});
  }
  if (placed.empty()) {
    conn.execute(kDeleteTrade, trade_id);
    return std::nullopt;
  }

  // Carries the open quantity and average price from one assignment to the next.
  PositionWalk walk{*direction};
  bool review = false;
  std::optional<std::string> close_datetime;
  db::Statement update = conn.prepare(kUpdateAssignmentFigures);
  for (const Placed& a : placed) {
    // Stays null for an assignment that realizes nothing because it does not fit, which sets it
    // apart from the plain 0.0 of an add.
    std::optional<double> pl;
    if (is_add_side(walk.direction, a.side)) {
      walk.add(a.shares, a.price);
      pl = 0.0;
    } else if (is_reduce_side(walk.direction, a.side)) {
      // Compared with a tolerance because fractional shares leave tiny remainders in doubles; such
      // a remainder counts as nothing open.
      if (walk.open_qty <= kCloseEpsilon) {
        // Nothing open to reduce: the hand placement needs the user's eye.
        review = true;
        walk.open_qty = 0.0;
      } else {
        // Only what is open can be realized. A reduce of 150 against 100 open shares takes
        // min(150, 100) = 100 for the profit, and the other 50 exceed the tolerance and mark the
        // trade for review.
        const double shares = std::min(a.shares, walk.open_qty);
        if (a.shares - walk.open_qty > kCloseEpsilon) review = true;
        pl = walk.reduce(shares, a.price);
        if (walk.is_flat()) {
          // Clears the rounding remainder and the old average so that a later add starts from an
          // exact zero.
          walk.open_qty = 0.0;
          walk.avg_price = 0.0;
          // Overwritten each time the walk goes flat, so the last close wins: flat at 10:00,
          // reopened, and flat again at 15:00 gives 15:00.
          close_datetime = a.execution_datetime;
        }
      }
    } else {
      // A side of the other direction does not belong on this trade.
      review = true;
    }
    // Runs for misfits too, so that no figures from an earlier calculation or the insert's
    // placeholders remain. Their position is the one the walk holds at that point.
    update.run_with(pl, walk.open_qty, a.assignment_id);
  }

  // Review takes precedence: a trade that ends flat after an oversized reduce is still "Review",
  // not "Closed".
  const std::string status = review ? "Review" : walk.is_flat() ? "Closed" : "Open";
  // The walk may have been flat earlier and opened again, or need review, and the time noted then
  // must not be stored as a close.
  if (status != "Closed") close_datetime.reset();
  // The open time is that of the first assignment in walk order, whatever its side; front() relies
  // on the early return for an empty list.
  conn.execute(kUpdateTradeState, status, placed.front().execution_datetime, close_datetime, trade_id);
  return status;
}

void recalculate_many(db::Connection& conn, const std::vector<std::optional<int64_t>>& trade_ids) {
  // Callers may pass the same trade several times: 7, null, 3, 7 recalculates 3 and then 7, once
  // each.
  std::set<int64_t> distinct;
  for (const auto& id : trade_ids) {
    if (id) distinct.insert(*id);
  }
  // recalculate_trade deletes a trade that has no assignment left.
  for (const int64_t id : distinct) recalculate_trade(conn, id);
}

}  // namespace lw::actions
