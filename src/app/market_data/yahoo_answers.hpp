#pragma once
// Readers of the Yahoo Finance answer bodies, apart from the transfers that fetch them, so that
// any text can be put through them (the client calls them on every 2xx answer). None of them
// throws: an answer of an unexpected shape becomes an error or an empty result.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/market_data/yahoo_client.hpp"

namespace lw::market_data {

// The window a chart request asked for.
struct ChartWindow {
  std::optional<std::chrono::sys_seconds> start;  // bars before it are dropped
  std::optional<std::chrono::sys_seconds> end;    // bars at or after it are dropped
};

// Reads a chart answer body into `out` (candles and exchange zone, or an error naming
// `out.symbol`): rows outside the window or with no value are dropped, a repeated start keeps its
// first row, and the latest-price bar is folded as YahooClient describes.
void read_chart_body(std::string_view body, std::string_view interval, const ChartWindow& window,
                     SymbolCandles& out);

// The flattened information record of a quoteSummary answer body (see TickerInfo); an empty
// object when the body holds none.
nlohmann::json read_info_body(std::string_view body);

// The displayName of a quote answer body, when it has one.
std::optional<std::string> read_display_name(std::string_view body);

}  // namespace lw::market_data
