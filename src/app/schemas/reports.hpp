/*
 * Carries computed report figures from the report code to the JSON answers, with no logic beyond
 * default values. In each list report the answer record holds an echo of its filters, one totals
 * record and a vector of rows, while the detail answers swap filters and totals for a group name,
 * an optional summary and trade points. Counts and money sums start at 0, whereas ratios, averages
 * and names of best or worst groups are optional, so "no value" stays distinct from a real 0. A
 * struct member reaches the JSON only through the LW_JSON_RECORD list after its struct, so a new
 * field has to be added in both places.
 */
#pragma once
// Request and response records of the performance reports: the shared closed-trade blocks
// (metric block, performance row, equity point), the report filter options, and the symbol,
// setup and mistake reports with their details; the timing, holding, monthly, R-distribution,
// MAE/MFE, adherence and discipline reports.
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
  // Losses keep their sign, so gross figures combine by addition: wins of 300 and losses of -100
  // give 200. A ratio of wins to losses has to drop the sign first, which turns the same numbers
  // into 3 rather than -3.
  double gross_losses = 0;  // at or below 0
  int64_t winning_trade_count = 0;
  int64_t losing_trade_count = 0;
  // Six winners in ten trades read 0.6 here, not 60, so any percent formatting belongs to the
  // reader. Optional because a set with no trades has no rate, and 0 would claim that every trade
  // lost.
  std::optional<double> win_rate;  // a fraction from 0 to 1
  // The usual ratio divides gross wins by gross losses and has no finite value when nothing was
  // lost. The optional leaves room for that case without putting an infinity, which JSON cannot
  // write, into the answer.
  std::optional<double> profit_factor;
  std::optional<double> avg_r;
  std::optional<double> total_r;
  std::optional<double> avg_win;
  std::optional<double> avg_loss;  // negative
  std::optional<double> expectancy_dollars;
};
// This list fixes the order of the block when it is answered whole. PerformanceMetrics and
// BucketMetrics repeat many of these members instead of deriving from this struct, so a statistic
// added here does not appear in them until it is added there too.
LW_JSON_RECORD(ClosedTradeMetrics, trade_count, net_pl, gross_wins, gross_losses, winning_trade_count,
               losing_trade_count, win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss, expectancy_dollars)

// The metric block plus best and worst trade, the recent windows and the score bucket. The
// labelled report rows below derive from it.
struct PerformanceMetrics {
  // This struct has no JSON list of its own; its members are written through the lists of the
  // symbol, setup and mistake rows. A member added here therefore needs an entry in those three
  // lists, or it is filled and never answered.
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
  // Optional because a group without a dated trade has no last date. An empty string would be a
  // second way to say the same thing, and readers would have to test for both.
  std::optional<std::string> last_trade_date;
  // The recent sums are optional although net_pl is a plain number, so a window can be reported as
  // having no value instead of as a flat 0. The window sizes are part of the member names and so
  // of the JSON keys; changing a size means renaming the key for its readers.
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
  // Derived from close_datetime, so the two have to be set together: "2024-03-15T14:30:00" gives
  // "2024-03-15". The cut takes the date as written and does no time zone conversion.
  std::string close_date;  // first 10 characters of close_datetime; empty when it is null
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;
  std::string direction;
  double realized_pl = 0;
  // A running sum depends on the order of the points: realized results of 100, -40 and 25 give
  // 100, 60 and 85. Sorting or dropping points after the sums are filled leaves values that no
  // longer match their neighbours.
  double cumulative_pl = 0;
  std::optional<double> r_multiple;
  // The rolling figures cover a window of trades whose length is not carried in the point, so a
  // reader cannot work it out from the JSON. Like cumulative_pl, they hold only for the order in
  // which the points were computed.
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
  // An unset optional means that the caller gave no such filter, which differs from an empty
  // string or an account id of 0. There is no symbol filter because symbol is what this report
  // groups by.
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  // A record built without this field carries 5, and the echo in the answer shows the value that
  // was held. The timing and holding filters start at 3 instead, so the defaults are not
  // interchangeable between reports.
  int64_t min_trades = 5;
};
LW_JSON_RECORD(SymbolReportFilters, account_id, date_from, date_to, setup, side, min_trades)

