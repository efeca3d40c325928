/*
 * Builds trade summaries from the trade, fill, stop and mistake tables, edits a trade's setup,
 * notes and mistakes, and writes the CSV export. A listing turns the caller's filters into SQL
 * fragments and bound values once, and its scoped statements reuse them, so fragment order and
 * bind order must stay in step. Rows pass through positional readers into running position totals;
 * the risk figures come last because they need the finished averages and open shares. The
 * single-trade summary, the export and the reread after an edit all go through that same listing
 * walk. Where a function exists for both a Database and a Connection, the first opens a connection
 * and hands over to the second.
 */
#include "app/services/trades.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/notes_log.hpp"
#include "app/services/position_math.hpp"
#include "app/services/reconcile.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw::trades {

namespace {

// ---------------------------------------------------------------------------------------------
// SQL
//
// A listing reads each small dependent table once (stops, mistakes, match counts) into maps by
// trade id, then walks the trades and their assignments side by side, both in listing order. The dependent reads are scoped by a sub-select over `trades` with the listing's
// own filters, so no statement binds more than the three filter values however many trades there
// are (SQLite refuses more than 32,766 bound parameters).

constexpr std::string_view kSelectTrades = R"sql(
  SELECT t.trade_id, t.account_id, a.name AS account_name,
         COALESCE(a.display_name, a.name) AS account_display_name,
         t.ticker, t.direction, t.open_datetime, t.close_datetime, t.status, t.setup_id,
         s.name AS setup, m.name AS mistake, t.notes,
         COALESCE(t.review_status, 'needs_review') AS review_status, t.review_notes, t.lesson_learned,
         t.what_went_well, t.what_went_wrong, t.what_to_do_next_time, t.reviewed_at
  FROM trades t
  JOIN accounts a ON a.account_id = t.account_id
  LEFT JOIN setups s ON s.setup_id = t.setup_id
  LEFT JOIN mistakes m ON m.mistake_id = t.mistake_id
  WHERE 1 = 1)sql";
// The trade row for a figures-only listing: the same columns, the notes and review texts left null.
constexpr std::string_view kSelectTradeFigures = R"sql(
  SELECT t.trade_id, t.account_id, a.name AS account_name,
         COALESCE(a.display_name, a.name) AS account_display_name,
         t.ticker, t.direction, t.open_datetime, t.close_datetime, t.status, t.setup_id,
         s.name AS setup, m.name AS mistake, NULL,
         COALESCE(t.review_status, 'needs_review') AS review_status, NULL, NULL, NULL, NULL, NULL, NULL
  FROM trades t
  JOIN accounts a ON a.account_id = t.account_id
  LEFT JOIN setups s ON s.setup_id = t.setup_id
  LEFT JOIN mistakes m ON m.mistake_id = t.mistake_id
  WHERE 1 = 1)sql";
// The two listing orders of trades.
constexpr std::string_view kNewestFirst = "t.open_datetime DESC, t.trade_id DESC";
// Ascending, unlike the newest-first order. A null close time sorts as empty text, so trades
// without one come first, ordered by trade id.
constexpr std::string_view kByClose = "COALESCE(t.close_datetime, ''), t.trade_id";

// The trade ids of a listing; the filter fragments follow. A page is chosen among the listed
// trades (those with an account row), in listing order.
constexpr std::string_view kScopeBegin = " IN (SELECT t.trade_id FROM trades t WHERE 1 = 1";
// The accounts join mirrors the one in the trade select. Without it a trade lacking an account row
// would take up a place in the page while never being listed, and the dependent tables would be
// read for a different page than the trades.
constexpr std::string_view kPageScopeBegin =
    " IN (SELECT t.trade_id FROM trades t JOIN accounts acc ON acc.account_id = t.account_id WHERE 1 = 1";
constexpr std::string_view kScopeEnd = ")";
// The limit is bound before the offset, and both after the filter values; bind_scope relies on
// this.
constexpr std::string_view kPage = " LIMIT ? OFFSET ?";

// Fixed filter fragments, appended in this order for the filters that are given.
constexpr std::string_view kFilterAccount = " AND t.account_id = ?";
constexpr std::string_view kFilterTicker = " AND t.ticker = ?";
constexpr std::string_view kFilterTradeId = " AND t.trade_id = ?";
// This and the next filter differ for a status that is neither 'Closed' nor 'Open': the first
// leaves such a trade out, the second keeps it.
constexpr std::string_view kFilterClosed = " AND t.status = 'Closed'";
constexpr std::string_view kFilterNotOpen = " AND t.status <> 'Open'";
// Uses the same fallback as the trade select, so a trade whose review status is null is found
// under 'needs_review', the value it is shown with.
constexpr std::string_view kFilterReviewStatus = " AND COALESCE(t.review_status, 'needs_review') = ?";
constexpr std::string_view kFilterDirection = " AND t.direction = ?";
// The setup ids come as one JSON array, so the statement binds one value however many setups match.
constexpr std::string_view kFilterSetupIds = " AND t.setup_id IN (SELECT value FROM json_each(?))";
// Compares the first ten characters as text, which follows date order only for year-month-day
// values. A null close time makes the comparison null, so trades that have not closed drop out as
// soon as either close bound is given.
constexpr std::string_view kFilterCloseFrom = " AND substr(t.close_datetime, 1, 10) >= ?";
constexpr std::string_view kFilterCloseTo = " AND substr(t.close_datetime, 1, 10) <= ?";
// The date a trade is filed under: its close date, or its open date while the close time is null
// or empty.
constexpr std::string_view kFiledDate =
    "substr(CASE WHEN t.close_datetime IS NULL OR t.close_datetime = '' THEN t.open_datetime "
    "ELSE t.close_datetime END, 1, 10)";
constexpr std::string_view kSetupNames = "SELECT setup_id, name FROM setups";

// read_assignment reads these columns by position, so a new column belongs at the end. The last
// two are read by the listing alone, through kAssignmentPlaceColumn.
constexpr std::string_view kAssignmentColumns = R"sql(
  SELECT a.assignment_id, a.raw_execution_id, a.trade_id, r.execution_datetime, r.trade_day, r.ticker,
         r.side AS raw_side, r.shares AS raw_shares, r.price AS raw_price, r.fees AS raw_fees,
         r.source AS raw_source, r.notes AS raw_notes, a.side, a.assigned_shares, a.price, a.realized_pl,
         a.position_after_assignment, a.assignment_note, r.execution_datetime_et, a.assignment_order
  FROM execution_assignments a
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id)sql";
// Column indexes count from zero and must follow the select above.
constexpr int kAssignmentTradeIdColumn = 2;
constexpr int kAssignmentPlaceColumn = 18;  // then the assignment order
// What the position totals read of an assignment, for a figures-only listing.
constexpr std::string_view kAssignmentFigureColumns = R"sql(
  SELECT a.side, a.assigned_shares, a.price, a.realized_pl, a.trade_id
  FROM execution_assignments a
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id)sql";
constexpr int kAssignmentFigureTradeIdColumn = 4;
// The assignments of a listing in the listing's own trade order, so that they can be consumed
// alongside the trades; the accounts join keeps exactly the listed trades. The filter fragments
// and the listing order follow.
constexpr std::string_view kAssignmentsOfListing = R"sql(
  JOIN trades t ON t.trade_id = a.trade_id
  JOIN accounts acc ON acc.account_id = t.account_id
  WHERE 1 = 1)sql";
