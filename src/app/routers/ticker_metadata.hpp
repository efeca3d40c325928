#pragma once
// Routes /api/ticker-metadata/... (listing, overrides, refresh from the market-data service) and
// the two reports that group trades by that metadata, /api/reports/sectors and
// /api/reports/company-size.

#include "app/http.hpp"

namespace lw::routers {

void register_ticker_metadata_routes(http::Router& router);

}  // namespace lw::routers
