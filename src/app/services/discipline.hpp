#pragma once
// Playbook adherence and the discipline trend: how much of its setup's checklist each closed
// trade followed (followed checks over assessed checks; a check with no answer is not assessed),
// results by adherence band, the cost of each broken rule, the followed-all against deviation
// split per setup, and month by month the share of assessed rules followed with the P/L of
// trades that carried a mistake tag or broke a rule.
//
// These reports have their own trade selection: status exactly "Closed"; the trade date (first
// 10 characters of the close, else of the open) within the bounds compared as text; `setup` and
// `side` equal exactly, letter case included. The checks of all trades are read in one grouped
// query; the summaries stream, so what is held grows with the trades that have checks and with
// the groups answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"

namespace lw::discipline {

using schemas::AdherenceBySetupFilters;
using schemas::AdherenceBySetupResponse;
using schemas::AdherenceReportFilters;
using schemas::AdherenceReportResponse;
using schemas::DisciplineTrendFilters;
using schemas::DisciplineTrendResponse;
using schemas::TradeSummary;

// Adherence at or above this counts as following every assessed rule.
inline constexpr double kFollowedAll = 0.999;

// The bands, in answer order (the dash is an en dash).
inline constexpr std::string_view kBandFollowedAll = "Followed all";
inline constexpr std::string_view kBandMostly = "50\u201399% followed";
inline constexpr std::string_view kBandUnderHalf = "Under 50% followed";

// The band index (0 to 2) of an adherence.
size_t adherence_band(double adherence);

// The assessed checks of one trade.
struct TradeChecks {
  int64_t assessed = 0;
  int64_t followed = 0;
  int64_t broken_readable = 0;  // broken checks whose rule and setup still exist
  double adherence() const { return static_cast<double>(followed) / static_cast<double>(assessed); }
};

// The checks of every trade of the account (all accounts when null) that has an assessed one.
std::unordered_map<int64_t, TradeChecks> adherence_by_trade(db::Connection& conn,
                                                            const std::optional<int64_t>& account_id);

AdherenceReportResponse adherence_report(const db::Database& db, const AdherenceReportFilters& filters);
AdherenceBySetupResponse adherence_by_setup(const db::Database& db, const AdherenceBySetupFilters& filters);
DisciplineTrendResponse discipline_trend(const db::Database& db, const DisciplineTrendFilters& filters);

}  // namespace lw::discipline