// Begins with a comma because it continues the listing order. Fills at the same time fall back to
// the assignment order and then the assignment id, which keeps the sequence stable between reads.
constexpr std::string_view kAssignmentsInTradeOrder = ", r.execution_datetime, a.assignment_order, a.assignment_id";
constexpr std::string_view kAssignmentsOfTrade =
    " WHERE a.trade_id = ? ORDER BY r.execution_datetime, a.assignment_order, a.assignment_id";

// Ends on the bare column name so that the " IN (SELECT ...)" of scope_of completes the condition.
// The mistake and count queries below are cut in the same way.
constexpr std::string_view kStopsOfScope = R"sql(
  SELECT trade_id, stop_role, stop_price, shares_covered, leg_number FROM trade_stop_history
  WHERE is_active = 1 AND trade_id)sql";
// Within one leg number the highest stop id comes first. The order matters to the summary, which
// takes the first leg with the initial role as the initial stop.
constexpr std::string_view kStopsOfScopeOrder = " ORDER BY trade_id, leg_number, stop_id DESC";
// Same columns in the same order as the scoped query, because read_stop_leg serves both.
constexpr std::string_view kStopsOfTrade = R"sql(
  SELECT trade_id, stop_role, stop_price, shares_covered, leg_number FROM trade_stop_history
  WHERE is_active = 1 AND trade_id = ?
  ORDER BY leg_number, stop_id DESC)sql";

constexpr std::string_view kMistakesOfScope = R"sql(
  SELECT tm.trade_id, tm.mistake_id, m.name FROM trade_mistakes tm
  JOIN mistakes m ON m.mistake_id = tm.mistake_id
  WHERE tm.trade_id)sql";
constexpr std::string_view kMistakesOfScopeOrder = " ORDER BY tm.trade_id, tm.sort_order, tm.mistake_id";
constexpr std::string_view kMistakesOfTrade = R"sql(
  SELECT tm.trade_id, tm.mistake_id, m.name FROM trade_mistakes tm
  JOIN mistakes m ON m.mistake_id = tm.mistake_id
  WHERE tm.trade_id = ?
  ORDER BY tm.sort_order, tm.mistake_id)sql";

// An active link counts once for each assignment of its broker fill, under that assignment's trade.
constexpr std::string_view kMatchedCountsOfScope = R"sql(
  SELECT a.trade_id, COUNT(*) FROM execution_matches em
  JOIN execution_assignments a ON a.raw_execution_id = em.broker_raw_execution_id
  WHERE em.status = 'active' AND a.trade_id)sql";
// An open proposal counts once for each assignment of the manual fill it flags.
constexpr std::string_view kPotentialCountsOfScope = R"sql(
  SELECT a.trade_id, COUNT(*) FROM import_review_items i
  JOIN execution_assignments a ON a.raw_execution_id = i.existing_raw_execution_id
  WHERE i.review_type = 'manual_possible_duplicate' AND i.status = 'open'
    AND instr(i.candidate_payload, 'misdated_candidate') > 0 AND a.trade_id)sql";
constexpr std::string_view kCountsOrder = " GROUP BY a.trade_id ORDER BY a.trade_id";

// Looks from the broker side: the link is found through a broker fill assigned to the trade, while
// the time, side, shares and price are those of the manual fill it is linked to.
constexpr std::string_view kSelectLinksOfTrade = R"sql(
  SELECT em.match_id, em.broker_raw_execution_id, em.manual_raw_execution_id, m.execution_datetime, m.side,
         m.shares, m.price, em.matched_by
  FROM execution_matches em
  JOIN raw_executions m ON m.raw_execution_id = em.manual_raw_execution_id
  WHERE em.status = 'active'
    AND em.broker_raw_execution_id IN (SELECT raw_execution_id FROM execution_assignments WHERE trade_id = ?)
  ORDER BY em.match_id)sql";

// Looks from the manual side: the item is found through the existing fill it flags, which must be
// assigned to the trade. Ordering by review id decides which item wins when several flag the same
// fill.
constexpr std::string_view kSelectProposalsOfTrade = R"sql(
  SELECT review_id, account_id, ticker, side, shares, trade_day, existing_raw_execution_id
  FROM import_review_items
  WHERE review_type = 'manual_possible_duplicate' AND status = 'open'
    AND existing_raw_execution_id IN (SELECT raw_execution_id FROM execution_assignments WHERE trade_id = ?)
  ORDER BY review_id)sql";

constexpr std::string_view kManualSource = "Manual";

// ---------------------------------------------------------------------------------------------
// Filters

using BoundValue = std::variant<int64_t, std::string>;

// The fragments of the given filters (appended after "WHERE 1 = 1") with their values in
// fragment order, the listing order, and the page when one is asked for.
struct FilterValues {
  // Every placeholder in the fragments has its value at the same place in `values`; a fragment
  // without a placeholder adds no value.
  std::string fragments;
  std::vector<BoundValue> values;
  std::string_view order = kNewestFirst;
  bool paged = false;
  int64_t limit = -1;  // SQLite reads a negative limit as none
  int64_t offset = 0;
};

// The ids of the setups whose case-folded name equals `folded`, as a JSON array.
std::string matching_setup_ids(db::Connection& conn, const std::string& folded) {
  // With no matching name the result is "[]", which makes the IN list empty, so an unknown setup
  // lists no trades instead of lifting the filter.
  std::string ids = "[";
  db::Statement st = conn.prepare(kSetupNames);
  while (st.step()) {
    // Names are folded here and not in SQL, because SQLite's built-in case folding covers ASCII
    // letters only. The caller must pass `folded` already folded.
    if (fold_case(st.get_text(1)) != folded) continue;
    // A size above 1 means an id already follows the opening bracket. Setups 4 and 9 give "[4,9]".
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(st.get_int(0));
  }
  ids += ']';
  return ids;
}