struct SetupReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  // Takes the place that setup has in the symbol report's filters, since here setup is the
  // grouping. The two filter records look alike but differ in this key, so neither can stand in
  // for the other.
  std::optional<std::string> symbol;
  std::optional<std::string> side;
  int64_t min_trades = 5;
};
LW_JSON_RECORD(SetupReportFilters, account_id, date_from, date_to, symbol, side, min_trades)

struct MistakeReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  // Both symbol and setup can narrow this report, because its rows are grouped by mistake and
  // neither of them is the group key.
  std::optional<std::string> symbol;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  int64_t min_trades = 5;
};
LW_JSON_RECORD(MistakeReportFilters, account_id, date_from, date_to, symbol, setup, side, min_trades)

// Query of GET /api/reports/setups/detail.
// The group name is read here; the filters are read with kSetupDetailFilters.
struct SetupDetailQuery {
  // Held apart from the filters because it selects the one group to detail rather than narrowing a
  // set. It is a plain string, so a missing name and an empty one look the same once they are in
  // this record.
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
// The list puts the group name first and then restates the inherited members, because this macro
// form writes just what it is given. Reordering the entries changes the answer order even though
// the struct stays the same.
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
  // A trade that lost 90 and carries three tags adds -90 to this field in each of the three rows.
  // Adding the column up across rows therefore gives -270 for a single trade, so it measures one
  // mistake at a time and is no basis for a total.
  double involvement_pl = 0;  // whole P/L of every trade carrying the tag
  // The same trade of -90 with three tags adds -30 to each row, and the three shares add up to -90
  // again. That makes this the column that can be summed across mistakes without counting a trade
  // more than once.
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
  // Not the sum of the rows' trade counts, since a trade with two tags belongs to two rows: ten
  // trades with two tags each fill rows that add up to 20.
  int64_t closed_trade_count = 0;
  double net_pl = 0;
  // Goes with the equal shares of the rows rather than with involvement_pl, whose sum would repeat
  // the result of a trade with several tags.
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
  // The symbol is plain because it names the group the point belongs to, while setup and mistake
  // are optional as a trade may have neither. The setup and mistake points below follow the same
  // rule, each with its own group key as the plain string.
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
// Symbol and setup stand between the account names and the direction, in the middle of the
// inherited members. That is why the trade points list their members in full instead of using the
// shorter LW_JSON_RECORD_EXTENDS form.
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
  // Despite the name, this base also serves the breakdowns of the mistake detail. A change made
  // for the setup report alone would alter those rows as well.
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
  // One trade set per symbol can hold several mistakes and both directions, so this and side give
  // just the most common value. They describe the row and do not split it: its counts and sums
  // still cover the trades with other values.
  std::string mistake;  // dominant primary mistake
  std::string side;     // dominant direction
};
// This form names the base record and then just the row's own members, so the shared figures are
// not repeated here. SetupBreakdownRow needs its own LW_JSON_RECORD list for this to work, unlike
// PerformanceMetrics, which has none.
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
  // Optional so that a symbol without a matching closed trade can still be answered, with the
  // name, no summary and empty vectors. Readers have to test it before using the figures.
  std::optional<SymbolPerformanceRow> summary;
  std::vector<SymbolTradePoint> points;
  // Uses the same point type as the curve, so a trade may appear in both vectors as two separate
  // copies. A value corrected in one after filling does not change the other.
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
  // Reuses the setup report's side row, since a split by direction needs the same members whatever
  // the detail is grouped by. Adding a setup-specific member to that row would show up in this
  // answer too.
  std::vector<SetupSideBreakdownRow> side_breakdown;
};
LW_JSON_RECORD(MistakeDetailResponse, mistake, summary, points, recent_trades, setup_breakdown, symbol_breakdown,
               side_breakdown)

