#include "app/routers/review.hpp"

#include "app/schemas/review.hpp"
#include "app/services/review.hpp"

namespace lw::routers {

void register_review_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/review/trades", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kReviewTradesQuery));
    return http::json_reply(review::list_review_trades(ctx.db, query));
  });
  router.put("/api/review/trades/{trade_id}", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] =
        req.inputs(http::path_int("trade_id"), http::json_body(schemas::kReviewTradeUpdateIn));
    return http::json_reply(review::update_trade_review(ctx.db, trade_id, body));
  });
}

}  // namespace lw::routers
