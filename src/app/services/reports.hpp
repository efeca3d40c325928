#pragma once
// Symbol, setup and mistake reports over closed trades: a list report per family (one performance
// row per group with its verdict bucket, totals and the echoed filters) and a detail report per
// group (its performance row, an equity curve of its trades, the ten most recent of them and
// breakdowns by the other dimensions).
//
// Every operation taking a Database loads the trade summaries once on its own connection and only
// reads; nothing is stored. The forms taking a list of summaries are pure: the list must already
// be restricted to the account (and, in the setup and mistake forms, to the ticker) that the
// filters name, as the loading forms do.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"

namespace lw::reports {

using schemas::MistakeDetailResponse;
using schemas::MistakeReportFilters;
using schemas::MistakeReportResponse;
using schemas::SetupDetailResponse;
using schemas::SetupReportFilters;
using schemas::SetupReportResponse;
using schemas::SymbolDetailResponse;
using schemas::SymbolReportFilters;
using schemas::SymbolReportResponse;
using schemas::TradeSummary;

// Mistake verdict labels.
inline constexpr std::string_view kCostly = "Costly";
inline constexpr std::string_view kCostlyImproving = "Costly / Improving";
inline constexpr std::string_view kLessHarmful = "Less Harmful / Maybe Noise";
inline constexpr std::string_view kWatch = "Watch";

// One row per upper-cased ticker, ranked by total R (rated rows first), with totals.
SymbolReportResponse symbol_report(const db::Database& db, const SymbolReportFilters& filters);
SymbolReportResponse symbol_report(const std::vector<TradeSummary>& loaded, const SymbolReportFilters& filters);

// The trades of one symbol (upper-cased) under the filters; `filters.min_trades` is not used.
SymbolDetailResponse symbol_detail(const db::Database& db, const std::string& symbol,
                                   const SymbolReportFilters& filters, size_t window = 5);
SymbolDetailResponse symbol_detail(const std::vector<TradeSummary>& loaded, const std::string& symbol,
                                   const SymbolReportFilters& filters, size_t window = 5);

// One row per setup ("Unassigned" for trades without one), ranked as the symbol report.
SetupReportResponse setup_report(const db::Database& db, const SetupReportFilters& filters);
SetupReportResponse setup_report(const std::vector<TradeSummary>& loaded, const SetupReportFilters& filters);

// The trades whose setup label equals `setup` exactly, with breakdowns by symbol, primary mistake
// and side; `filters.min_trades` is not used.
SetupDetailResponse setup_detail(const db::Database& db, const std::string& setup, const SetupReportFilters& filters,
                                 size_t window = 5);
SetupDetailResponse setup_detail(const std::vector<TradeSummary>& loaded, const std::string& setup,
                                 const SetupReportFilters& filters, size_t window = 5);

// One row per mistake tag ("None" for untagged trades), each trade's P/L split equally among its
// tags for the attributed figure; the most costly first (rated rows first).
MistakeReportResponse mistake_report(const db::Database& db, const MistakeReportFilters& filters);
MistakeReportResponse mistake_report(const std::vector<TradeSummary>& loaded, const MistakeReportFilters& filters);

// The trades carrying the tag `mistake` ("None" selects the untagged ones), with breakdowns by
// setup, symbol and side; `filters.min_trades` is not used.
MistakeDetailResponse mistake_detail(const db::Database& db, const std::string& mistake,
                                     const MistakeReportFilters& filters, size_t window = 5);
MistakeDetailResponse mistake_detail(const std::vector<TradeSummary>& loaded, const std::string& mistake,
                                     const MistakeReportFilters& filters, size_t window = 5);

// The mistake verdict: too few trades; costly (negative net P/L or negative average R), flagged
// when the last five average a positive R; less harmful (positive net P/L and average R); watch.
std::string mistake_bucket(int64_t trade_count, double net_pl, std::optional<double> avg_r,
                           std::optional<double> recent_5_avg_r, int64_t min_trades);

// The value most of `values` share after trimming blanks (null and empty skipped): "—" when none
// is left, the value itself when it is the only one, "<value> + mixed" when it strictly leads
// others, `mixed_label` when several share the lead.
std::string dominant_value(const std::vector<std::optional<std::string>>& values, std::string_view mixed_label);

}  // namespace lw::reports