// ---- timing, holding and monthly reports ----

// The eight figures of a time bucket, from the closed-trade metric block.
struct BucketMetrics {
  // A smaller set than the closed-trade block: it leaves out the gross sums, the win and loss
  // counts and the expectancy. The timing, holding and monthly rows derive from it but restate its
  // members in their own lists, so a member added here has to be added to each of those lists to
  // be answered.
  int64_t trade_count = 0;
  double net_pl = 0;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  std::optional<double> avg_r;
  std::optional<double> total_r;
  std::optional<double> avg_win;
  std::optional<double> avg_loss;
};
LW_JSON_RECORD(BucketMetrics, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss)

struct TimingReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  std::optional<std::string> symbol;
  // The fallback means that a misspelled value does not fail the request but yields a report by
  // entry time. A caller who needs exit times should check the basis in the answer rather than
  // rely on an error.
  std::string basis = "entry";  // "exit" or "entry"; anything else reads "entry"
  int64_t min_trades = 3;
  // The two accepted sizes divide an hour evenly, so bucket starts fall on the same minutes in
  // each hour. A request for 45 reads 30 and one for 90 reads 60.
  int64_t bin_minutes = 30;  // 60 or more reads 60, anything else 30
};
LW_JSON_RECORD(TimingReportFilters, account_id, date_from, date_to, setup, side, symbol, basis, min_trades,
               bin_minutes)

struct TimingBucketRow : BucketMetrics {
  // With fixed two-digit hours and minutes, text order equals time order: "09:30" sorts before
  // "10:00", which an unpadded "9:30" would not.
  std::string bucket;  // HH:MM
};
LW_JSON_RECORD(TimingBucketRow, bucket, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r, avg_win,
               avg_loss)

struct TimingWeekdayRow : BucketMetrics {
  std::string weekday;  // English day name
};
LW_JSON_RECORD(TimingWeekdayRow, weekday, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r, avg_win,
               avg_loss)

struct TimingMistakeTag {
  std::string name;
  int64_t count = 0;
};
LW_JSON_RECORD(TimingMistakeTag, name, count)

struct TimingMistakeBucketRow {
  std::string bucket;
  int64_t trade_count = 0;
  // Counts trades, not tags, so a trade with two mistakes counts once here. The counts in tags are
  // kept per name and can add up to more than this number.
  int64_t mistaken_trade_count = 0;
  std::optional<double> mistake_rate;
  double mistaken_pl = 0;
  double clean_pl = 0;
  // Tags are nested in their bucket and carry just a name and a count. Totals for a tag over the
  // whole day have to be gathered by name across the buckets.
  std::vector<TimingMistakeTag> tags;
};
LW_JSON_RECORD(TimingMistakeBucketRow, bucket, trade_count, mistaken_trade_count, mistake_rate, mistaken_pl,
               clean_pl, tags)

struct TimingMatrixCell : BucketMetrics {
  std::string setup;
  std::string bucket;
};
LW_JSON_RECORD(TimingMatrixCell, setup, bucket, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r,
               avg_win, avg_loss)

// Setup by bucket; also the holding report's matrix, whose buckets are holding labels.
struct TimingSetupMatrix {
  // The two name vectors give the axes and their order, while cells is a flat list in which each
  // cell repeats its setup and bucket. A reader finds a cell by those two names, so it need not
  // depend on the cell's position or on each pair being present.
  std::vector<std::string> setups;
  std::vector<std::string> buckets;
  // With two setups and three buckets, one cell per pair makes at most six. The names in a cell
  // have to match the axis entries exactly, or the cell has no place in the grid.
  std::vector<TimingMatrixCell> cells;
};
LW_JSON_RECORD(TimingSetupMatrix, setups, buckets, cells)

