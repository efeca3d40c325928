#pragma once
// Request and response records of the performance reports: the shared closed-trade blocks
// (metric block, performance row, equity point), the report filter options, and the symbol,
// setup and mistake reports with their details.
//
// Each record lists its JSON fields once, in answer order. Report rows and trade points derive
// from the shared blocks and list the inherited fields among their own where the answer puts
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- shared closed-trade blocks ----

// The standard statistics over a set of closed trades. Callers answer the subset they show.
struct ClosedTradeMetrics {
  int64_t trade_count = 0;
  double net_pl = 0;
  double gross_wins = 0;
  double gross_losses = 0;  // at or below 0
  int64_t winning_trade_count = 0;
  int64_t losing_trade_count = 0;
  std::optional<double> win_rate;  // a fraction from 0 to 1
  std::optional<double> profit_factor;
  std::optional<double> avg_r;
  std::optional<double> total_r;
  std::optional<double> avg_win;
  std::optional<double> avg_loss;  // negative
  std::optional<double> expectancy_dollars;
};
LW_JSON_RECORD(ClosedTradeMetrics, trade_count, net_pl, gross_wins, gross_losses, winning_trade_count,
               losing_trade_count, win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss, expectancy_dollars)

// The metric block plus best and worst trade, the recent windows and the score bucket. The
// labelled report rows below derive from it.
struct PerformanceMetrics {
  int64_t trade_count = 0;
  int64_t winning_trade_count = 0;
  int64_t losing_trade_count = 0;
  double net_pl = 0;
  double gross_wins = 0;
  double gross_losses = 0;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  std::optional<double> avg_r;
  std::optional<double> total_r;
  std::optional<double> avg_win;
  std::optional<double> avg_loss;
  std::optional<double> expectancy_dollars;
  std::optional<double> expectancy_r;
  std::optional<double> best_trade;
  std::optional<double> worst_trade;
  std::optional<std::string> last_trade_date;
  std::optional<double> recent_5_net_pl;
  std::optional<double> recent_5_avg_r;
  std::optional<double> recent_10_net_pl;
  std::optional<double> recent_10_avg_r;
  std::string bucket;
};

// One point of an equity curve over closed trades. Report trade points derive from it and add
// their fixed fields.
struct EquityPoint {
  int64_t trade_id = 0;
  std::optional<std::string> close_datetime;
  std::string close_date;  // first 10 characters of close_datetime; empty when it is null
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;
  std::string direction;
  double realized_pl = 0;
  double cumulative_pl = 0;
  std::optional<double> r_multiple;
  double rolling_net_pl = 0;
  std::optional<double> rolling_avg_r;
};
LW_JSON_RECORD(EquityPoint, trade_id, close_datetime, close_date, account_id, account_name, account_display_name,
               direction, realized_pl, cumulative_pl, r_multiple, rolling_net_pl, rolling_avg_r)

// GET /api/reports/filter-options.
struct ReportFilterOptions {
  std::vector<std::string> tickers;
  std::vector<std::string> setups;
};
LW_JSON_RECORD(ReportFilterOptions, tickers, setups)

// ---- filters (query records, echoed in the list answers) ----

struct SymbolReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  int64_t min_trades = 5;
};
LW_JSON_RECORD(SymbolReportFilters, account_id, date_from, date_to, setup, side, min_trades)

struct SetupReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> symbol;
  std::optional<std::string> side;
  int64_t min_trades = 5;
};
LW_JSON_RECORD(SetupReportFilters, account_id, date_from, date_to, symbol, side, min_trades)

struct MistakeReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> symbol;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  int64_t min_trades = 5;
};
LW_JSON_RECORD(MistakeReportFilters, account_id, date_from, date_to, symbol, setup, side, min_trades)

// Query of GET /api/reports/setups/detail.
// The group name is read here; the filters are read with kSetupDetailFilters.
struct SetupDetailQuery {
  std::string setup;
};

// Query of GET /api/reports/mistakes/detail; the filters are read with kMistakeDetailFilters.
struct MistakeDetailQuery {
  std::string mistake;
};

// ---- list reports ----

