#pragma once
// Ticker metadata and the reports built on it: one `ticker_metadata` row per ticker holds what the
// market-data service says of it (name, quote type, asset type, sector, industry, market cap and
// the size class derived from it) beside the user's overrides, which always win. The sector and
// company-size reports group closed trades by the effective sector or size of their ticker and
// rate each group with the shared performance row.
//
// Each operation opens its own connection. Listing may insert placeholder rows, an override
// writes one row, a refresh writes its results in one transaction after every download has
// finished; the reports only read, aggregating the trade summaries as they are produced, so their
// memory grows with the number of groups, not of trades. Failures of the market-data service are
// never thrown: they are reported per ticker.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/ticker_metadata.hpp"
#include "app/schemas/trades.hpp"

namespace lw::market_data {
struct YahooEndpoints;
}  // namespace lw::market_data

namespace lw::ticker_metadata {

using schemas::CompanySizeReportResponse;
using schemas::SectorReportResponse;
using schemas::SectorSizeReportFilters;
using schemas::TickerMetadataOverride;
using schemas::TickerMetadataRefreshResult;
using schemas::TickerMetadataRow;
using schemas::TradeSummary;

// Size classes and the labels of what has none.
inline constexpr std::string_view kEtfFund = "ETF/Fund";
inline constexpr std::string_view kMegaCap = "Mega Cap";
inline constexpr std::string_view kLargeCap = "Large Cap";
inline constexpr std::string_view kMidCap = "Mid Cap";
inline constexpr std::string_view kSmallCap = "Small Cap";
inline constexpr std::string_view kMicroCap = "Micro Cap";
inline constexpr std::string_view kUnclassified = "Unclassified";
inline constexpr std::string_view kUnknownSize = "Unknown";

// The size class of a company: "ETF/Fund" for a quote type (any case) ETF, INDEX or MUTUALFUND,
// else by market cap in dollars (200 billion and up Mega, 10 billion Large, 2 billion Mid,
// 300 million Small, above 0 Micro); null for a missing, non-finite or non-positive market cap.
std::optional<std::string> company_size_from_market_cap(std::optional<double> market_cap,
                                                         std::string_view quote_type);

// The asset type of a ticker from its information record (`quoteType` or `quote_type`, `longName`
// or `shortName`): funds are "Leveraged Single-Stock ETF", "Leveraged ETF", "Bitcoin ETF" or
// "ETF" by their name and ticker; any other quote type in title case ("Equity",
// "Cryptocurrency"); "Equity" when there is none.
std::string asset_type_from_info(std::string_view ticker, const nlohmann::json& info);

// Fills the three effective values of a row from its stored columns (each trimmed; empty counts
// as absent).
void add_effective_values(TickerMetadataRow& row);

// Every ticker of the fills, trades and trade plans: trimmed, upper-cased, blanks left out,
// distinct, ascending.
std::vector<std::string> traded_tickers(const db::Database& db);

// The metadata rows with their effective values, ascending by ticker: every row with
// `include_untraded`, else those of the traded tickers, inserting (and committing) a placeholder
// row (asset type "Unclassified", source "manual") for each traded ticker that has none.
std::vector<TickerMetadataRow> list_metadata(const db::Database& db, bool include_untraded = false);

// Writes the sent fields of a ticker's overrides (null clears one) and stamps `updated_at` when
// any was sent, creating the row when the ticker (trimmed, upper-cased) has none. Returns the row.
// Throws RequestError for a blank ticker.
TickerMetadataRow update_metadata_override(const db::Database& db, std::string_view ticker,
                                           const TickerMetadataOverride& payload);

// Fetches the information record of each ticker (the given ones cleaned and sorted without
// repeats, or every traded ticker when no list or an empty one is given), one after another,
// then writes every result in one transaction with one shared UTC stamp: downloaded columns for
// a success (overrides untouched), the error (first 500 characters) for a failure, whose other
// columns stay. `timeout` bounds each request (the client's information time-out unless given).
// Throws only for faults of the database.
TickerMetadataRefreshResult refresh_metadata(const db::Database& db, const market_data::YahooEndpoints& endpoints,
                                             const std::optional<std::vector<std::string>>& tickers);
TickerMetadataRefreshResult refresh_metadata(const db::Database& db, const market_data::YahooEndpoints& endpoints,
                                             const std::optional<std::vector<std::string>>& tickers,
                                             std::chrono::milliseconds timeout);

// The closed trades of the account (all accounts without one) that pass the date and side
// filters, one performance row per effective sector (or company size) of their ticker, rated
// rows first, then by total R, net P/L and label. A ticker without metadata counts under
// "Unclassified" (or "Unknown"). Nothing is inserted.
SectorReportResponse sector_report(const db::Database& db, const SectorSizeReportFilters& filters);
CompanySizeReportResponse company_size_report(const db::Database& db, const SectorSizeReportFilters& filters);

// The same reports over summaries already loaded (restricted to the account the filters name)
// and the given metadata rows.
SectorReportResponse sector_report(const std::vector<TradeSummary>& loaded,
                                   const std::vector<TickerMetadataRow>& metadata,
                                   const SectorSizeReportFilters& filters);
CompanySizeReportResponse company_size_report(const std::vector<TradeSummary>& loaded,
                                              const std::vector<TickerMetadataRow>& metadata,
                                              const SectorSizeReportFilters& filters);

}  // namespace lw::ticker_metadata
