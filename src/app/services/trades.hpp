#pragma once
// The read model of trades: trade summaries (shares, averages, realized P/L, R-multiple, stop
// state and open-trade metrics with the cached quote) and the execution list of one trade with its
// manual-to-broker match context. Every screen, report and account figure works on these.
//
// Two operations write a trade's journal fields: the classification (setup and notes) and the
// mistake set. The rest only reads. The Database forms open their own connection; the Connection forms read on
// the caller's connection (inside its transaction, seeing its uncommitted rows). A listing costs a
// fixed number of statements whatever the number of trades and binds no parameter per trade.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/quotes.hpp"
#include "app/services/risk_metrics.hpp"

namespace lw::trades {

using schemas::ActiveStopLeg;
using schemas::Assignment;
using schemas::ScaleOutAssignment;
using schemas::TradeSummary;

// Filters of a listing, joined by AND. The ticker is compared with the given text upper-cased
// (not trimmed); an empty ticker is no filter. The members after `trade_id` narrow the listing for
// the screens that answer a part of it (reports, the review queue); each is no filter when absent.
struct TradeFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> ticker;
  std::optional<int64_t> trade_id;

  // Paging: `offset` trades of the listing are skipped, then at most `limit` are listed.
  std::optional<int64_t> limit{};
  std::optional<int64_t> offset{};

  // Only trades whose status is exactly "Closed" / only trades whose status is not "Open".
  bool closed_only = false;
  bool exclude_open = false;
  // The trade's review status, a missing one read as "needs_review".
  std::optional<std::string> review_status{};
  // Exactly this direction ("Long" or "Short"; any other text lists nothing).
  std::optional<std::string> direction{};
  // Setups whose name, case-folded, equals this text (which must be case-folded already); trades
  // without a setup never pass.
  std::optional<std::string> setup_folded{};
  // Bounds, inclusive, on the first 10 characters of the close date-time (a trade without one
  // never passes)...
  std::optional<std::string> close_prefix_from{};
  std::optional<std::string> close_prefix_to{};
  // ...and of the date a trade is filed under: its close date-time, or its open date-time while the
  // close is null or empty. An empty filed date passes both bounds.
  std::optional<std::string> filed_prefix_from{};
  std::optional<std::string> filed_prefix_to{};

  // List by close date-time ascending (null as empty text), then trade id ascending, instead of
  // newest first.
  bool by_close = false;

  // Summaries with the figures the performance reports read and nothing more: the trade row
  // without its notes and review texts, the mistake set, the position totals, averages,
  // realized P/L, initial risk and R multiple (each equal to the full summary's). The rest keeps
  // its default: no quote, breakeven, stop state or open-trade metrics, no scale-outs, no
  // broker-fill flag, no match counts.
  bool figures_only = false;
};

// A trade row with its account, setup and primary-mistake names: the input of an enrichment.
struct TradeRow : schemas::TradeHeader, schemas::TradeReviewColumns {
  std::optional<std::string> notes;
};

// One entry of a trade's mistake set.
struct TradeMistake {
  int64_t mistake_id = 0;
  std::string name;
};

// Summaries of the trades that pass every given filter, newest first (open time, then trade id,
// descending) unless `by_close` is set. The match counts cover all trades whatever the filter. A trade whose account row is
// missing is not listed.
std::vector<TradeSummary> trade_summaries(const db::Database& db, const TradeFilters& filters = {});
std::vector<TradeSummary> trade_summaries(db::Connection& conn, const TradeFilters& filters = {});

// The same listing handed over one summary at a time, in listing order, without holding the whole
// list: for answers written as they are produced (the JSON list, the CSV export).
void for_each_trade_summary(const db::Database& db, const TradeFilters& filters,
                            const std::function<void(TradeSummary&&)>& on_summary);
void for_each_trade_summary(db::Connection& conn, const TradeFilters& filters,
                            const std::function<void(TradeSummary&&)>& on_summary);
// What a full listing reads of an assignment beyond its Assignment row: the fill's New York
// date-time (null when it was not converted) and the assignment's place among those of its fill.
struct AssignmentPlace {
  std::optional<std::string> execution_datetime_et;
  int64_t assignment_order = 0;
};

