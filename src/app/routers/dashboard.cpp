#include "app/routers/dashboard.hpp"

#include "app/json_spool.hpp"
#include "app/request.hpp"
#include "app/schemas/dashboard.hpp"
#include "app/services/dashboard.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<DashboardQuery> kDashboardQuery{
    http::field("account_id", &DashboardQuery::account_id),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_dashboard_routes(http::Router& router) {
  router.get("/api/dashboard/bootstrap", [](const http::AppContext& ctx, http::Request& req) {
    auto [query] = req.inputs(http::query(schemas::kDashboardQuery));
    const auto screen = dashboard::dashboard_bootstrap(ctx.db, query.account_id);
    // A large journal's screen runs to tens of megabytes, nearly all of it the two lists: they
    // are written item by item through a spool. The members in the record's own order.
    JsonWriter w;
    JsonSpool spool;
    w.begin_object();
    w.key("summary");
    write_json(w, screen.summary);
    w.key("open_trades");
    write_json_spooled(w, spool, screen.open_trades);
    w.key("equity_curve");
    write_json_spooled(w, spool, screen.equity_curve);
    w.key("account_risks");
    write_json_spooled(w, spool, screen.account_risks);
    w.key("review_counts");
    write_json(w, screen.review_counts);
    w.key("portfolio_return");
    write_json(w, screen.portfolio_return);
    w.end_object();
    http::Reply reply;
    reply.body = spool.take(w);
    return reply;
  });
}

}  // namespace lw::routers
