#pragma once
// The answer of a quote refresh for the open trades.

#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// What POST /api/quotes/update-open did. A ticker the service could not price is listed in
// `failed_tickers` and keeps its earlier cached quote.
struct QuoteUpdateResult {
  std::vector<std::string> requested_tickers;  // the open-trade tickers, upper-cased, sorted
  std::vector<std::string> updated_tickers;    // sorted
  std::vector<std::string> failed_tickers;     // sorted
  std::string source = "yfinance";
  std::string updated_at;  // local date-time of the update, "YYYY-MM-DDTHH:MM:SS"
  std::string message;
};
LW_JSON_RECORD(QuoteUpdateResult, requested_tickers, updated_tickers, failed_tickers, source, updated_at, message)

}  // namespace lw::schemas
