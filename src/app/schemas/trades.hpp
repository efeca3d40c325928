#pragma once
// Response records of the trade views: the trade summary (the one read model of a trade) and the
// execution list of a trade with its manual-to-broker match context.
//
// Each record lists its JSON fields once, in answer order. Members that are not listed (the review
// columns of a summary, the execution side of an assignment) are kept in memory for the services
// that read them and never appear in a JSON answer.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// A working-stop leg as the summary shows it.
struct ActiveStopLeg {
  double stop_price = 0;
  std::optional<double> shares_covered;
  std::optional<int64_t> leg_number;
};
LW_JSON_RECORD(ActiveStopLeg, stop_price, shares_covered, leg_number)

// One reducing assignment of a trade.
struct ScaleOutAssignment {
  std::optional<int64_t> raw_execution_id;
  std::optional<int64_t> assignment_id;
  double shares = 0;  // the assignment's assigned shares
  double price = 0;   // the assignment's price
  std::optional<std::string> execution_datetime;
  std::optional<double> realized_pl;  // as stored
  std::optional<std::string> source;  // the execution's source
};
LW_JSON_RECORD(ScaleOutAssignment, raw_execution_id, assignment_id, shares, price, execution_datetime, realized_pl,
               source)

// What a summary copies from the trade row: the trade with its account, setup and primary-mistake
// names. Its JSON form opens the summary's.
struct TradeHeader {
  int64_t trade_id = 0;
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;  // the display name, else the name
  std::string ticker;
  std::string direction;
  std::string open_datetime;
  std::optional<std::string> close_datetime;
  std::string status;
  std::optional<int64_t> setup_id;
  std::optional<std::string> setup;
  std::optional<std::string> mistake;  // name of trades.mistake_id
};
LW_JSON_RECORD(TradeHeader, trade_id, account_id, account_name, account_display_name, ticker, direction,
               open_datetime, close_datetime, status, setup_id, setup, mistake)

// The seven review columns of a trade, in their stored order. `Status` says how the status is
// held: the read model reads a stored null as "needs_review" (std::string), a journal snapshot
// keeps it as it is (std::optional<std::string>).
template <typename Status>
struct ReviewColumnsOf {
  Status review_status = [] {
    if constexpr (std::is_same_v<Status, std::string>) return Status("needs_review");
    else return Status{};
  }();
  std::optional<std::string> review_notes;
  std::optional<std::string> lesson_learned;
  std::optional<std::string> what_went_well;
  std::optional<std::string> what_went_wrong;
  std::optional<std::string> what_to_do_next_time;
  std::optional<std::string> reviewed_at;
};

// The trade row's review columns, read by the review queue; not part of the summary's JSON form.
using TradeReviewColumns = ReviewColumnsOf<std::string>;

struct TradeSummary : TradeHeader, TradeReviewColumns {
  std::vector<int64_t> mistake_ids;
  std::vector<std::string> mistake_names;
  std::optional<std::string> notes;
  double total_added_shares = 0;
  double total_reduced_shares = 0;
  double open_shares = 0;
  std::optional<double> average_entry_price;
  std::optional<double> average_exit_price;
  std::optional<double> breakeven_price;
  std::optional<double> breakeven_stop_price;
  std::optional<double> current_price;
  std::optional<std::string> current_price_updated_at;
  double realized_pl = 0;
  std::optional<double> initial_risk_dollars;
  std::optional<double> r_multiple;
  std::optional<double> current_open_risk;
  std::string stop_source = "No Stop";  // "Current Stop", "Initial Stop" or "No Stop"
  std::string stop_status = "No Stop";
  std::optional<std::string> active_stop_display;
  std::optional<double> active_stop_price;
  std::optional<double> stop_shares_covered;
  bool stop_coverage_mismatch = false;
  std::optional<double> now_pl_dollars;
  std::optional<double> now_pl_percent;  // a fraction: 0.05 is five per cent
  std::optional<double> now_r_multiple;
  std::optional<double> giveback_to_stop_dollars;
  std::optional<double> stop_pl_dollars;
  std::optional<double> stop_r_multiple;
  std::optional<double> current_risk_to_stop_dollars;
  int64_t assignment_count = 0;
  // The two counts are set by the listing only; a lone enrichment leaves them 0.
  int64_t potential_match_count = 0;
  int64_t matched_execution_count = 0;
  bool has_broker_fill = false;
  // False when the management metrics leave it out (no open shares or no average entry).
  bool past_stop = false;
  std::optional<double> initial_stop_price;
  std::vector<ActiveStopLeg> active_stop_legs;
  std::vector<ScaleOutAssignment> scale_out_assignments;
};
LW_JSON_RECORD_EXTENDS(TradeSummary, TradeHeader, mistake_ids, mistake_names, notes, total_added_shares, total_reduced_shares, open_shares, average_entry_price, average_exit_price,
               breakeven_price, breakeven_stop_price, current_price, current_price_updated_at, realized_pl,
               initial_risk_dollars, r_multiple, current_open_risk, stop_source, stop_status, active_stop_display,
               active_stop_price, stop_shares_covered, stop_coverage_mismatch, now_pl_dollars, now_pl_percent,
               now_r_multiple, giveback_to_stop_dollars, stop_pl_dollars, stop_r_multiple,
               current_risk_to_stop_dollars, assignment_count, potential_match_count, matched_execution_count,
               has_broker_fill, past_stop, initial_stop_price, active_stop_legs, scale_out_assignments)

