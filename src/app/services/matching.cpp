#include "app/services/matching.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/batch_insert.hpp"
#include "app/services/position_math.hpp"
#include "app/services/utils.hpp"

namespace lw::matching {

namespace {

using position_math::kCloseEpsilon;
using position_math::OpenTradeState;

constexpr std::string_view kAddNote = "Add / scale-in";
constexpr std::string_view kReduceNote = "LIFO reduce";
constexpr std::string_view kProvisionalShortNote =
    "Opening-balance review: Sell had no earlier Buy in imported/manual raw executions; temporarily treated as an "
    "open short. Add the missing prior Buy to resolve.";
constexpr std::string_view kProvisionalLongNote =
    "Opening-balance review: Buy to Cover had no earlier Sell Short in imported/manual raw executions; temporarily "
    "treated as an open long. Add the missing prior short sale to resolve.";

// ---------------------------------------------------------------------------------------------
// Statements. Each is prepared at most once per call and reused for every ticker and row.

enum class Sql : std::size_t {
  ClosedExists,
  LastAssigned,
  UnassignedBefore,
  NewUnassigned,
  MaxTradeId,
  NextTradeId,
  KeyRows,
  KeyRowsUnclosed,
  NewTrades,
  DeleteAllTrades,
  MaxRemainingOrder,
  MaxUnclosedOrder,
  SelectAllExecutions,
  TailTrades,
  TradeExecutions,
  DeleteTrade,
  SelectTailExecution,
  SelectNewExecutions,
  Count,
};

// The conditions of a tail-only rebuild (?1 account, ?2 ticker), each read from an index: a
// closed trade exists (the ticker's trades in id order, usually the first one); the last assigned
// execution, found from the end of the ticker's index past the new unassigned ones; and no
// unassigned execution that takes part in the walk comes before it (?3 its time, ?4 its id).
// The last check reads every fill before that execution; when the caller names the first fill
// that is new, only the new fills are read instead (kNewUnassigned).
constexpr std::string_view kClosedExists = R"sql(
  SELECT EXISTS (SELECT 1 FROM trades t WHERE t.account_id = ?1 AND t.ticker = ?2 AND t.status = 'Closed'))sql";

constexpr std::string_view kLastAssigned = R"sql(
  SELECT r.execution_datetime, r.raw_execution_id FROM raw_executions r
  WHERE r.account_id = ?1 AND r.ticker = ?2
    AND EXISTS (SELECT 1 FROM execution_assignments a WHERE a.raw_execution_id = r.raw_execution_id)
  ORDER BY r.execution_datetime DESC, r.raw_execution_id DESC LIMIT 1)sql";

constexpr std::string_view kUnassignedBefore = R"sql(
  SELECT EXISTS (
    SELECT 1 FROM raw_executions u
    WHERE u.account_id = ?1 AND u.ticker = ?2
      AND (u.execution_datetime < ?3 OR (u.execution_datetime = ?3 AND u.raw_execution_id < ?4))
      AND NOT EXISTS (SELECT 1 FROM execution_assignments a WHERE a.raw_execution_id = u.raw_execution_id)
      AND NOT EXISTS (SELECT 1 FROM execution_matches m
                      WHERE m.manual_raw_execution_id = u.raw_execution_id AND m.status = 'active')))sql";

// The account's unassigned executions from ?2 on that take part in the walk, read along the row
// ids (the unary plus keeps the planner off the account's index, which would read every fill).
constexpr std::string_view kNewUnassigned = R"sql(
  SELECT r.ticker, r.execution_datetime, r.raw_execution_id FROM raw_executions r
  WHERE r.raw_execution_id >= ?2 AND +r.account_id = ?1
    AND NOT EXISTS (SELECT 1 FROM execution_assignments a WHERE a.raw_execution_id = r.raw_execution_id)
    AND NOT EXISTS (SELECT 1 FROM execution_matches m
                    WHERE m.manual_raw_execution_id = r.raw_execution_id AND m.status = 'active'))sql";

constexpr std::string_view kMaxTradeId = "SELECT COALESCE(MAX(trade_id), 0) FROM trades";

// The id AUTOINCREMENT gives the next trade: past the highest ever used and the highest present.
constexpr std::string_view kNextTradeId = R"sql(
  SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'trades'), 0),
             COALESCE((SELECT MAX(trade_id) FROM trades), 0)) + 1)sql";

// Every assignment of the ticker's trades from id ?3 on (?1 account, ?2 ticker) with its execution,
// in key order within each trade. The trade id bounds the walk of the (account, ticker) index,
// whose entries end with it.
constexpr std::string_view kKeyRows = R"sql(
  SELECT t.trade_id, t.direction, r.raw_execution_id, r.side, r.execution_datetime, r.trade_day,
         a.assigned_shares, a.price
  FROM trades t
  JOIN execution_assignments a ON a.trade_id = t.trade_id
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id
  WHERE t.account_id = ?1 AND t.ticker = ?2 AND t.trade_id >= ?3
  ORDER BY t.trade_id, r.execution_datetime, r.raw_execution_id, a.assignment_id)sql";

