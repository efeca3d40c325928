#include "app/routers/repair.hpp"

#include "app/request.hpp"
#include "app/schemas/repair.hpp"
#include "app/services/reconcile.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<ManualDuplicateScanQuery> kManualDuplicateScanQuery{
    http::field("account_id", &ManualDuplicateScanQuery::account_id)};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_repair_routes(http::Router& router) {
  router.exclusive("POST", "/api/repair/manual-duplicates/scan", [](const http::AppContext& ctx, http::Request& req) {
    auto [query] = req.inputs(http::query(schemas::kManualDuplicateScanQuery));
    return http::json_reply(reconcile::scan_manual_duplicates(ctx.db, query.account_id));
  });
}

}  // namespace lw::routers