struct TimingReportTotals {
  int64_t closed_trade_count = 0;
  int64_t timed_trade_count = 0;
  int64_t untimed_trade_count = 0;
  double net_pl = 0;
  std::optional<std::string> best_bucket;
  std::optional<std::string> worst_bucket;
  std::optional<std::string> best_weekday;
  std::optional<std::string> worst_weekday;
  std::optional<std::string> costliest_mistake_bucket;
  std::optional<std::string> most_mistakes_bucket;
};
LW_JSON_RECORD(TimingReportTotals, closed_trade_count, timed_trade_count, untimed_trade_count, net_pl, best_bucket,
               worst_bucket, best_weekday, worst_weekday, costliest_mistake_bucket, most_mistakes_bucket)

struct TimingReportResponse {
  TimingReportFilters filters;
  // Repeats a value that is also in filters, so both have to be set from the same source. This
  // copy starts as an empty string, not as "entry", so leaving it unset would answer a blank
  // basis.
  std::string basis;
  int64_t bin_minutes = 30;
  TimingReportTotals totals;
  std::vector<TimingBucketRow> time_buckets;
  std::vector<TimingMistakeBucketRow> mistake_buckets;
  std::vector<TimingWeekdayRow> weekday_buckets;
  TimingSetupMatrix setup_matrix;
};
LW_JSON_RECORD(TimingReportResponse, filters, basis, bin_minutes, totals, time_buckets, mistake_buckets,
               weekday_buckets, setup_matrix)

struct HoldingReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  std::optional<std::string> symbol;
  int64_t min_trades = 3;
};
LW_JSON_RECORD(HoldingReportFilters, account_id, date_from, date_to, setup, side, symbol, min_trades)

struct HoldingBucketRow : BucketMetrics {
  std::string bucket;
  // Belongs to the bucket's trades alone. Averaging these values over buckets does not give the
  // overall average unless each is weighted by its trade count: 2 days over nine trades and 12
  // over one make 3, not 7.
  std::optional<double> avg_days;
};
LW_JSON_RECORD(HoldingBucketRow, bucket, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r, avg_win,
               avg_loss, avg_days)

struct HoldingReportTotals {
  int64_t closed_trade_count = 0;
  int64_t dated_trade_count = 0;
  double net_pl = 0;
  std::optional<double> avg_days_held;
  std::optional<std::string> best_bucket;
  std::optional<std::string> worst_bucket;
};
LW_JSON_RECORD(HoldingReportTotals, closed_trade_count, dated_trade_count, net_pl, avg_days_held, best_bucket,
               worst_bucket)

struct HoldingReportResponse {
  HoldingReportFilters filters;
  HoldingReportTotals totals;
  std::vector<HoldingBucketRow> buckets;
  TimingSetupMatrix setup_matrix;
};
LW_JSON_RECORD(HoldingReportResponse, filters, totals, buckets, setup_matrix)

struct MonthlyReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  std::optional<std::string> symbol;
};
LW_JSON_RECORD(MonthlyReportFilters, account_id, date_from, date_to, setup, side, symbol)

struct MonthlyRow : BucketMetrics {
  // Year first with a padded month makes text order the same as calendar order, so this is the
  // member to sort and match by. The label is for display: as text, "Apr 2024" comes before "Mar
  // 2024".
  std::string month;  // YYYY-MM
  std::string label;  // "Mar 2024"
  // Runs over the months in their order, so results of 200, -50 and 100 give 200, 150 and 250.
  // Leaving out a month or reversing the rows afterwards breaks the link between this value and
  // the monthly net_pl.
  double cumulative_pl = 0;
  std::optional<double> expectancy_dollars;
  std::optional<double> best_day;
  std::optional<double> worst_day;
};
LW_JSON_RECORD(MonthlyRow, month, label, cumulative_pl, expectancy_dollars, best_day, worst_day, trade_count, net_pl,
               win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss)

struct MonthlyReportTotals {
  int64_t closed_trade_count = 0;
  double net_pl = 0;
  int64_t month_count = 0;
  int64_t profitable_months = 0;
  std::optional<double> avg_per_month;
  // The name and its amount are two separate optionals, and nothing in the type ties them
  // together. They have to be set or left unset as a pair, and the same holds for the worst month.
  std::optional<std::string> best_month;
  std::optional<double> best_month_pl;
  std::optional<std::string> worst_month;
  std::optional<double> worst_month_pl;
};
LW_JSON_RECORD(MonthlyReportTotals, closed_trade_count, net_pl, month_count, profitable_months, avg_per_month,
               best_month, best_month_pl, worst_month, worst_month_pl)