// The same for the trades that are not closed. Their partial index is named: the planner, which
// knows no sizes, would take the index of all the ticker's trades just as well.
constexpr std::string_view kKeyRowsUnclosed = R"sql(
  SELECT t.trade_id, t.direction, r.raw_execution_id, r.side, r.execution_datetime, r.trade_day,
         a.assigned_shares, a.price
  FROM trades t INDEXED BY idx_trades_account_ticker_unclosed
  JOIN execution_assignments a ON a.trade_id = t.trade_id
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id
  WHERE t.account_id = ?1 AND t.ticker = ?2 AND t.status <> 'Closed' AND t.trade_id >= ?3
  ORDER BY t.trade_id, r.execution_datetime, r.raw_execution_id, a.assignment_id)sql";

constexpr std::string_view kNewTrades = R"sql(
  SELECT t.trade_id FROM trades t WHERE t.account_id = ?1 AND t.ticker = ?2 AND t.trade_id >= ?3
  ORDER BY t.open_datetime, t.trade_id)sql";

constexpr std::string_view kDeleteAllTrades = "DELETE FROM trades WHERE account_id = ? AND ticker = ?";

// The highest number among the assignments that remain once the walked trades are gone, read
// where it lies: every walk numbers its assignments in time order after the ones it keeps, and a
// trade the tail closes or a provisional trade it makes ends on a new fill, so the highest kept
// number belongs to the latest execution that still has an assignment, or to a trade that is not
// closed (a provisional one). Both are read from the end of an index.
constexpr std::string_view kMaxRemainingOrder = R"sql(
  SELECT COALESCE(MAX(a.assignment_order), 0) FROM execution_assignments a
  WHERE a.raw_execution_id = (
    SELECT r.raw_execution_id FROM raw_executions r
    WHERE r.account_id = ?1 AND r.ticker = ?2
      AND EXISTS (SELECT 1 FROM execution_assignments k WHERE k.raw_execution_id = r.raw_execution_id)
    ORDER BY r.execution_datetime DESC, r.raw_execution_id DESC LIMIT 1))sql";

constexpr std::string_view kMaxUnclosedOrder = R"sql(
  SELECT COALESCE(MAX(a.assignment_order), 0)
  FROM trades t INDEXED BY idx_trades_account_ticker_unclosed
  JOIN execution_assignments a ON a.trade_id = t.trade_id
  WHERE t.account_id = ?1 AND t.ticker = ?2 AND t.status <> 'Closed')sql";

constexpr std::string_view kSelectFirstTradeOfFill = R"sql(
  SELECT trade_id FROM execution_assignments WHERE raw_execution_id = ? ORDER BY assignment_id LIMIT 1)sql";

constexpr std::string_view kSelectAllExecutions = R"sql(
  SELECT r.raw_execution_id, r.execution_datetime, r.trade_day, r.side, r.shares, r.price
  FROM raw_executions r
  WHERE r.account_id = ? AND r.ticker = ?
    AND NOT EXISTS (SELECT 1 FROM execution_matches m
                    WHERE m.manual_raw_execution_id = r.raw_execution_id AND m.status = 'active')
  ORDER BY r.execution_datetime, r.raw_execution_id)sql";

// The trades a tail-only rebuild walks again (?1 account, ?2 ticker): every trade that is not
// closed except a provisional trade as the walk made it (its note and one assignment with that
// note). A provisional trade is never on a stack, so nothing after its sale changes it; the sale
// that made it keeps its part there like a closed part.
constexpr std::string_view kTailTrades = R"sql(
  SELECT t.trade_id FROM trades t INDEXED BY idx_trades_account_ticker_unclosed
  WHERE t.account_id = ?1 AND t.ticker = ?2 AND t.status <> 'Closed'
    AND NOT (t.status = 'Open' AND t.notes LIKE 'Opening-balance review%'
             AND (SELECT COUNT(*) FROM execution_assignments a WHERE a.trade_id = t.trade_id) = 1
             AND EXISTS (SELECT 1 FROM execution_assignments a
                         WHERE a.trade_id = t.trade_id AND a.assignment_note = t.notes)))sql";

constexpr std::string_view kTradeExecutions =
    "SELECT DISTINCT raw_execution_id FROM execution_assignments WHERE trade_id = ?";

constexpr std::string_view kDeleteTrade = "DELETE FROM trades WHERE trade_id = ?";