// A hand-typed fill that a broker fill stands for through an active match link.
struct MatchedManualFill {
  int64_t match_id = 0;
  int64_t raw_execution_id = 0;  // the manual fill
  std::optional<std::string> execution_datetime;
  std::string side;
  double shares = 0;  // a stored null reads 0
  double price = 0;   // a stored null reads 0
  std::string matched_by = "auto";
};
LW_JSON_RECORD(MatchedManualFill, match_id, raw_execution_id, execution_datetime, side, shares, price, matched_by)

// The broker fill proposed for a flagged manual fill.
struct PotentialMatchCandidate {
  int64_t raw_execution_id = 0;
  std::string trade_day;
  std::optional<std::string> execution_datetime;
  double shares = 0;
  double price = 0;
  std::optional<std::string> source;
};
LW_JSON_RECORD(PotentialMatchCandidate, raw_execution_id, trade_day, execution_datetime, shares, price, source)

struct AssignmentPotentialMatch {
  int64_t review_id = 0;  // the open review item
  std::optional<double> price_delta_pct;
  PotentialMatchCandidate candidate;
};
LW_JSON_RECORD(AssignmentPotentialMatch, review_id, price_delta_pct, candidate)

// One row of a trade's execution list.
struct Assignment {
  int64_t assignment_id = 0;
  int64_t raw_execution_id = 0;
  int64_t trade_id = 0;
  std::string execution_datetime;
  std::string trade_day;
  std::string ticker;
  std::string side;  // the assignment's side
  double raw_shares = 0;  // the execution's whole share count
  std::optional<double> raw_price;
  std::optional<double> raw_fees;
  std::optional<std::string> raw_source;
  std::optional<std::string> raw_notes;
  double assigned_shares = 0;
  double price = 0;  // the assignment's price
  std::optional<double> realized_pl;
  double position_after_assignment = 0;
  std::optional<std::string> assignment_note;
  std::vector<MatchedManualFill> matched_manuals;
  std::optional<AssignmentPotentialMatch> potential_match;

  // The execution's own side; not part of the JSON form.
  std::string raw_side;
};
LW_JSON_RECORD(Assignment, assignment_id, raw_execution_id, trade_id, execution_datetime, trade_day, ticker, side,
               raw_shares, raw_price, raw_fees, raw_source, raw_notes, assigned_shares, price, realized_pl,
               position_after_assignment, assignment_note, matched_manuals, potential_match)

// ---- requests ----

// Query of the listing and the export: both filters are optional.
struct TradeListQuery {
  std::optional<int64_t> account_id;
  std::optional<std::string> ticker;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
};

// A trade's setup and notes. Every field defaults to null, so a missing field clears its column;
// `mistake_id` is accepted and ignored (mistakes change through the mistake set only).
struct TradeClassificationUpdate {
  std::optional<int64_t> setup_id;
  std::optional<int64_t> mistake_id;
  std::optional<std::string> notes;
};

// A trade's whole mistake set, in order.
struct TradeMistakesIn {
  std::vector<int64_t> mistake_ids;
};

}  // namespace lw::schemas
