#include "app/routers/quotes.hpp"

#include "app/market_data/yahoo_client.hpp"
#include "app/schemas/quotes.hpp"
#include "app/services/quotes.hpp"

namespace lw::routers {

void register_quote_routes(http::Router& router) {
  // Failures of the market-data service come back in the answer's failed_tickers, never as an
  // error status.
  router.post("/api/quotes/update-open", [](const http::AppContext& ctx, http::Request&) {
    const market_data::YahooEndpoints endpoints{ctx.paths.market_data_url, ctx.paths.market_cookie_url};
    return http::json_reply(quotes::update_quotes_for_open_trades(ctx.db, endpoints));
  })
      .summary("Refresh the cached prices of the open-trade tickers from Yahoo Finance")
      .answers<schemas::QuoteUpdateResult>();
}

}  // namespace lw::routers