// One execution that takes part in the walk, with the shares and number of each assignment it
// keeps, in assignment order (one row with NULLs when it keeps none).
constexpr std::string_view kSelectTailExecution = R"sql(
  SELECT r.raw_execution_id, r.execution_datetime, r.trade_day, r.side, r.shares, r.price, a.assigned_shares,
         a.assignment_order
  FROM raw_executions r
  LEFT JOIN execution_assignments a ON a.raw_execution_id = r.raw_execution_id
  WHERE r.raw_execution_id = ?
    AND NOT EXISTS (SELECT 1 FROM execution_matches m
                    WHERE m.manual_raw_execution_id = r.raw_execution_id AND m.status = 'active')
  ORDER BY a.assignment_order, a.assignment_id)sql";

// The new executions: unassigned ones after the last assigned one (?3 its time, ?4 its id).
constexpr std::string_view kSelectNewExecutions = R"sql(
  SELECT r.raw_execution_id, r.execution_datetime, r.trade_day, r.side, r.shares, r.price
  FROM raw_executions r
  WHERE r.account_id = ?1 AND r.ticker = ?2 AND r.execution_datetime >= ?3
    AND (r.execution_datetime > ?3 OR r.raw_execution_id > ?4)
    AND NOT EXISTS (SELECT 1 FROM execution_assignments a WHERE a.raw_execution_id = r.raw_execution_id)
    AND NOT EXISTS (SELECT 1 FROM execution_matches m
                    WHERE m.manual_raw_execution_id = r.raw_execution_id AND m.status = 'active')
  ORDER BY r.execution_datetime, r.raw_execution_id)sql";

// created_at and updated_at take the current time by default, which is also the closing stamp of
// a trade that is inserted already closed. The walk's trades are written in batches with the ids
// AUTOINCREMENT would give them one by one, so that their assignments can name them.
constexpr std::string_view kInsertTradesHead =
    "INSERT INTO trades (trade_id, account_id, ticker, direction, open_datetime, close_datetime, status, notes)";
constexpr int kInsertTradesColumns = 8;

constexpr std::string_view kInsertAssignmentsHead =
    "INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price, realized_pl, "
    "position_after_assignment, assignment_order, assignment_note)";
constexpr int kInsertAssignmentsColumns = 9;

constexpr std::string_view kInsertAssignment = R"sql(
  INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price, realized_pl,
                                     position_after_assignment, assignment_order, assignment_note)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))sql";

std::string_view sql_text(Sql which) {
  switch (which) {
    case Sql::ClosedExists: return kClosedExists;
    case Sql::LastAssigned: return kLastAssigned;
    case Sql::UnassignedBefore: return kUnassignedBefore;
    case Sql::NewUnassigned: return kNewUnassigned;
    case Sql::MaxTradeId: return kMaxTradeId;
    case Sql::NextTradeId: return kNextTradeId;
    case Sql::KeyRows: return kKeyRows;
    case Sql::KeyRowsUnclosed: return kKeyRowsUnclosed;
    case Sql::NewTrades: return kNewTrades;
    case Sql::DeleteAllTrades: return kDeleteAllTrades;
    case Sql::MaxRemainingOrder: return kMaxRemainingOrder;
    case Sql::MaxUnclosedOrder: return kMaxUnclosedOrder;
    case Sql::SelectAllExecutions: return kSelectAllExecutions;
    case Sql::TailTrades: return kTailTrades;
    case Sql::TradeExecutions: return kTradeExecutions;
    case Sql::DeleteTrade: return kDeleteTrade;
    case Sql::SelectTailExecution: return kSelectTailExecution;
    case Sql::SelectNewExecutions: return kSelectNewExecutions;
    case Sql::Count: break;
  }
  return {};
}

// Prepares each statement on first use and hands it back reset, without bindings, afterwards.
class Statements {
 public:
  explicit Statements(db::Connection& conn) : m_conn(conn) {}

  db::Statement& get(Sql which) {
    auto& slot = m_slots[static_cast<std::size_t>(which)];
    if (!slot) {
      slot.emplace(m_conn.prepare(sql_text(which)));
    } else {
      slot->reset();
      slot->clear_bindings();
    }
    return *slot;
  }

  db::Connection& connection() { return m_conn; }
  journal_snapshot::JournalWriter& journal_writer() { return m_journal_writer; }
  journal_snapshot::JournalReader& journal_reader() { return m_journal_reader; }
  batch::BatchInsert& trade_rows() { return m_trade_rows; }
  batch::BatchInsert& assignment_rows() { return m_assignment_rows; }

 private:
  db::Connection& m_conn;
  journal_snapshot::JournalWriter m_journal_writer{m_conn};
  journal_snapshot::JournalReader m_journal_reader{m_conn};
  batch::BatchInsert m_trade_rows{m_conn, kInsertTradesHead, kInsertTradesColumns};
  batch::BatchInsert m_assignment_rows{m_conn, kInsertAssignmentsHead, kInsertAssignmentsColumns};
  std::array<std::optional<db::Statement>, static_cast<std::size_t>(Sql::Count)> m_slots;
};

// ---------------------------------------------------------------------------------------------
// Trade keys

