#pragma once
// Records of the ticker metadata routes (the metadata row with its effective values, the
// override request, the refresh result) and of the sector and company-size reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/given.hpp"
#include "app/json_record.hpp"
#include "app/schemas/reports.hpp"

namespace lw::schemas {

// One row of `ticker_metadata` as stored, plus the values the reports group by: the user's
// override when set, else the downloaded value, else the fallback.
struct TickerMetadataRow {
  std::string ticker;
  std::optional<std::string> company_name;
  std::optional<std::string> quote_type;
  std::optional<std::string> asset_type;
  std::optional<std::string> downloaded_sector;
  std::optional<std::string> downloaded_industry;
  std::optional<std::string> custom_sector;
  std::optional<std::string> custom_industry;
  std::optional<double> market_cap;
  std::optional<std::string> company_size_bucket;
  std::optional<std::string> custom_company_size;
  std::optional<std::string> custom_asset_type;
  std::optional<std::string> underlying_exposure;
  std::optional<std::string> metadata_source;
  std::optional<std::string> metadata_error;
  std::optional<std::string> updated_at;
  std::string effective_asset_type;    // custom, else downloaded, else empty
  std::string effective_sector;        // custom, else downloaded, else the asset type, else "Unclassified"
  std::string effective_company_size;  // custom, else the size class, else "Unknown"
};
LW_JSON_RECORD(TickerMetadataRow, ticker, company_name, quote_type, asset_type, downloaded_sector,
               downloaded_industry, custom_sector, custom_industry, market_cap, company_size_bucket,
               custom_company_size, custom_asset_type, underlying_exposure, metadata_source, metadata_error,
               updated_at, effective_asset_type, effective_sector, effective_company_size)

// The user-editable fields of a ticker: a field not sent stays, a field sent as null is cleared.
struct TickerMetadataOverride {
  http::Given<std::string> custom_sector;
  http::Given<std::string> custom_industry;
  http::Given<std::string> custom_company_size;
  http::Given<std::string> custom_asset_type;
  http::Given<std::string> asset_type;
  http::Given<std::string> underlying_exposure;
};

// Body of POST /api/ticker-metadata/refresh: no list (or an empty one) means every traded ticker.
struct TickerMetadataRefreshRequest {
  std::optional<std::vector<std::string>> tickers;
};

struct TickerRefreshFailure {
  std::string ticker;
  std::string message;
};
LW_JSON_RECORD(TickerRefreshFailure, ticker, message)

struct TickerMetadataRefreshResult {
  std::vector<std::string> requested;
  std::vector<std::string> updated;
  std::vector<TickerRefreshFailure> failed;
  std::string updated_at;
  std::string message;
};
LW_JSON_RECORD(TickerMetadataRefreshResult, requested, updated, failed, updated_at, message)

// ---- sector and company-size reports ----

struct SectorSizeReportFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> side;
  int64_t min_trades = 5;
};
LW_JSON_RECORD(SectorSizeReportFilters, account_id, date_from, date_to, side, min_trades)

struct SectorSizeReportTotals {
  int64_t group_count = 0;
  int64_t closed_trade_count = 0;
  double net_pl = 0;
};
LW_JSON_RECORD(SectorSizeReportTotals, group_count, closed_trade_count, net_pl)

// A group's performance row with the tickers it holds.
struct SectorSizePerformanceBase : PerformanceMetrics {
  int64_t symbol_count = 0;  // distinct tickers
  std::string symbols;       // the first 12 of them, ascending, joined by ", "
};

struct SectorPerformanceRow : SectorSizePerformanceBase {
  std::string sector;
};
LW_JSON_RECORD(SectorPerformanceRow, symbol_count, symbols, trade_count, winning_trade_count, losing_trade_count,
               net_pl, gross_wins, gross_losses, win_rate, profit_factor, avg_r, total_r, avg_win, avg_loss,
               expectancy_dollars, expectancy_r, best_trade, worst_trade, last_trade_date, recent_5_net_pl,
               recent_5_avg_r, recent_10_net_pl, recent_10_avg_r, bucket, sector)

struct CompanySizePerformanceRow : SectorSizePerformanceBase {
  std::string company_size;
};
LW_JSON_RECORD(CompanySizePerformanceRow, symbol_count, symbols, trade_count, winning_trade_count,
               losing_trade_count, net_pl, gross_wins, gross_losses, win_rate, profit_factor, avg_r, total_r,
               avg_win, avg_loss, expectancy_dollars, expectancy_r, best_trade, worst_trade, last_trade_date,
               recent_5_net_pl, recent_5_avg_r, recent_10_net_pl, recent_10_avg_r, bucket, company_size)

struct SectorReportResponse {
  SectorSizeReportFilters filters;
  SectorSizeReportTotals totals;
  std::vector<SectorPerformanceRow> rows;
};
LW_JSON_RECORD(SectorReportResponse, filters, totals, rows)

struct CompanySizeReportResponse {
  SectorSizeReportFilters filters;
  SectorSizeReportTotals totals;
  std::vector<CompanySizePerformanceRow> rows;
};
LW_JSON_RECORD(CompanySizeReportResponse, filters, totals, rows)

}  // namespace lw::schemas