// The same, also handing each trade's assignment rows as read (in the listing's order: by fill
// date-time, then assignment order and id) with their places, index for index, to
// `on_assignments` just before its summary goes to `on_summary`. A figures-only listing reads no
// assignment rows: it is not called there.
void for_each_trade_summary(db::Connection& conn, const TradeFilters& filters,
                            const std::function<void(const TradeSummary&, const std::vector<Assignment>&,
                                                     const std::vector<AssignmentPlace>&)>& on_assignments,
                            const std::function<void(TradeSummary&&)>& on_summary);

// The summary of one trade, or nullopt when no such trade is listed.
std::optional<TradeSummary> get_trade_summary(const db::Database& db, int64_t trade_id);
std::optional<TradeSummary> get_trade_summary(db::Connection& conn, int64_t trade_id);

// Inputs an enrichment may be given instead of reading them. A null pointer means "read it"
// (assignments with get_trade_assignments, mistakes with get_trade_mistake_rows, active stop legs
// from the stop table) except for the quote map, whose absence means "no current price". An empty
// list means the trade has none of that kind and triggers no read.
struct EnrichInputs {
  const quotes::QuoteMap* quote_map = nullptr;
  const std::vector<Assignment>* assignments = nullptr;
  const std::vector<risk_metrics::StopLeg>* active_stops = nullptr;
  const std::vector<TradeMistake>* mistakes = nullptr;
};

// Turns one trade row into its summary. The two match counts stay 0. Reads only for the inputs
// that are absent, on `conn`.
TradeSummary enrich_trade_summary(db::Connection& conn, const TradeRow& trade, const EnrichInputs& inputs = {});
TradeSummary enrich_trade_summary(const db::Database& db, const TradeRow& trade, const EnrichInputs& inputs = {});

// The trade's execution list: its assignments with their executions, ordered by execution time,
// assignment order and assignment id, each with the manual fills it stands for and any live
// proposal to match it. A trade id that names no trade gives an empty list.
std::vector<Assignment> get_trade_assignments(const db::Database& db, int64_t trade_id);
std::vector<Assignment> get_trade_assignments(db::Connection& conn, int64_t trade_id);

// The trade's mistake set in set order (sort order, then mistake id).
std::vector<TradeMistake> get_trade_mistake_rows(const db::Database& db, int64_t trade_id);
std::vector<TradeMistake> get_trade_mistake_rows(db::Connection& conn, int64_t trade_id);
std::vector<int64_t> get_trade_mistake_ids(const db::Database& db, int64_t trade_id);

// The trade's active stop legs of both roles, by leg number, then newest row first.
std::vector<risk_metrics::StopLeg> get_active_stop_legs(db::Connection& conn, int64_t trade_id);

// Overwrites the trade's setup and notes (null clears them) and answers its fresh summary. Throws
// RequestError "Trade not found.", "Setup not found." (nothing written) or "Trade not found after
// update.".
TradeSummary update_trade_classification(const db::Database& db, int64_t trade_id, std::optional<int64_t> setup_id,
                                         const std::optional<std::string>& notes);
// The write alone, inside the caller's open write transaction (no commit, no summary).
void update_trade_classification(db::Connection& conn, int64_t trade_id, std::optional<int64_t> setup_id,
                                 const std::optional<std::string>& notes);

// Replaces the trade's mistake set with the given ids (repeats dropped, first place kept) and makes
// the first one the primary mistake (null for an empty set). Answers the fresh summary. Throws
// RequestError "Trade not found.", "Unknown mistake id(s): [4, 9]" (nothing changed then) or
// "Trade not found after update.".
TradeSummary set_trade_mistakes(const db::Database& db, int64_t trade_id, const std::vector<int64_t>& mistake_ids);

// The trades CSV export of the listing with the same filters: a header row and one row per trade,
// rows ended by CR LF, fields quoted only when they must be.
std::string export_trades_csv(const db::Database& db, const TradeFilters& filters = {});
// The same text appended to `out` while it is made: `after_row` runs after the header and after
// each row and may take what `out` holds, so the export is never held whole.
void write_trades_csv(const db::Database& db, const TradeFilters& filters, std::string& out,
                      const std::function<void()>& after_row);

}  // namespace lw::trades