struct TradeKeys {
  PreservationKey durable;
  std::optional<SemanticKey> semantic;
};

// Running sums over one group of rows (the opening rows, or all rows) of one trade.
struct KeyRowGroup {
  bool any = false;
  int64_t first_execution_id = 0;
  std::string first_datetime;
  std::string first_day;
  double shares = 0.0;
  double amount = 0.0;

  void take(int64_t execution_id, std::string_view datetime, std::string_view day, double row_shares, double price) {
    if (!any) {
      any = true;
      first_execution_id = execution_id;
      first_datetime = datetime;
      first_day = day;
    }
    shares += row_shares;
    amount += row_shares * price;
  }
};

std::optional<SemanticKey> semantic_key_of(const std::string& direction, const KeyRowGroup& rows) {
  if (!rows.any || rows.shares <= kCloseEpsilon) return std::nullopt;
  SemanticKey key;
  key.direction = direction;
  key.trade_day = rows.first_day.empty() ? rows.first_datetime.substr(0, 10) : rows.first_day;
  key.minute = rows.first_datetime.substr(0, 16);
  key.shares = numfmt::round_half_even(rows.shares, 6);
  key.avg_price = numfmt::round_half_even(rows.amount / rows.shares, 4);
  return key;
}

// Durable and look-alike keys of the filtered trades that have assignments, in one read.
std::unordered_map<int64_t, TradeKeys> trade_keys(Statements& st, int64_t account_id, std::string_view ticker,
                                                  bool include_closed, int64_t min_trade_id) {
  std::unordered_map<int64_t, TradeKeys> keys;
  db::Statement& q = st.get(include_closed ? Sql::KeyRows : Sql::KeyRowsUnclosed);
  q.bind_all(account_id, ticker, min_trade_id);

  int64_t trade_id = 0;
  std::string direction;
  KeyRowGroup opening;
  KeyRowGroup all;
  int64_t lowest_execution_id = 0;
  auto finish = [&] {
    if (!all.any) return;
    TradeKeys k;
    k.durable = {direction, opening.any ? opening.first_execution_id : lowest_execution_id};
    k.semantic = semantic_key_of(direction, opening.any ? opening : all);
    keys.emplace(trade_id, std::move(k));
  };

  while (q.step()) {
    const int64_t row_trade = q.get_int(0);
    if (!all.any || row_trade != trade_id) {
      finish();
      trade_id = row_trade;
      direction = q.get_text(1);
      opening = {};
      all = {};
      lowest_execution_id = 0;
    }
    const int64_t execution_id = q.get_int(2);
    const std::string_view side = q.get_text_view(3);
    const bool is_opening = is_add_side(direction, side);
    const std::string_view datetime = q.get_text_view(4);
    const std::string_view day = q.get_text_view(5);
    const double shares = q.get_double(6);
    const double price = q.get_double(7);
    if (!all.any || execution_id < lowest_execution_id) lowest_execution_id = execution_id;
    all.take(execution_id, datetime, day, shares, price);
    if (is_opening) opening.take(execution_id, datetime, day, shares, price);
  }
  finish();
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Snapshot and restore on a shared statement set

// With `only`, trades outside that sorted list are left out too.
TradePreservationSnapshots snapshot_impl(Statements& st, int64_t account_id, std::string_view ticker,
                                         bool include_closed, const std::vector<int64_t>* only = nullptr) {
  const auto keys = trade_keys(st, account_id, ticker, include_closed, /*min_trade_id=*/0);
  TradePreservationSnapshots snapshots;
  if (keys.empty()) return snapshots;

  std::vector<PreservationKey> ambiguous;
  for (const auto& [trade_id, k] : keys) {
    if (only && !std::binary_search(only->begin(), only->end(), trade_id)) continue;
    TradePreservationSnapshot snap;
    snap.old_trade_id = trade_id;
    snap.preservation_key = k.durable;
    snap.semantic_key = k.semantic;
    auto [pos, inserted] = snapshots.try_emplace(snap.preservation_key, std::move(snap));
    if (!inserted) ambiguous.push_back(pos->first);
  }
  for (const auto& key : ambiguous) snapshots.erase(key);
  if (snapshots.empty()) return snapshots;

  std::vector<int64_t> trade_ids;
  trade_ids.reserve(snapshots.size());
  for (const auto& [key, snap] : snapshots) trade_ids.push_back(snap.old_trade_id);
  auto journals = st.journal_reader().read(trade_ids);
  for (auto& [key, snap] : snapshots) {
    const auto found = journals.find(snap.old_trade_id);
    if (found != journals.end()) snap.journal = std::move(found->second);
  }
  return snapshots;
}

int64_t restore_impl(Statements& st, int64_t account_id, std::string_view ticker,
                     const TradePreservationSnapshots& snapshots, int64_t min_new_trade_id) {
  if (snapshots.empty()) return 0;

  std::vector<int64_t> new_trades;
  db::Statement& list = st.get(Sql::NewTrades);
  list.bind_all(account_id, ticker, min_new_trade_id);
  while (list.step()) new_trades.push_back(list.get_int(0));
  if (new_trades.empty()) return 0;

  const auto keys = trade_keys(st, account_id, ticker, /*include_closed=*/true, min_new_trade_id);
  std::vector<const TradePreservationSnapshot*> carried_to(new_trades.size(), nullptr);
  std::unordered_set<const TradePreservationSnapshot*> used;
  int64_t carried = 0;

  // Durable pass, in the order of the new trades.
  for (std::size_t i = 0; i < new_trades.size(); ++i) {
    const auto k = keys.find(new_trades[i]);
    if (k == keys.end()) continue;
    const auto snap = snapshots.find(k->second.durable);
    if (snap == snapshots.end() || !used.insert(&snap->second).second) continue;
    carried_to[i] = &snap->second;
  }

  // Look-alike pass: a key carries only when exactly one snapshot and one new trade share it.
  std::map<SemanticKey, std::pair<int, const TradePreservationSnapshot*>> free_snapshots;
  for (const auto& [key, snap] : snapshots) {
    if (!snap.semantic_key || used.contains(&snap)) continue;
    auto& entry = free_snapshots[*snap.semantic_key];
    ++entry.first;
    entry.second = &snap;
  }
  if (!free_snapshots.empty()) {
    std::map<SemanticKey, std::pair<int, std::size_t>> free_trades;
    for (std::size_t i = 0; i < new_trades.size(); ++i) {
      if (carried_to[i]) continue;
      const auto k = keys.find(new_trades[i]);
      if (k == keys.end() || !k->second.semantic) continue;
      auto& entry = free_trades[*k->second.semantic];
      ++entry.first;
      entry.second = i;
    }
    for (const auto& [key, trade] : free_trades) {
      const auto snap = free_snapshots.find(key);
      if (trade.first != 1 || snap == free_snapshots.end() || snap->second.first != 1) continue;
      carried_to[trade.second] = snap->second.second;
    }
  }

  for (std::size_t i = 0; i < new_trades.size(); ++i) {
    if (!carried_to[i]) continue;
    st.journal_writer().write(new_trades[i], carried_to[i]->journal, journal_snapshot::WriteMode::Replace);
    ++carried;
  }
  return carried;
}

// ---------------------------------------------------------------------------------------------
// The walk

struct Execution {
  int64_t raw_execution_id = 0;
  std::string datetime;
  std::string trade_day;
  std::string side;
  double shares = 0.0;
  double price = 0.0;
};

struct DerivedTrade {
  OpenTradeState state;
  std::string_view status = "Open";
  const std::string* close_datetime = nullptr;
  std::optional<std::string_view> notes;
};

struct DerivedAssignment {
  std::size_t trade = 0;  // index into the derived trades
  int64_t raw_execution_id = 0;
  double shares = 0.0;
  std::string_view side;
  double price = 0.0;
  double realized_pl = 0.0;
  double position_after = 0.0;
  int64_t order = 0;
  std::string_view note;
};

struct WalkResult {
  std::vector<DerivedTrade> trades;  // in creation order
  std::vector<DerivedAssignment> assignments;  // in assignment order
};

// Walks the executions (already in time order) into trades and assignments: same-day adds join
// the newest trade of their direction, reduces take from the newest open trade first, and a
// reduce that finds nothing open books the rest on a provisional opposite trade.
WalkResult walk_executions(const std::vector<Execution>& executions, int64_t order) {
  WalkResult out;
  std::vector<std::size_t> long_stack;
  std::vector<std::size_t> short_stack;

  auto assign = [&](std::size_t trade, const Execution& e, double shares, std::string_view side, double pl,
                    double position_after, std::string_view note) {
    out.assignments.push_back({trade, e.raw_execution_id, shares, side, e.price, pl, position_after, ++order, note});
  };

  for (const Execution& e : executions) {
    const std::string_view direction = direction_for_side(e.side);
    auto& stack = direction == kDirectionLong ? long_stack : short_stack;

    if (is_add_side(direction, e.side)) {
      std::size_t index;
      if (!stack.empty() && out.trades[stack.back()].state.last_add_day == e.trade_day) {
        index = stack.back();
      } else {
        index = out.trades.size();
        DerivedTrade& t = out.trades.emplace_back();
        t.state.walk.direction = direction;
        t.state.open_datetime = e.datetime;
        stack.push_back(index);
      }
      OpenTradeState& s = out.trades[index].state;
      s.walk.add(e.shares, e.price);
      s.last_add_day = e.trade_day;
      assign(index, e, e.shares, e.side, 0.0, s.walk.open_qty, kAddNote);
      continue;
    }

    double remainder = e.shares;
    while (remainder > kCloseEpsilon) {
      if (stack.empty()) {
        const bool sell = e.side == kSideSell;
        const std::size_t index = out.trades.size();
        DerivedTrade& t = out.trades.emplace_back();
        t.state.walk.direction = sell ? kDirectionShort : kDirectionLong;
        t.state.open_datetime = e.datetime;
        t.notes = sell ? kProvisionalShortNote : kProvisionalLongNote;
        assign(index, e, remainder, sell ? kSideSellShort : kSideBuy, 0.0, remainder, *t.notes);
        break;
      }
      const std::size_t index = stack.back();
      DerivedTrade& t = out.trades[index];
      const double shares = std::min(remainder, t.state.walk.open_qty);
      const double pl = t.state.walk.reduce(shares, e.price);
      remainder -= shares;
      assign(index, e, shares, e.side, pl, std::max(0.0, t.state.walk.open_qty), kReduceNote);
      if (t.state.walk.is_flat()) {
        t.status = "Closed";
        t.close_datetime = &e.datetime;
        stack.pop_back();
      }
    }
  }
  return out;
}

// Whether the ticker may keep its closed history, and if so its last assigned execution.
struct TailStart {
  std::string datetime;
  int64_t raw_execution_id = 0;
};

bool before(const std::string& datetime, int64_t id, const TailStart& start) {
  return std::tie(datetime, id) < std::tie(start.datetime, start.raw_execution_id);
}

// The new fills of a rebuild whose caller names the first of them: the earliest unassigned one of
// each ticker that takes part in the walk. Read in one pass over the new rows when first asked, so
// a ticker's check costs its new fills and not its history.
class NewFills {
 public:
  explicit NewFills(int64_t first_id) : m_first_id(first_id) {}

  bool any_before(Statements& st, int64_t account_id, std::string_view ticker, const TailStart& start) {
    if (!m_loaded) {
      m_loaded = true;
      db::Statement& q = st.get(Sql::NewUnassigned);
      q.bind_all(account_id, m_first_id);
      while (q.step()) {
        Earliest fill{q.get_text(1), q.get_int(2)};
        const auto [it, inserted] = m_earliest.try_emplace(q.get_text(0), fill);
        if (!inserted && std::tie(fill.datetime, fill.id) < std::tie(it->second.datetime, it->second.id)) {
          it->second = std::move(fill);
        }
      }
      q.reset();
    }
    const auto it = m_earliest.find(ticker);
    return it != m_earliest.end() && before(it->second.datetime, it->second.id, start);
  }

 private:
  struct Earliest {
    std::string datetime;
    int64_t id = 0;
  };
  int64_t m_first_id;
  bool m_loaded = false;
  std::map<std::string, Earliest, std::less<>> m_earliest;
};

std::optional<TailStart> tail_start(Statements& st, NewFills* new_fills, int64_t account_id,
                                    std::string_view ticker) {
  {
    db::Statement& q = st.get(Sql::ClosedExists);
    q.bind_all(account_id, ticker);
    const bool closed = q.step() && q.get_int(0) != 0;
    q.reset();
    if (!closed) return std::nullopt;
  }
  std::optional<TailStart> start;
  {
    db::Statement& q = st.get(Sql::LastAssigned);
    q.bind_all(account_id, ticker);
    if (q.step()) start = TailStart{q.get_text(0), q.get_int(1)};
    q.reset();
  }
  if (!start) return std::nullopt;
  bool earlier_unassigned = false;
  if (new_fills) {
    earlier_unassigned = new_fills->any_before(st, account_id, ticker, *start);
  } else {
    db::Statement& q = st.get(Sql::UnassignedBefore);
    q.bind_all(account_id, ticker, start->datetime, start->raw_execution_id);
    earlier_unassigned = q.step() && q.get_int(0) != 0;
    q.reset();
  }
  if (earlier_unassigned) return std::nullopt;
  return start;
}

int64_t single_int(Statements& st, Sql which, int64_t account_id, std::string_view ticker) {
  db::Statement& q = st.get(which);
  q.bind_all(account_id, ticker);
  const int64_t value = q.step() ? q.get_int(0) : 0;
  q.reset();
  return value;
}

int64_t single_int(Statements& st, Sql which) {
  db::Statement& q = st.get(which);
  const int64_t value = q.step() ? q.get_int(0) : 0;
  q.reset();
  return value;
}

// The executions a tail-only rebuild walks, once the walked trades are gone: those that had an
// assignment on one of them, each with the shares its kept assignments leave over, and the new
// ones. A sale that closed a trade and booked its rest on a trade that is not closed comes back
// with that rest alone. The closed parts of a reduce always come first (a trade above a still-open
// one on the stack closes before it), so the rest is taken off in assignment order, exactly as the
// walk took it, and walking it on top of the kept history gives the rows a walk of the whole
// ticker would give.
// `kept_order` receives the highest number among the assignments the executions keep.
std::vector<Execution> tail_executions(Statements& st, int64_t account_id, std::string_view ticker,
                                       const std::vector<int64_t>& rewalked, const TailStart& start,
                                       int64_t& kept_order) {
  std::vector<Execution> executions;
  db::Statement& one = st.get(Sql::SelectTailExecution);
  for (const int64_t id : rewalked) {
    one.reset();
    one.bind_all(id);
    bool found = false;
    bool kept_parts = false;
    double remainder = 0.0;
    while (one.step()) {
      if (!found) {
        found = true;
        executions.push_back(
            {id, one.get_text(1), one.get_text(2), one.get_text(3), one.get_double(4), one.get_double(5)});
        remainder = executions.back().shares;
      }
      if (!one.is_null(6)) {
        kept_parts = true;
        remainder -= one.get_double(6);
        kept_order = std::max(kept_order, one.get_int(7));
      }
    }
    if (kept_parts) {
      if (remainder > kCloseEpsilon) {
        executions.back().shares = remainder;
      } else {
        executions.pop_back();
      }
    }
  }
  db::Statement& fresh = st.get(Sql::SelectNewExecutions);
  fresh.bind_all(account_id, ticker, start.datetime, start.raw_execution_id);
  while (fresh.step()) {
    executions.push_back(
        {fresh.get_int(0), fresh.get_text(1), fresh.get_text(2), fresh.get_text(3), fresh.get_double(4),
         fresh.get_double(5)});
  }
  std::sort(executions.begin(), executions.end(), [](const Execution& x, const Execution& y) {
    return std::tie(x.datetime, x.raw_execution_id) < std::tie(y.datetime, y.raw_execution_id);
  });
  return executions;
}

RebuildResult rebuild_ticker(Statements& st, NewFills* new_fills, int64_t account_id, std::string_view ticker,
                            bool preserve_closed) {
  const std::optional<TailStart> start =
      preserve_closed ? tail_start(st, new_fills, account_id, ticker) : std::optional<TailStart>();
  const bool tail_only = start.has_value();

  int64_t max_trade_id = 0;
  {
    db::Statement& q = st.get(Sql::MaxTradeId);
    if (q.step()) max_trade_id = q.get_int(0);
    q.reset();
  }

  // Tail-only: the trades walked again and the executions they hold.
  std::vector<int64_t> walked_trades;
  std::vector<int64_t> rewalked;
  if (tail_only) {
    db::Statement& q = st.get(Sql::TailTrades);
    q.bind_all(account_id, ticker);
    while (q.step()) walked_trades.push_back(q.get_int(0));
    std::sort(walked_trades.begin(), walked_trades.end());
    db::Statement& ex = st.get(Sql::TradeExecutions);
    for (const int64_t trade_id : walked_trades) {
      ex.reset();
      ex.bind_all(trade_id);
      while (ex.step()) rewalked.push_back(ex.get_int(0));
    }
    std::sort(rewalked.begin(), rewalked.end());
    rewalked.erase(std::unique(rewalked.begin(), rewalked.end()), rewalked.end());
  }

  const TradePreservationSnapshots snapshots =
      tail_only ? snapshot_impl(st, account_id, ticker, /*include_closed=*/false, &walked_trades)
                : snapshot_impl(st, account_id, ticker, /*include_closed=*/true);

  if (tail_only) {
    db::Statement& del = st.get(Sql::DeleteTrade);
    for (const int64_t trade_id : walked_trades) {
      del.reset();
      del.run_with(trade_id);
    }
  } else {
    db::Statement& del = st.get(Sql::DeleteAllTrades);
    del.run_with(account_id, ticker);
  }
  int64_t first_order = 0;
  std::vector<Execution> executions;
  if (tail_only) {
    executions = tail_executions(st, account_id, ticker, rewalked, *start, first_order);
    first_order = std::max({first_order, single_int(st, Sql::MaxRemainingOrder, account_id, ticker),
                            single_int(st, Sql::MaxUnclosedOrder, account_id, ticker)});
  } else {
    db::Statement& q = st.get(Sql::SelectAllExecutions);
    q.bind_all(account_id, ticker);
    while (q.step()) {
      executions.push_back(
          {q.get_int(0), q.get_text(1), q.get_text(2), q.get_text(3), q.get_double(4), q.get_double(5)});
    }
  }
  WalkResult walked = walk_executions(executions, first_order);

  RebuildResult result;
  if (!walked.trades.empty()) {
    int64_t next_id = single_int(st, Sql::NextTradeId);
    batch::BatchInsert& rows = st.trade_rows();
    for (DerivedTrade& t : walked.trades) {
      t.state.trade_id = next_id++;
      rows.add(t.state.trade_id, account_id, ticker, t.state.walk.direction, t.state.open_datetime,
               t.close_datetime ? std::optional<std::string_view>(*t.close_datetime) : std::nullopt, t.status,
               t.notes);
    }
    rows.flush();
  }
  if (!walked.assignments.empty()) {
    batch::BatchInsert& rows = st.assignment_rows();
    for (const DerivedAssignment& a : walked.assignments) {
      rows.add(a.raw_execution_id, walked.trades[a.trade].state.trade_id, a.shares, a.side, a.price, a.realized_pl,
               a.position_after, a.order, a.note);
    }
    rows.flush();
  }
  result.trades = static_cast<int64_t>(walked.trades.size());
  result.assignments = static_cast<int64_t>(walked.assignments.size());
  result.preserved_trades = restore_impl(st, account_id, ticker, snapshots, max_trade_id + 1);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rebuild

RebuildResult rebuild_assignments_for_account_tickers(const db::Database& db, int64_t account_id,
                                                      const std::vector<std::string>& tickers,
                                                      bool preserve_closed) {
  if (tickers.empty()) return {};
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const RebuildResult result = rebuild_assignments_for_account_tickers(conn, account_id, tickers, preserve_closed);
  tx.commit();
  return result;
}

RebuildResult rebuild_assignments_for_account_tickers(db::Connection& conn, int64_t account_id,
                                                      const std::vector<std::string>& tickers,
                                                      bool preserve_closed,
                                                      std::optional<int64_t> first_new_execution_id) {
  RebuildResult total;
  if (tickers.empty()) return total;
  Statements st(conn);
  std::optional<NewFills> new_fills;
  if (first_new_execution_id) new_fills.emplace(*first_new_execution_id);
  for (const std::string& ticker : tickers) {
    const RebuildResult one =
        rebuild_ticker(st, new_fills ? &*new_fills : nullptr, account_id, ticker, preserve_closed);
    total.trades += one.trades;
    total.assignments += one.assignments;
    total.preserved_trades += one.preserved_trades;
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// Row helpers

int64_t create_trade(db::Connection& conn, int64_t account_id, std::string_view ticker, std::string_view direction,
                     std::string_view open_datetime, std::string_view status,
                     const std::optional<std::string>& notes) {
  conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime, status, notes) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               account_id, ticker, direction, open_datetime, status, notes);
  return conn.last_insert_rowid();
}

int64_t insert_assignment(db::Connection& conn, int64_t raw_execution_id, int64_t trade_id, double assigned_shares,
                          std::string_view side, double price, double realized_pl, double position_after,
                          int64_t assignment_order, const std::optional<std::string>& note) {
  conn.execute(kInsertAssignment, raw_execution_id, trade_id, assigned_shares, side, price, realized_pl,
               position_after, assignment_order, note);
  return conn.last_insert_rowid();
}

std::optional<int64_t> first_trade_of_fill(db::Connection& conn, int64_t raw_execution_id) {
  return conn.query_int(kSelectFirstTradeOfFill, raw_execution_id);
}

void close_trade(db::Connection& conn, int64_t trade_id, std::string_view close_datetime) {
  conn.execute("UPDATE trades SET status = 'Closed', close_datetime = ?, updated_at = CURRENT_TIMESTAMP "
               "WHERE trade_id = ?",
               close_datetime, trade_id);
}

int64_t create_provisional_opposite_trade_for_unmatched_reduce(db::Connection& conn, int64_t account_id,
                                                               std::string_view ticker, std::string_view reduce_side,
                                                               std::string_view execution_datetime, double shares,
                                                               double price, int64_t raw_execution_id,
                                                               int64_t assignment_order) {
  // Only the two reducing sides have an opposite opening; anything else is refused like an
  // unknown side.
  const std::string_view direction = direction_for_side(reduce_side);
  if (!is_reduce_side(direction, reduce_side)) throw RequestError("Unsupported side: " + std::string(reduce_side));
  const bool sell = reduce_side == kSideSell;
  const std::string note(sell ? kProvisionalShortNote : kProvisionalLongNote);
  const int64_t trade_id = create_trade(conn, account_id, ticker, sell ? kDirectionShort : kDirectionLong,
                                        execution_datetime, "Open", note);
  insert_assignment(conn, raw_execution_id, trade_id, shares, sell ? kSideSellShort : kSideBuy, price,
                    /*realized_pl=*/0.0, /*position_after=*/shares, assignment_order, note);
  return trade_id;
}

// ---------------------------------------------------------------------------------------------
// Journal data across rebuilds

TradePreservationSnapshots snapshot_trade_metadata_for_ticker(db::Connection& conn, int64_t account_id,
                                                              std::string_view ticker, bool include_closed) {
  Statements st(conn);
  return snapshot_impl(st, account_id, ticker, include_closed);
}

int64_t restore_trade_metadata_for_ticker(db::Connection& conn, int64_t account_id, std::string_view ticker,
                                          const TradePreservationSnapshots& snapshots, int64_t min_new_trade_id) {
  Statements st(conn);
  return restore_impl(st, account_id, ticker, snapshots, min_new_trade_id);
}

}  // namespace lw::matching