// Adds a fragment for each filter that is set, so an unset one leaves the SQL untouched. Values
// are bound and never spliced into the text. The connection is needed for the setup filter, which
// looks up names; call this inside the listing's snapshot so that the names and the trades agree.
FilterValues build_filters(db::Connection& conn, const TradeFilters& filters) {
  FilterValues f;
  const auto add = [&](std::string_view fragment, BoundValue value) {
    f.fragments += fragment;
    f.values.push_back(std::move(value));
  };
  if (filters.account_id) add(kFilterAccount, *filters.account_id);
  // An empty ticker counts as no filter. The value is upper-cased before the exact comparison, so
  // "abc" finds trades stored as "ABC".
  if (filters.ticker && !filters.ticker->empty()) add(kFilterTicker, to_upper(*filters.ticker));
  if (filters.trade_id) add(kFilterTradeId, *filters.trade_id);
  if (filters.closed_only) f.fragments += kFilterClosed;
  if (filters.exclude_open) f.fragments += kFilterNotOpen;
  if (filters.review_status) add(kFilterReviewStatus, *filters.review_status);
  if (filters.direction) add(kFilterDirection, *filters.direction);
  if (filters.setup_folded) add(kFilterSetupIds, matching_setup_ids(conn, *filters.setup_folded));
  if (filters.close_prefix_from) add(kFilterCloseFrom, *filters.close_prefix_from);
  if (filters.close_prefix_to) add(kFilterCloseTo, *filters.close_prefix_to);
  // The filed date appears twice in the fragment but takes one placeholder, so a single value is
  // added. A trade whose filed date is empty text passes both bounds and stays listed whatever the
  // range.
  if (filters.filed_prefix_from) {
    add(" AND (" + std::string(kFiledDate) + " = '' OR " + std::string(kFiledDate) + " >= ?)",
        *filters.filed_prefix_from);
  }
  if (filters.filed_prefix_to) {
    add(" AND (" + std::string(kFiledDate) + " = '' OR " + std::string(kFiledDate) + " <= ?)",
        *filters.filed_prefix_to);
  }
  if (filters.by_close) f.order = kByClose;
  // An offset alone also makes the listing paged. The limit then stays at -1, so the page runs
  // from the offset to the end.
  if (filters.limit || filters.offset) {
    f.paged = true;
    if (filters.limit) f.limit = *filters.limit;
    if (filters.offset) f.offset = *filters.offset;
  }
  return f;
}

// Binds the filter values from index `index + 1`, in fragment order; returns the last index bound.
int bind_filter_values(db::Statement& st, const FilterValues& f, int index) {
  // Each value is bound with its own type, integer or text, as the variant holds it. The returned
  // index lets a caller continue with further placeholders in the same statement.
  for (const BoundValue& value : f.values) {
    std::visit([&](const auto& v) { st.bind(++index, v); }, value);
  }
  return index;
}

// The trade ids of the listing (its page when paged): " IN (SELECT ...)".
std::string scope_of(const FilterValues& f) {
  std::string sql(f.paged ? kPageScopeBegin : kScopeBegin);
  sql += f.fragments;
  // The order must be inside the sub-select, since LIMIT picks its rows after sorting: without it
  // the page could hold different trades than the trade statement lists. An unpaged scope has no
  // need of an order.
  if (f.paged) {
    sql += " ORDER BY ";
    sql += f.order;
    sql += kPage;
  }
  sql += kScopeEnd;
  return sql;
}

// Binds what scope_of's sub-select takes, from index `index + 1`; returns the last index bound.
int bind_scope(db::Statement& st, const FilterValues& f, int index) {
  // Also fits the trade statement itself, whose placeholders come in the same sequence: filter
  // values, then limit and offset when paged.
  index = bind_filter_values(st, f, index);
  if (f.paged) {
    st.bind(++index, f.limit);
    st.bind(++index, f.offset);
  }
  return index;
}

// Joins a query head that ends in a trade id column, the scope and the closing order or grouping.
// The caller still has to bind the values with bind_scope.
std::string scoped(std::string_view head, const FilterValues& f, std::string_view tail) {
  std::string sql(head);
  sql += scope_of(f);
  sql += tail;
  return sql;
}

// ---------------------------------------------------------------------------------------------
// Row readers

TradeRow read_trade_row(const db::Statement& st) {
  // Reads by position and serves both kSelectTrades and kSelectTradeFigures, so a column moved in
  // one must move in the other and here.
  TradeRow t;
  t.trade_id = st.get_int(0);
  t.account_id = st.get_int(1);
  t.account_name = st.get_text(2);
  t.account_display_name = st.get_opt_text(3);
  t.ticker = st.get_text(4);
  t.direction = st.get_text(5);
  t.open_datetime = st.get_text(6);
  t.close_datetime = st.get_opt_text(7);
  t.status = st.get_text(8);
  t.setup_id = st.get_opt_int(9);
  t.setup = st.get_opt_text(10);
  t.mistake = st.get_opt_text(11);
  // Null for a figures-only listing, as are the review texts and the review time below; a caller
  // cannot tell that from a trade without notes.
  t.notes = st.get_opt_text(12);
  // Read as plain text because the select replaces a null status with 'needs_review'.
  t.review_status = st.get_text(13);
  t.review_notes = st.get_opt_text(14);
  t.lesson_learned = st.get_opt_text(15);
  t.what_went_well = st.get_opt_text(16);
  t.what_went_wrong = st.get_opt_text(17);
  t.what_to_do_next_time = st.get_opt_text(18);
  t.reviewed_at = st.get_opt_text(19);
  return t;
}

// Expects a row of kAssignmentColumns. The raw_ fields describe the whole fill, the others the
// part of it given to this trade: a fill of 100 shares split 60 and 40 between two trades has
// raw_shares 100 in both rows and assigned_shares 60 and 40.
Assignment read_assignment(const db::Statement& st) {
  Assignment a;
  a.assignment_id = st.get_int(0);
  a.raw_execution_id = st.get_int(1);
  a.trade_id = st.get_int(2);
  a.execution_datetime = st.get_text(3);
  a.trade_day = st.get_text(4);
  a.ticker = st.get_text(5);
  a.raw_side = st.get_text(6);
  a.raw_shares = st.get_double(7);
  a.raw_price = st.get_opt_double(8);
  a.raw_fees = st.get_opt_double(9);
  a.raw_source = st.get_opt_text(10);
  a.raw_notes = st.get_opt_text(11);
  a.side = st.get_text(12);
  a.assigned_shares = st.get_double(13);
  a.price = st.get_double(14);
  a.realized_pl = st.get_opt_double(15);
  a.position_after_assignment = st.get_double(16);
  a.assignment_note = st.get_opt_text(17);
  return a;
}

// Column 0 holds the trade id, which is left to the caller: the listing uses it as the map key. A
// null share count or leg number stays null and does not become zero.
risk_metrics::StopLeg read_stop_leg(const db::Statement& st) {
  return {st.get_text(1), st.get_double(2), st.get_opt_double(3), st.get_opt_int(4)};
}

