#pragma once
// The MAE/MFE report: for each closed trade with cached candles over its life, how far price
// went against it (maximum adverse excursion) and in its favour (maximum favourable excursion),
// per share, in dollars and in R, and how much of the favourable move the trade kept.
//
// The candles are never loaded: per candle interval tried, one aggregate query (bar count,
// lowest low, highest high) answers every trade still without enough bars, through the bar
// table's (ticker, interval, bar_datetime) index.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"

namespace lw::mae_mfe {

using schemas::MaeMfeFilters;
using schemas::MaeMfeReportResponse;
using schemas::MaeMfeTradeRow;
using schemas::TradeSummary;

// Candle intervals tried, finest first; the first with kMinBars bars over the trade's life wins.
inline constexpr std::array<std::string_view, 6> kPreferredIntervals{"2m", "5m", "15m", "30m", "1h", "daily"};
inline constexpr int64_t kMinBars = 3;

// The rows of the closed trades among `trades` that have an average entry, open and close
// times, added shares and enough cached bars, in the order given. Reads on one connection.
std::vector<MaeMfeTradeRow> compute_mae_mfe_for_trades(const db::Database& db, const std::vector<TradeSummary>& trades);

// Whether a trade passes the report's own filter: status exactly "Closed"; close date (first 10
// characters) within the bounds compared as text; setup equal exactly; direction equal ignoring
// letter case.
bool passes_filter(const TradeSummary& trade, const MaeMfeFilters& filters);

// The report over the closed trades of the account.
MaeMfeReportResponse mae_mfe_report(const db::Database& db, const MaeMfeFilters& filters);

}  // namespace lw::mae_mfe