struct SymbolPerformanceRow : PerformanceMetrics {
  std::string symbol;
};
LW_JSON_RECORD(SymbolPerformanceRow, symbol, trade_count, winning_trade_count, losing_trade_count, net_pl,
               gross_wins, gross_losses, win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss,
               expectancy_dollars, expectancy_r, best_trade, worst_trade, last_trade_date, recent_5_net_pl,
               recent_5_avg_r, recent_10_net_pl, recent_10_avg_r, bucket)

struct SetupPerformanceRow : PerformanceMetrics {
  std::string setup;
};
LW_JSON_RECORD(SetupPerformanceRow, setup, trade_count, winning_trade_count, losing_trade_count, net_pl,
               gross_wins, gross_losses, win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss,
               expectancy_dollars, expectancy_r, best_trade, worst_trade, last_trade_date, recent_5_net_pl,
               recent_5_avg_r, recent_10_net_pl, recent_10_avg_r, bucket)

struct MistakePerformanceRow : PerformanceMetrics {
  std::string mistake;
  double involvement_pl = 0;  // whole P/L of every trade carrying the tag
  double attributed_pl = 0;   // the tag's equal share of each trade's P/L
};
LW_JSON_RECORD(MistakePerformanceRow, mistake, trade_count, winning_trade_count, losing_trade_count, net_pl,
               involvement_pl, attributed_pl, gross_wins, gross_losses, win_rate, profit_factor, avg_r, total_r,
               avg_win, avg_loss, expectancy_dollars, expectancy_r, best_trade, worst_trade, last_trade_date,
               recent_5_net_pl, recent_5_avg_r, recent_10_net_pl, recent_10_avg_r, bucket)

struct SymbolReportTotals {
  int64_t symbol_count = 0;
  int64_t closed_trade_count = 0;
  double net_pl = 0;
  std::optional<std::string> best_symbol;
  std::optional<std::string> worst_symbol;
  std::optional<std::string> most_traded_symbol;
};
LW_JSON_RECORD(SymbolReportTotals, symbol_count, closed_trade_count, net_pl, best_symbol, worst_symbol,
               most_traded_symbol)

struct SetupReportTotals {
  int64_t setup_count = 0;
  int64_t closed_trade_count = 0;
  double net_pl = 0;
  std::optional<std::string> best_setup;
  std::optional<std::string> worst_setup;
  std::optional<std::string> most_traded_setup;
};
LW_JSON_RECORD(SetupReportTotals, setup_count, closed_trade_count, net_pl, best_setup, worst_setup,
               most_traded_setup)

struct MistakeReportTotals {
  int64_t mistake_count = 0;
  int64_t closed_trade_count = 0;
  double net_pl = 0;
  double attributed_total = 0;
  std::optional<std::string> costliest_mistake;
  std::optional<std::string> most_frequent_mistake;
  std::optional<std::string> best_mistake_context;
};
LW_JSON_RECORD(MistakeReportTotals, mistake_count, closed_trade_count, net_pl, attributed_total, costliest_mistake,
               most_frequent_mistake, best_mistake_context)

struct SymbolReportResponse {
  SymbolReportFilters filters;
  SymbolReportTotals totals;
  std::vector<SymbolPerformanceRow> symbols;
};
LW_JSON_RECORD(SymbolReportResponse, filters, totals, symbols)

struct SetupReportResponse {
  SetupReportFilters filters;
  SetupReportTotals totals;
  std::vector<SetupPerformanceRow> setups;
};
LW_JSON_RECORD(SetupReportResponse, filters, totals, setups)

struct MistakeReportResponse {
  MistakeReportFilters filters;
  MistakeReportTotals totals;
  std::vector<MistakePerformanceRow> mistakes;
};
LW_JSON_RECORD(MistakeReportResponse, filters, totals, mistakes)

// ---- detail reports ----

struct SymbolTradePoint : EquityPoint {
  std::string symbol;
  std::optional<std::string> setup;
  std::optional<std::string> mistake;
};
LW_JSON_RECORD(SymbolTradePoint, trade_id, close_datetime, close_date, account_id, account_name,
               account_display_name, symbol, direction, realized_pl, cumulative_pl, r_multiple, rolling_net_pl,
               rolling_avg_r, setup, mistake)