TradeMistake read_mistake(const db::Statement& st) { return {st.get_int(1), st.get_text(2)}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single-trade reads

std::vector<risk_metrics::StopLeg> get_active_stop_legs(db::Connection& conn, int64_t trade_id) {
  db::Statement st = conn.prepare(kStopsOfTrade);
  st.bind(1, trade_id);
  std::vector<risk_metrics::StopLeg> out;
  while (st.step()) out.push_back(read_stop_leg(st));
  return out;
}

std::vector<TradeMistake> get_trade_mistake_rows(db::Connection& conn, int64_t trade_id) {
  db::Statement st = conn.prepare(kMistakesOfTrade);
  st.bind(1, trade_id);
  std::vector<TradeMistake> out;
  while (st.step()) out.push_back(read_mistake(st));
  return out;
}

std::vector<TradeMistake> get_trade_mistake_rows(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  return get_trade_mistake_rows(conn, trade_id);
}

// Keeps the stored sort order of the mistakes.
std::vector<int64_t> get_trade_mistake_ids(const db::Database& db, int64_t trade_id) {
  std::vector<int64_t> ids;
  for (const auto& m : get_trade_mistake_rows(db, trade_id)) ids.push_back(m.mistake_id);
  return ids;
}

// Reads the trade's assignments in execution order and then attaches what concerns their fills:
// the manual fills linked to a broker fill, and a proposed counterpart for a flagged manual fill.
// Both are gathered into maps keyed by execution id first, so the final loop runs no queries. The
// listing does not come through here; it reads plain assignments and takes counts in place of
// these details.
std::vector<Assignment> get_trade_assignments(db::Connection& conn, int64_t trade_id) {
  std::vector<Assignment> rows;
  {
    db::Statement st = conn.prepare(std::string(kAssignmentColumns) + std::string(kAssignmentsOfTrade));
    st.bind(1, trade_id);
    while (st.step()) rows.push_back(read_assignment(st));
  }
  // Links and proposals are found through the trade's assignments, so without any there is nothing
  // more to read.
  if (rows.empty()) return rows;

  // Manual fills that each broker fill of the trade stands for, in link order.
  std::map<int64_t, std::vector<schemas::MatchedManualFill>> manuals_by_broker;
  {
    db::Statement st = conn.prepare(kSelectLinksOfTrade);
    st.bind(1, trade_id);
    while (st.step()) {
      schemas::MatchedManualFill fill;
      fill.match_id = st.get_int(0);
      fill.raw_execution_id = st.get_int(2);
      fill.execution_datetime = st.get_opt_text(3);
      fill.side = st.get_text(4);
      fill.shares = st.get_opt_double(5).value_or(0.0);
      fill.price = st.get_opt_double(6).value_or(0.0);
      // A link with no recorded origin is reported as "auto".
      fill.matched_by = st.get_opt_text(7).value_or("auto");
      manuals_by_broker[st.get_int(1)].push_back(std::move(fill));
    }
  }

  // Live proposals for the flagged manual fills of the trade; a later item replaces an earlier one.
  struct Proposal {
    int64_t review_id = 0;
    reconcile::CrossDayCandidate candidate;
  };
  std::map<int64_t, Proposal> proposal_by_manual;
  {
    // The items are copied out in full first, so the candidate search, which is given the same
    // connection, starts after this result has been read to its end.
    struct Item {
      int64_t review_id = 0;
      int64_t account_id = 0;
      std::string ticker;
      std::string side;
      double shares = 0;
      std::string trade_day;
      int64_t manual_id = 0;
    };
    std::vector<Item> items;
    db::Statement st = conn.prepare(kSelectProposalsOfTrade);
    st.bind(1, trade_id);
    while (st.step()) {
      items.push_back({st.get_int(0), st.get_int(1), st.get_opt_text(2).value_or(""), st.get_opt_text(3).value_or(""),
                       st.get_opt_double(4).value_or(0.0), st.get_opt_text(5).value_or(""), st.get_int(6)});
    }
    for (const auto& item : items) {
      // The candidate is searched for again on every read, from the item's own account, ticker,
      // side, shares and day, so the answer reflects the present state of the tables.
      auto candidate = reconcile::find_cross_day_candidate(conn, item.account_id, item.ticker, item.side,
                                                           item.shares, item.trade_day);
      // An item that no longer has a candidate is skipped and shows no proposal. It does not clear
      // one found for the same fill through an earlier item.
      if (!candidate) continue;
      proposal_by_manual[item.manual_id] = {item.review_id, std::move(*candidate)};
    }
  }

  for (auto& row : rows) {
    // The list is copied, not moved, because a broker fill can be assigned to the trade more than
    // once and each of those rows needs it.
    if (auto it = manuals_by_broker.find(row.raw_execution_id); it != manuals_by_broker.end()) {
      row.matched_manuals = it->second;
    }
    if (auto it = proposal_by_manual.find(row.raw_execution_id); it != proposal_by_manual.end()) {
      const auto& c = it->second.candidate;
      schemas::AssignmentPotentialMatch match;
      match.review_id = it->second.review_id;
      // Without a price, or with a price of zero, there is nothing to divide by, so the percentage
      // stays unset while the candidate is still shown.
      if (row.raw_price && *row.raw_price != 0) {
        // The size of the gap as a percentage of this fill's price, without its direction: 50.00
        // against a candidate at 50.25 gives 0.25 / 50.00 * 100 = 0.5.
        match.price_delta_pct =
            numfmt::round_half_even(std::fabs(c.price - *row.raw_price) / *row.raw_price * 100.0, 2);
      }
      match.candidate = {c.raw_execution_id, c.trade_day, c.execution_datetime, c.shares, c.price, c.source};
      row.potential_match = std::move(match);
    }
  }
  return rows;
}

std::vector<Assignment> get_trade_assignments(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  return get_trade_assignments(conn, trade_id);
}

// ---------------------------------------------------------------------------------------------
// Enrichment

namespace {

// The inputs of one enrichment: those the caller gave, the others read here once each.
struct EnrichSources {
  // These three hold data only when the caller gave none, and stay empty otherwise. They must be
  // declared before the references below: members are initialised in declaration order, and the
  // references may bind to them.
  std::vector<Assignment> read_assignments;
  std::vector<risk_metrics::StopLeg> read_stops;
  std::vector<TradeMistake> read_mistakes;
  // The references are what the enrichment uses. Each points at the caller's data or at the member
  // above, so data passed in must outlive this object.
  const std::vector<Assignment>& assignments;
  const std::vector<risk_metrics::StopLeg>& stops;
  const std::vector<TradeMistake>& mistakes;

  // A null input means "read it here", while a pointer to an empty vector means "there are none"
  // and costs no query. The listing depends on that difference.
  EnrichSources(db::Connection& conn, int64_t trade_id, const EnrichInputs& inputs)
      : read_assignments(inputs.assignments ? std::vector<Assignment>{} : get_trade_assignments(conn, trade_id)),
        read_stops(inputs.active_stops ? std::vector<risk_metrics::StopLeg>{} : get_active_stop_legs(conn, trade_id)),
        read_mistakes(inputs.mistakes ? std::vector<TradeMistake>{} : get_trade_mistake_rows(conn, trade_id)),
        assignments(inputs.assignments ? *inputs.assignments : read_assignments),
        stops(inputs.active_stops ? *inputs.active_stops : read_stops),
        mistakes(inputs.mistakes ? *inputs.mistakes : read_mistakes) {}
  // Copying is ruled out because a copy's references would still point into the object it was
  // copied from.
  EnrichSources(const EnrichSources&) = delete;
  EnrichSources& operator=(const EnrichSources&) = delete;
};

// Accepts the row by reference or as a temporary. Forwarding it several times is sound because
// each assignment takes just the fields of its own base class, and the notes are taken separately,
// so no step reads a field that an earlier one has moved away.
template <typename Row>
void copy_trade_row(TradeSummary& s, Row&& trade, const std::vector<TradeMistake>& mistakes) {
  static_cast<schemas::TradeHeader&>(s) = std::forward<Row>(trade);
  static_cast<schemas::TradeReviewColumns&>(s) = std::forward<Row>(trade);
  // Covers a null display name only; an empty one is kept as it is.
  if (!s.account_display_name) s.account_display_name = s.account_name;
  s.notes = std::forward<Row>(trade).notes;
  // Ids and names are filled together, so the same index in both lists means the same mistake.
  for (const auto& m : mistakes) {
    s.mistake_ids.push_back(m.mistake_id);
    s.mistake_names.push_back(m.name);
  }
}

// Shares, averages and realized P/L, added up one assignment at a time in the trade's order.
class PositionTotals {
 public:
  // Keeps a view of the direction, not a copy. The callers pass the summary's own direction, which
  // must not be changed or moved away until finish has run.
  explicit PositionTotals(std::string_view direction) : m_direction(direction) {}

  // Returns whether the assignment reduces the position.
  bool add(TradeSummary& s, std::string_view side, double shares, double price, std::optional<double> realized_pl) {
    // Counts the assignment before looking at its side, so one that neither adds nor reduces still
    // shows in the assignment count.
    ++m_count;
    // What counts as adding depends on the trade's direction, so the side alone does not settle
    // it. Realized P/L is taken from reducing assignments only, and a null amount adds nothing.
    if (is_add_side(m_direction, side)) {
      s.total_added_shares += shares;
      m_entry_dollars += shares * price;
    } else if (is_reduce_side(m_direction, side)) {
      s.total_reduced_shares += shares;
      m_exit_dollars += shares * price;
      if (realized_pl) s.realized_pl += *realized_pl;
      return true;
    }
    return false;
  }

  // Returns the entry dollars.
  double finish(TradeSummary& s) const {
    // Call once, after the last add. For example, adding 100 at 10 and 100 at 12, then reducing 50
    // at 14, gives entry dollars of 2200, an average entry of 11, an average exit of 14 and 150
    // open shares.
    s.assignment_count = m_count;
    // NOTE: Fractional shares leave remainders such as 0.1 + 0.2 - 0.3 = 5.6e-17. The rebuild closes
    // a trade at that size, so the summary treats it as flat too; otherwise a closed trade would show
    // a breakeven price in the quadrillions and a past-stop flag.
    const double open = s.total_added_shares - s.total_reduced_shares;
    // A negative remainder also becomes zero, so a trade with more shares reduced than added reads
    // as flat.
    s.open_shares = open > position_math::kCloseEpsilon ? open : 0.0;
    // The averages keep their initial state when no shares were added or reduced, which avoids
    // dividing by zero.
    if (s.total_added_shares > 0) s.average_entry_price = m_entry_dollars / s.total_added_shares;
    if (s.total_reduced_shares > 0) s.average_exit_price = m_exit_dollars / s.total_reduced_shares;
    return m_entry_dollars;
  }

 private:
  std::string_view m_direction;
  double m_entry_dollars = 0;
  double m_exit_dollars = 0;
  int64_t m_count = 0;
};

// Shares, averages, realized P/L and scale-outs from the assignments; returns the entry dollars.
double add_position_totals(TradeSummary& s, const std::vector<Assignment>& assignments) {
  PositionTotals totals(s.direction);
  for (const auto& a : assignments) {
    // The reducing assignments double as the list of scale-outs, in execution order.
    if (totals.add(s, a.side, a.assigned_shares, a.price, a.realized_pl)) {
      s.scale_out_assignments.push_back(
          {a.raw_execution_id, a.assignment_id, a.assigned_shares, a.price, a.execution_datetime, a.realized_pl,
           a.raw_source});
    }
    // One fill from another source is enough to set the flag, and a fill with no recorded source
    // counts as such.
    if (a.raw_source.value_or("") != kManualSource) s.has_broker_fill = true;
  }
  return totals.finish(s);
}

// Leaves the price unset when there is no quote map or no quote for the ticker. The lookup uses
// the upper-cased ticker, so the map's keys must be upper case as well.
void add_current_quote(TradeSummary& s, const quotes::QuoteMap* quote_map) {
  if (!quote_map) return;
  if (auto it = quote_map->find(to_upper(s.ticker)); it != quote_map->end()) {
    s.current_price = it->second.price;
    s.current_price_updated_at = it->second.updated_at;
  }
}

// The initial risk and the R multiple.
void add_initial_risk(TradeSummary& s, const std::vector<risk_metrics::StopLeg>& stops) {
  // Works from the average entry and the total added shares, so the position totals must be
  // finished first. It uses every share ever added, not those still open, so scaling out does not
  // by itself change the initial risk.
  s.initial_risk_dollars =
      risk_metrics::calculate_initial_risk_dollars(s.direction, s.average_entry_price, s.total_added_shares, stops);
  // Left unset unless the risk is known and above zero. A realized gain of 300 on an initial risk
  // of 150 gives 2.
  if (s.initial_risk_dollars && *s.initial_risk_dollars > 0) s.r_multiple = s.realized_pl / *s.initial_risk_dollars;
}

// Risk, breakeven, stop state and the open-trade management metrics.
void add_risk_and_stops(TradeSummary& s, double entry_dollars, const std::vector<risk_metrics::StopLeg>& stops) {
  // Comes first because the management metrics below take the initial risk as an input. The
  // current price must also be in place by now, since the open risk and those metrics read it.
  add_initial_risk(s, stops);
  s.breakeven_price =
      risk_metrics::calculate_breakeven_price(s.direction, s.average_entry_price, s.open_shares, s.realized_pl);
  s.breakeven_stop_price = s.breakeven_price;

  const risk_metrics::WorkingStopInfo info = risk_metrics::get_active_working_stop_info(s.open_shares, stops);
  s.current_open_risk = risk_metrics::calculate_current_open_risk(s.direction, s.average_entry_price, s.open_shares,
                                                                  s.current_price, stops);
  const risk_metrics::ManagementMetrics m = risk_metrics::calculate_open_trade_management_metrics(
      s.direction, s.average_entry_price, s.open_shares, s.realized_pl, s.initial_risk_dollars, entry_dollars,
      s.current_price, info, stops);

  // Takes the first working leg as the single stop price. With several legs the full list is in
  // active_stop_legs.
  if (!info.active_stop_legs.empty()) s.active_stop_price = info.active_stop_legs.front().stop_price;
  // Searches the stops as read, not the working legs derived from them, and stops at the first leg
  // with the initial role.
  for (const auto& leg : stops) {
    if (leg.stop_role == risk_metrics::kRoleInitial) {
      s.initial_stop_price = leg.stop_price;
      break;
    }
  }
  for (const auto& leg : info.active_stop_legs) s.active_stop_legs.push_back({leg.stop_price, leg.shares_covered,
                                                                              leg.leg_number});

  s.stop_source = m.stop_source;
  s.stop_status = m.stop_status;
  s.active_stop_display = m.active_stop_display;
  s.stop_shares_covered = m.stop_shares_covered;
  s.stop_coverage_mismatch = m.stop_coverage_mismatch;
  s.now_pl_dollars = m.now_pl_dollars;
  s.now_pl_percent = m.now_pl_percent;
  s.now_r_multiple = m.now_r_multiple;
  s.giveback_to_stop_dollars = m.giveback_to_stop_dollars;
  s.stop_pl_dollars = m.stop_pl_dollars;
  s.stop_r_multiple = m.stop_r_multiple;
  s.current_risk_to_stop_dollars = m.current_risk_to_stop_dollars;
  // An unknown answer is reported as not past the stop.
  s.past_stop = m.past_stop.value_or(false);
}

}  // namespace

// The steps depend on one another: the row supplies the direction for the totals, the totals
// supply averages and open shares, and the risk figures need both those and the quote. The match
// counts are not set here; the listing adds them afterwards.
TradeSummary enrich_trade_summary(db::Connection& conn, const TradeRow& trade, const EnrichInputs& inputs) {
  const EnrichSources sources(conn, trade.trade_id, inputs);
  TradeSummary s;
  copy_trade_row(s, trade, sources.mistakes);
  const double entry_dollars = add_position_totals(s, sources.assignments);
  add_current_quote(s, inputs.quote_map);
  add_risk_and_stops(s, entry_dollars, sources.stops);
  return s;
}

TradeSummary enrich_trade_summary(const db::Database& db, const TradeRow& trade, const EnrichInputs& inputs) {
  db::Connection conn = db.connect();
  return enrich_trade_summary(conn, trade, inputs);
}

// ---------------------------------------------------------------------------------------------
// Listing

void for_each_trade_summary(db::Connection& conn, const TradeFilters& filters,
                            const std::function<void(TradeSummary&&)>& on_summary) {
  // Passes an empty assignments callback, which the full version tests before collecting places
  // and before calling it.
  for_each_trade_summary(conn, filters, {}, on_summary);
}

// Reads the dependent tables into maps, then walks trades and assignments together and hands over
// one summary at a time, so memory does not grow with the assignments of the whole listing. For
// each trade `on_assignments` runs before `on_summary`. A figures-only listing never calls
// `on_assignments`. The callbacks run while the statements and the snapshot are still open, so a
// slow one prolongs the read.
void for_each_trade_summary(db::Connection& conn, const TradeFilters& filters,
                            const std::function<void(const TradeSummary&, const std::vector<Assignment>&,
                                                     const std::vector<AssignmentPlace>&)>& on_assignments,
                            const std::function<void(TradeSummary&&)>& on_summary) {
  // One read snapshot, so a rebuild committed half-way through the listing cannot pair trades with
  // the assignments of their successors. Inside a caller's transaction its snapshot applies.
  std::optional<db::Transaction> snapshot;
  // A deferred transaction takes its snapshot at its first read, not when it begins. The filters
  // are built after this line so that the setup lookup falls inside it.
  if (!conn.in_transaction()) snapshot.emplace(conn, db::TxnMode::Deferred);

  const FilterValues f = build_filters(conn, filters);
  const bool figures_only = filters.figures_only;
  std::string trades_sql = std::string(figures_only ? kSelectTradeFigures : kSelectTrades) + f.fragments +
                           " ORDER BY " + std::string(f.order);
  if (f.paged) trades_sql += kPage;
  db::Statement trades_st = conn.prepare(trades_sql);
  bind_scope(trades_st, f, 0);
  // This step already fetches the first trade, which is why both loops below are do-while:
  // stepping again at the start would skip it.
  if (!trades_st.step()) {  // nothing listed: the trade read alone
    if (snapshot) snapshot->commit();
    return;
  }

  // Trades without stops, mistakes or matches have no entry in these maps; the lookups below treat
  // that as none.
  std::unordered_map<int64_t, std::vector<risk_metrics::StopLeg>> stops;
  std::unordered_map<int64_t, std::vector<TradeMistake>> mistakes;
  std::unordered_map<int64_t, int64_t> matched;
  std::unordered_map<int64_t, int64_t> potential;
  {
    db::Statement st = conn.prepare(scoped(kStopsOfScope, f, kStopsOfScopeOrder));
    bind_scope(st, f, 0);
    while (st.step()) stops[st.get_int(0)].push_back(read_stop_leg(st));
  }
  {
    db::Statement st = conn.prepare(scoped(kMistakesOfScope, f, kMistakesOfScopeOrder));
    bind_scope(st, f, 0);
    while (st.step()) mistakes[st.get_int(0)].push_back(read_mistake(st));
  }
  // The counts are per trade, so scoping them to the listed trades gives every listed trade the
  // same counts as an unfiltered listing.
  if (!figures_only) {
    db::Statement st = conn.prepare(scoped(kMatchedCountsOfScope, f, kCountsOrder));
    bind_scope(st, f, 0);
    while (st.step()) matched[st.get_int(0)] = st.get_int(1);
  }
  if (!figures_only) {
    db::Statement st = conn.prepare(scoped(kPotentialCountsOfScope, f, kCountsOrder));
    bind_scope(st, f, 0);
    while (st.step()) potential[st.get_int(0)] = st.get_int(1);
  }
  // A figures-only listing skips the quotes and both counts, so its summaries carry neither a
  // current price nor match numbers.
  const quotes::QuoteMap quote_map = figures_only ? quotes::QuoteMap{} : quotes::get_cached_quote_map(conn);

  // Trades and assignments in the same order: each trade takes the assignment rows that follow
  // for its id, is summarised and handed on, and nothing of it is kept.
  std::string assignments_sql = std::string(figures_only ? kAssignmentFigureColumns : kAssignmentColumns) +
                                std::string(kAssignmentsOfListing) + f.fragments;
  // A LIMIT on this statement would count assignments and not trades, so the page is applied
  // through the sub-select of trade ids.
  if (f.paged) assignments_sql += " AND t.trade_id" + scope_of(f);
  assignments_sql += " ORDER BY " + std::string(f.order) + std::string(kAssignmentsInTradeOrder);
  db::Statement assignments_st = conn.prepare(assignments_sql);
  // A paged statement holds the filter fragments twice, once outside and once in the sub-select,
  // so their values are bound twice. With an account filter and a page the placeholders are
  // account, account, limit, offset: this call returns 1 and bind_scope continues from 2.
  const int bound = bind_filter_values(assignments_st, f, 0);
  if (f.paged) bind_scope(assignments_st, f, bound);
  // Reads one row ahead. The pending row belongs to the current trade or a later one, and it stays
  // pending until its trade comes up.
  bool assignment_pending = assignments_st.step();
  // Shared empty lists for trades without stops or mistakes. They outlive the loops, so pointers
  // to them stay valid.
  const std::vector<risk_metrics::StopLeg> no_stops;
  const std::vector<TradeMistake> no_mistakes;
  if (figures_only) {
    do {
      TradeRow row = read_trade_row(trades_st);
      // Both lookups use the row's id before the row is moved into the summary; from then on the
      // id is taken from the summary.
      const auto stops_it = stops.find(row.trade_id);
      const auto mistakes_it = mistakes.find(row.trade_id);
      TradeSummary s;
      copy_trade_row(s, std::move(row), mistakes_it == mistakes.end() ? no_mistakes : mistakes_it->second);
      PositionTotals totals(s.direction);
      // This pairing holds only while both statements list the same trades in the same order. If
      // they differed, a pending row could match no later trade, and the trades after it would
      // come out without assignments.
      while (assignment_pending && assignments_st.get_int(kAssignmentFigureTradeIdColumn) == s.trade_id) {
        // The side is a view into the current result row and becomes invalid with the next step,
        // so the totals must take it in before the statement moves on.
        totals.add(s, assignments_st.get_text_view(0), assignments_st.get_double(1), assignments_st.get_double(2),
                   assignments_st.get_opt_double(3));
        assignment_pending = assignments_st.step();
      }
      // Sets the average entry that the initial risk below is worked out from.
      totals.finish(s);
      add_initial_risk(s, stops_it == stops.end() ? no_stops : stops_it->second);
      on_summary(std::move(s));
    } while (trades_st.step());
    if (snapshot) snapshot->commit();
    return;
  }
  // Both lists are cleared and refilled for each trade to save allocations, so `on_assignments`
  // must copy whatever it wants to keep beyond its call.
  std::vector<Assignment> assignments;
  std::vector<AssignmentPlace> places;
  do {
    const TradeRow row = read_trade_row(trades_st);
    assignments.clear();
    places.clear();
    while (assignment_pending && assignments_st.get_int(kAssignmentTradeIdColumn) == row.trade_id) {
      assignments.push_back(read_assignment(assignments_st));
      // Filled in step with the assignments, so the same index in both lists means the same
      // assignment.
      if (on_assignments) {
        places.push_back({assignments_st.get_opt_text(kAssignmentPlaceColumn),
                          assignments_st.get_int(kAssignmentPlaceColumn + 1)});
      }
      assignment_pending = assignments_st.step();
    }
    const auto stops_it = stops.find(row.trade_id);
    const auto mistakes_it = mistakes.find(row.trade_id);
    // Every input is given, with the empty lists standing for "none". A null pointer here would
    // make the enrichment run its own query for each trade.
    const EnrichInputs inputs{&quote_map, &assignments, stops_it == stops.end() ? &no_stops : &stops_it->second,
                              mistakes_it == mistakes.end() ? &no_mistakes : &mistakes_it->second};
    TradeSummary s = enrich_trade_summary(conn, row, inputs);
    if (const auto it = matched.find(row.trade_id); it != matched.end()) s.matched_execution_count = it->second;
    if (const auto it = potential.find(row.trade_id); it != potential.end()) s.potential_match_count = it->second;
    // Must come before the next line, which moves the summary away.
    if (on_assignments) on_assignments(s, assignments, places);
    on_summary(std::move(s));
  } while (trades_st.step());
  if (snapshot) snapshot->commit();
}

void for_each_trade_summary(const db::Database& db, const TradeFilters& filters,
                            const std::function<void(TradeSummary&&)>& on_summary) {
  db::Connection conn = db.connect();
  for_each_trade_summary(conn, filters, on_summary);
}

std::vector<TradeSummary> trade_summaries(db::Connection& conn, const TradeFilters& filters) {
  std::vector<TradeSummary> out;
  for_each_trade_summary(conn, filters, [&](TradeSummary&& s) { out.push_back(std::move(s)); });
  return out;
}

std::vector<TradeSummary> trade_summaries(const db::Database& db, const TradeFilters& filters) {
  db::Connection conn = db.connect();
  return trade_summaries(conn, filters);
}

// Runs a listing filtered to one id, so the result carries the same counts and quote as in a full
// listing. Empty when the trade does not exist or has no account row, since the listing joins
// accounts.
std::optional<TradeSummary> get_trade_summary(db::Connection& conn, int64_t trade_id) {
  TradeFilters filters;
  filters.trade_id = trade_id;
  auto list = trade_summaries(conn, filters);
  if (list.empty()) return std::nullopt;
  return std::move(list.front());
}

std::optional<TradeSummary> get_trade_summary(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  return get_trade_summary(conn, trade_id);
}

// ---------------------------------------------------------------------------------------------
// Journal fields

namespace {

constexpr std::string_view kTradeExists = "SELECT 1 FROM trades WHERE trade_id = ?";
constexpr std::string_view kMistakeExists = "SELECT 1 FROM mistakes WHERE mistake_id = ?";
// Writes both columns together: a null setup or null notes clears the stored value and does not
// mean "leave unchanged".
constexpr std::string_view kUpdateClassification =
    "UPDATE trades SET setup_id = ?, notes = ?, updated_at = CURRENT_TIMESTAMP WHERE trade_id = ?";
constexpr std::string_view kDeleteTradeMistakes = "DELETE FROM trade_mistakes WHERE trade_id = ?";
constexpr std::string_view kInsertTradeMistake =
    "INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, ?)";
// The trade row keeps one mistake of its own beside the list in trade_mistakes; set_trade_mistakes
// writes both in one transaction.
constexpr std::string_view kUpdatePrimaryMistake =
    "UPDATE trades SET mistake_id = ?, updated_at = CURRENT_TIMESTAMP WHERE trade_id = ?";

constexpr std::string_view kTradeNotFound = "Trade not found.";
constexpr std::string_view kTradeNotFoundAfterUpdate = "Trade not found after update.";

// Reads through a new connection, so it must run after the commit to see the change. The trade can
// be gone by then, for instance after a delete in between, hence a separate message.
TradeSummary summary_after_update(const db::Database& db, int64_t trade_id) {
  auto summary = get_trade_summary(db, trade_id);
  if (!summary) throw RequestError(std::string(kTradeNotFoundAfterUpdate));
  return std::move(*summary);
}

}  // namespace

// The inner block closes the connection and the transaction before the summary is read through
// another connection.
TradeSummary update_trade_classification(const db::Database& db, int64_t trade_id, std::optional<int64_t> setup_id,
                                         const std::optional<std::string>& notes) {
  {
    db::Connection conn = db.connect();
    db::Transaction tx(conn);
    update_trade_classification(conn, trade_id, setup_id, notes);
    tx.commit();
  }
  return summary_after_update(db, trade_id);
}

// Neither begins nor commits a transaction; that is left to the caller. Both checks come before
// the update, so a refused call has written nothing.
void update_trade_classification(db::Connection& conn, int64_t trade_id, std::optional<int64_t> setup_id,
                                 const std::optional<std::string>& notes) {
  if (!conn.query_int(kTradeExists, trade_id)) throw RequestError(std::string(kTradeNotFound));
  if (setup_id) known_ids::require_setup(conn, *setup_id);
  conn.execute(kUpdateClassification, setup_id, notes, trade_id);
}

// Replaces the trade's whole list of mistakes, and an empty list clears it. Repeated ids keep
// their first place: 3, 1, 3 is stored as 3 with sort order 0 and 1 with sort order 1, and 3
// becomes the trade's own mistake.
TradeSummary set_trade_mistakes(const db::Database& db, int64_t trade_id, const std::vector<int64_t>& mistake_ids) {
  std::vector<int64_t> ids;
  std::set<int64_t> seen;
  for (const int64_t id : mistake_ids) {
    if (seen.insert(id).second) ids.push_back(id);
  }
  {
    db::Connection conn = db.connect();
    db::Transaction tx(conn);
    if (!conn.query_int(kTradeExists, trade_id)) throw RequestError(std::string(kTradeNotFound));
    std::string missing;
    for (const int64_t id : ids) {
      // Gathers the unknown ids before refusing, so one message names them all, as in "[7, 9]".
      // The closing bracket is added when the error is thrown.
      if (conn.query_int(kMistakeExists, id)) continue;
      missing += missing.empty() ? "[" : ", ";
      missing += std::to_string(id);
    }
    if (!missing.empty()) throw RequestError("Unknown mistake id(s): " + missing + "]");

    conn.execute(kDeleteTradeMistakes, trade_id);
    for (size_t i = 0; i < ids.size(); ++i) {
      conn.execute(kInsertTradeMistake, trade_id, ids[i], static_cast<int64_t>(i));
    }
    // The first id in the caller's order goes into the trade row; with no ids the column is set to
    // null.
    conn.execute(kUpdatePrimaryMistake, ids.empty() ? std::optional<int64_t>() : ids.front(), trade_id);
    tx.commit();
  }
  return summary_after_update(db, trade_id);
}

// ---------------------------------------------------------------------------------------------
// CSV export

namespace {

// Appends one field, quoted only when it holds a comma, a double quote or a line break.
void append_csv_field(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  // Inside a quoted field a double quote is written twice: the value 6" pipe becomes "6"" pipe".
  out += '"';
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A missing number leaves the field empty, which keeps it distinct from zero.
void append_csv_number(std::string& out, std::optional<double> value) {
  if (value) out += numfmt::shortest(*value);
}

}  // namespace

std::string export_trades_csv(const db::Database& db, const TradeFilters& filters) {
  std::string out;
  write_trades_csv(db, filters, out, [] {});
  return out;
}

// Appends to `out` and never reads it back, so `after_row` may send off what has gathered and
// clear the string. It is called after the header and after each trade, which lets a long export
// run without holding the whole text.
void write_trades_csv(const db::Database& db, const TradeFilters& filters, std::string& out,
                      const std::function<void()>& after_row) {
  out +=
      "trade_id,account,ticker,direction,status,open_datetime,close_datetime,shares,avg_entry,realized_pl,"
      "r_multiple,setup,notes\r\n";
  // The header is handed over before the database is opened, so an error from there on can reach a
  // caller that has already sent it.
  after_row();
  db::Connection conn = db.connect();
  // Begun here so that the notes and the trades come from one snapshot. The listing finds the
  // transaction open and does not begin its own.
  db::Transaction snapshot(conn, db::TxnMode::Deferred);
  const std::map<int64_t, std::string> notes = notes_log::notes_joined_by_trade(conn);
  for_each_trade_summary(conn, filters, [&](TradeSummary&& s) {
    out += std::to_string(s.trade_id);
    out += ',';
    // Falls back to the account name for an empty display name as well; the summary itself has
    // already replaced a null one.
    const bool has_display = s.account_display_name && !s.account_display_name->empty();
    append_csv_field(out, has_display ? *s.account_display_name : s.account_name);
    out += ',';
    append_csv_field(out, s.ticker);
    out += ',';
    append_csv_field(out, s.direction);
    out += ',';
    append_csv_field(out, s.status);
    out += ',';
    append_csv_field(out, s.open_datetime);
    out += ',';
    if (s.close_datetime) append_csv_field(out, *s.close_datetime);
    out += ',';
    // The shares column holds the open shares, so a closed trade shows zero and not the size it
    // once had.
    append_csv_number(out, s.open_shares);
    out += ',';
    append_csv_number(out, s.average_entry_price);
    out += ',';
    append_csv_number(out, s.realized_pl);
    out += ',';
    append_csv_number(out, s.r_multiple);
    out += ',';
    if (s.setup) append_csv_field(out, *s.setup);
    out += ',';
    // The notes come from the joined notes log read above, not from the summary's own notes field;
    // a trade without an entry there leaves the column empty.
    if (const auto it = notes.find(s.trade_id); it != notes.end()) append_csv_field(out, it->second);
    out += "\r\n";
    after_row();
  });
  snapshot.commit();
}

}  // namespace lw::trades