struct MonthlyReportResponse {
  MonthlyReportFilters filters;
  MonthlyReportTotals totals;
  std::vector<MonthlyRow> months;
};
LW_JSON_RECORD(MonthlyReportResponse, filters, totals, months)

// ---- R-distribution and MAE/MFE reports ----

struct RDistributionFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  std::optional<std::string> symbol;
};
LW_JSON_RECORD(RDistributionFilters, account_id, date_from, date_to, setup, side, symbol)

// Query of GET /api/reports/r-distribution beside its filters.
struct RDistributionOptions {
  std::string mode = "r";  // "pct" grades by percent return, anything else by R multiple
  // The four accepted widths are exact in binary floating point, so they can be compared with ==
  // without a tolerance. A width such as 0.3 is not rounded to the nearest one but reads 1.0.
  double bin_width = 1.0;  // 0.25, 0.5, 0.75 or 1.0; anything else reads 1.0
};

// One bar of the histogram. Its range is answered as ready-made text, and the negative flag tells
// on which side of zero the bar lies, so a reader does not have to parse a label to choose a
// colour or a position.
struct RDistributionBin {
  std::string label;
  std::string short_label;
  bool negative = false;
  int64_t count = 0;
  // The base is the graded trades, not the closed ones: a bin of 5 with 20 graded out of 25 closed
  // trades reads 0.25, not 0.2. Without a graded trade there is nothing to divide by, hence the
  // optional.
  std::optional<double> pct;  // share of the graded trades, a fraction
  double net_pl = 0;
};
LW_JSON_RECORD(RDistributionBin, label, short_label, negative, count, pct, net_pl)

struct RDistributionTotals {
  int64_t closed_trade_count = 0;
  int64_t graded_trade_count = 0;
  int64_t ungraded_trade_count = 0;
  std::optional<double> avg;
  std::optional<double> total;
  std::optional<double> win_rate;
  std::optional<double> best;
  std::optional<double> worst;
};
LW_JSON_RECORD(RDistributionTotals, closed_trade_count, graded_trade_count, ungraded_trade_count, avg, total,
               win_rate, best, worst)

struct RDistributionReportResponse {
  RDistributionFilters filters;
  // Mode, unit and bin width tell how to read the figures: the same totals and bins serve R
  // multiples and percent returns, so avg or best means nothing without them. Mode and unit start
  // empty and have to be filled for each answer.
  std::string mode;
  std::string unit;
  double bin_width = 1.0;
  RDistributionTotals totals;
  std::vector<RDistributionBin> bins;
};
LW_JSON_RECORD(RDistributionReportResponse, filters, mode, unit, bin_width, totals, bins)

struct MaeMfeFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
};
LW_JSON_RECORD(MaeMfeFilters, account_id, date_from, date_to, setup, side)

struct MaeMfeTradeRow {
  int64_t trade_id = 0;
  std::string ticker;
  std::string direction;
  // Both times are plain strings here, unlike the optional close time of EquityPoint, since an
  // excursion is measured between an open and a close. A row therefore needs both ends to be
  // known.
  std::string open_datetime;
  std::string close_datetime;
  std::optional<int64_t> account_id;
  std::optional<std::string> account_name;
  std::optional<std::string> account_display_name;
  std::optional<std::string> setup;
  double avg_entry = 0;
  double realized_pl = 0;
  std::optional<double> realized_r;
  // The R figures in this row are optional for the sake of this one: an R multiple is an amount
  // divided by the amount risked. A move of 150 against a risk of 100 is 1.5 R, while without a
  // known risk just the dollar and per-share figures remain.
  std::optional<double> initial_risk_dollars;
  double total_shares = 0;
  std::string interval_used;
  int64_t bar_count = 0;
  double mae_per_share = 0;
  double mfe_per_share = 0;
  double mae_dollars = 0;
  double mfe_dollars = 0;
  std::optional<double> mae_r;
  std::optional<double> mfe_r;
  std::optional<double> capture_efficiency;
  std::optional<double> excursion_ratio;
};
LW_JSON_RECORD(MaeMfeTradeRow, trade_id, ticker, direction, open_datetime, close_datetime, account_id, account_name,
               account_display_name, setup, avg_entry, realized_pl, realized_r, initial_risk_dollars, total_shares,
               interval_used, bar_count, mae_per_share, mfe_per_share, mae_dollars, mfe_dollars, mae_r, mfe_r,
               capture_efficiency, excursion_ratio)