struct SetupTradePoint : EquityPoint {
  std::string symbol;
  std::string setup;
  std::optional<std::string> mistake;
};
LW_JSON_RECORD(SetupTradePoint, trade_id, close_datetime, close_date, account_id, account_name,
               account_display_name, symbol, setup, direction, realized_pl, cumulative_pl, r_multiple,
               rolling_net_pl, rolling_avg_r, mistake)

struct MistakeTradePoint : EquityPoint {
  std::string symbol;
  std::optional<std::string> setup;
  std::string mistake;
};
LW_JSON_RECORD(MistakeTradePoint, trade_id, close_datetime, close_date, account_id, account_name,
               account_display_name, symbol, setup, mistake, direction, realized_pl, cumulative_pl, r_multiple,
               rolling_net_pl, rolling_avg_r)

// A breakdown of a detail group by another dimension.
struct SetupBreakdownRow {
  int64_t trade_count = 0;
  double net_pl = 0;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  std::optional<double> avg_r;
  std::optional<double> total_r;
};
LW_JSON_RECORD(SetupBreakdownRow, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r)

struct SetupSymbolBreakdownRow : SetupBreakdownRow {
  std::string symbol;
  std::string mistake;  // dominant primary mistake
  std::string side;     // dominant direction
};
LW_JSON_RECORD_EXTENDS(SetupSymbolBreakdownRow, SetupBreakdownRow, symbol, mistake, side)

struct SetupMistakeBreakdownRow : SetupBreakdownRow {
  std::string mistake;
};
LW_JSON_RECORD_EXTENDS(SetupMistakeBreakdownRow, SetupBreakdownRow, mistake)

struct SetupSideBreakdownRow : SetupBreakdownRow {
  std::string side;
};
LW_JSON_RECORD_EXTENDS(SetupSideBreakdownRow, SetupBreakdownRow, side)

struct MistakeSetupBreakdownRow : SetupBreakdownRow {
  std::string setup;
  std::string symbol;  // dominant ticker
  std::string side;    // dominant direction
};
LW_JSON_RECORD_EXTENDS(MistakeSetupBreakdownRow, SetupBreakdownRow, setup, symbol, side)

struct MistakeSymbolBreakdownRow : SetupBreakdownRow {
  std::string symbol;
  std::string setup;  // dominant setup
  std::string side;   // dominant direction
};
LW_JSON_RECORD_EXTENDS(MistakeSymbolBreakdownRow, SetupBreakdownRow, symbol, setup, side)

struct SymbolDetailResponse {
  std::string symbol;
  std::optional<SymbolPerformanceRow> summary;
  std::vector<SymbolTradePoint> points;
  std::vector<SymbolTradePoint> recent_trades;
};
LW_JSON_RECORD(SymbolDetailResponse, symbol, summary, points, recent_trades)

struct SetupDetailResponse {
  std::string setup;
  std::optional<SetupPerformanceRow> summary;
  std::vector<SetupTradePoint> points;
  std::vector<SetupTradePoint> recent_trades;
  std::vector<SetupSymbolBreakdownRow> symbol_breakdown;
  std::vector<SetupMistakeBreakdownRow> mistake_breakdown;
  std::vector<SetupSideBreakdownRow> side_breakdown;
};
LW_JSON_RECORD(SetupDetailResponse, setup, summary, points, recent_trades, symbol_breakdown, mistake_breakdown,
               side_breakdown)

struct MistakeDetailResponse {
  std::string mistake;
  std::optional<MistakePerformanceRow> summary;
  std::vector<MistakeTradePoint> points;
  std::vector<MistakeTradePoint> recent_trades;
  std::vector<MistakeSetupBreakdownRow> setup_breakdown;
  std::vector<MistakeSymbolBreakdownRow> symbol_breakdown;
  std::vector<SetupSideBreakdownRow> side_breakdown;
};
LW_JSON_RECORD(MistakeDetailResponse, mistake, summary, points, recent_trades, setup_breakdown, symbol_breakdown,
               side_breakdown)

}  // namespace lw::schemas