struct MaeMfeSummary {
  int64_t trade_count = 0;
  // Trades left without price bars are counted here, so a reader can see how much of the selection
  // the averages do not cover.
  int64_t trades_without_bars = 0;
  std::optional<double> avg_mae_r;
  std::optional<double> avg_mfe_r;
  std::optional<double> avg_capture_efficiency;
  // The median stands beside the average because a single extreme trade moves the average far
  // more: values of 1, 1 and 10 have an average of 4 but a median of 1.
  std::optional<double> median_mae_r;
  std::optional<double> median_mfe_r;
};
LW_JSON_RECORD(MaeMfeSummary, trade_count, trades_without_bars, avg_mae_r, avg_mfe_r, avg_capture_efficiency,
               median_mae_r, median_mfe_r)

struct MaeMfeReportResponse {
  MaeMfeFilters filters;
  MaeMfeSummary summary;
  std::vector<MaeMfeTradeRow> trades;
};
LW_JSON_RECORD(MaeMfeReportResponse, filters, summary, trades)

// ---- playbook adherence and discipline trend ----

struct AdherenceReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
};
LW_JSON_RECORD(AdherenceReportFilters, account_id, date_from, date_to, setup, side)

struct AdherenceBandRow {
  std::string band;
  int64_t trade_count = 0;
  double net_pl = 0;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  std::optional<double> avg_r;
  std::optional<double> total_r;
  std::optional<double> expectancy_dollars;
};
LW_JSON_RECORD(AdherenceBandRow, band, trade_count, net_pl, win_rate, profit_factor, avg_r, total_r,
               expectancy_dollars)

struct AdherenceRuleCostRow {
  int64_t rule_id = 0;
  std::string rule_text;
  std::string rule_type;
  std::string setup;  // the rule's setup
  int64_t broke_count = 0;
  // A trade that lost 60 and broke two rules adds -60 here in both rules' rows but -30 to each
  // attributed_pl. The shares add up to -60, while this column would add up to -120, so totals
  // have to use the shares.
  double involvement_pl = 0;  // whole P/L of every trade that broke the rule
  double attributed_pl = 0;   // the rule's equal share of each such trade's P/L
};
LW_JSON_RECORD(AdherenceRuleCostRow, rule_id, rule_text, rule_type, setup, broke_count, involvement_pl,
               attributed_pl)

struct AdherenceReportTotals {
  int64_t graded_trade_count = 0;
  int64_t ungraded_trade_count = 0;
  double net_pl = 0;
  // Followed-all and deviation trades exclude each other, since one broken rule is enough to move
  // a trade to the deviation side. The averages of each side are optional because either side may
  // be empty.
  int64_t followed_all_count = 0;
  std::optional<double> followed_all_avg_r;
  std::optional<double> followed_all_expectancy;
  int64_t deviation_count = 0;
  std::optional<double> deviation_avg_r;
  std::optional<double> deviation_expectancy;
  double attributed_total = 0;
};
LW_JSON_RECORD(AdherenceReportTotals, graded_trade_count, ungraded_trade_count, net_pl, followed_all_count,
               followed_all_avg_r, followed_all_expectancy, deviation_count, deviation_avg_r, deviation_expectancy,
               attributed_total)

struct AdherenceReportResponse {
  AdherenceReportFilters filters;
  AdherenceReportTotals totals;
  std::vector<AdherenceBandRow> bands;
  std::vector<AdherenceRuleCostRow> by_rule;
};
LW_JSON_RECORD(AdherenceReportResponse, filters, totals, bands, by_rule)

struct AdherenceBySetupFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  // Has no setup filter, unlike the adherence report above, because this answer already gives one
  // row for each setup.
  std::optional<std::string> side;
};
LW_JSON_RECORD(AdherenceBySetupFilters, account_id, date_from, date_to, side)

// Trades that followed every assessed rule against those that broke at least one.
struct SetupAdherenceSplit {
  // Shared by the rows per setup and by the totals, so both show the same comparison and a member
  // added here reaches both types. AdherenceReportTotals has the same members but its own copy of
  // them and does not follow a change made here.
  int64_t graded_trade_count = 0;
  double net_pl = 0;
  int64_t followed_all_count = 0;
  std::optional<double> followed_all_avg_r;
  std::optional<double> followed_all_expectancy;
  int64_t deviation_count = 0;
  std::optional<double> deviation_avg_r;
  std::optional<double> deviation_expectancy;
};
LW_JSON_RECORD(SetupAdherenceSplit, graded_trade_count, net_pl, followed_all_count, followed_all_avg_r,
               followed_all_expectancy, deviation_count, deviation_avg_r, deviation_expectancy)

struct SetupAdherenceRow : SetupAdherenceSplit {
  std::string setup;
};
LW_JSON_RECORD_EXTENDS(SetupAdherenceRow, SetupAdherenceSplit, setup)

struct AdherenceBySetupTotals : SetupAdherenceSplit {
  int64_t ungraded_trade_count = 0;
};
LW_JSON_RECORD_EXTENDS(AdherenceBySetupTotals, SetupAdherenceSplit, ungraded_trade_count)

struct AdherenceBySetupResponse {
  AdherenceBySetupFilters filters;
  AdherenceBySetupTotals totals;
  std::vector<SetupAdherenceRow> by_setup;
};
LW_JSON_RECORD(AdherenceBySetupResponse, filters, totals, by_setup)

struct DisciplineTrendFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
};
LW_JSON_RECORD(DisciplineTrendFilters, account_id, date_from, date_to)

struct DisciplineMonthRow {
  std::string month;  // YYYY-MM
  int64_t trade_count = 0;
  double net_pl = 0;
  // Optional where the counts are plain numbers: a month can have trades of which none was graded,
  // and 0 would then read as a month in which the rules were never followed.
  std::optional<double> adherence_pct;  // a fraction
  int64_t graded_trade_count = 0;
  int64_t mistake_trade_count = 0;
  double mistake_pl = 0;
  int64_t deviation_trade_count = 0;
  double deviation_pl = 0;
};
LW_JSON_RECORD(DisciplineMonthRow, month, trade_count, net_pl, adherence_pct, graded_trade_count,
               mistake_trade_count, mistake_pl, deviation_trade_count, deviation_pl)

struct DisciplineTrendSummary {
  int64_t month_count = 0;
  std::optional<std::string> first_month;
  std::optional<std::string> last_month;
  std::optional<double> adherence_first;
  std::optional<double> adherence_last;
  // Optional although mistake_pl in a month row is a plain number, because with no months there is
  // no first or last row to take it from. The pairs of first and last values give the trend by
  // comparison; no difference is stored.
  std::optional<double> mistake_pl_first;
  std::optional<double> mistake_pl_last;
};
LW_JSON_RECORD(DisciplineTrendSummary, month_count, first_month, last_month, adherence_first, adherence_last,
               mistake_pl_first, mistake_pl_last)

struct DisciplineTrendResponse {
  DisciplineTrendFilters filters;
  std::vector<DisciplineMonthRow> months;
  DisciplineTrendSummary summary;
};
LW_JSON_RECORD(DisciplineTrendResponse, filters, months, summary)

}  // namespace lw::schemas
