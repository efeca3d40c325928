/*
 * Reads the requests of the review queue and hands them to the service calls that answer them. The
 * schemas in the first half map request field names to struct members; the handlers pass them to
 * `req.inputs` and send the resulting values on to `review` or `indicators`. Each route names its
 * inputs a second time in `.reads(...)`, so an input changed in a handler has to be changed there
 * too, or the description drifts from what is read.
 */
#include "app/routers/review.hpp"

#include <utility>

#include "app/json_writer.hpp"
#include "app/request.hpp"
#include "app/schemas/chart_context.hpp"
#include "app/schemas/review.hpp"
#include "app/services/indicators.hpp"
#include "app/services/review.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<ReviewTradesQuery> kReviewTradesQuery{
    http::field("account_id", &ReviewTradesQuery::account_id),
    http::field("ticker", &ReviewTradesQuery::ticker),
    http::field("review_status", &ReviewTradesQuery::review_status)
        .default_value(std::optional<std::string>("needs_review")),
    http::field("issue", &ReviewTradesQuery::issue),
    http::field("date_from", &ReviewTradesQuery::date_from).date(),
    http::field("date_to", &ReviewTradesQuery::date_to).date(),
    http::field("include_open", &ReviewTradesQuery::include_open).default_value(false),
    http::field("limit", &ReviewTradesQuery::limit).ge(0),
    http::field("offset", &ReviewTradesQuery::offset).ge(0),
};

// Only `review_status` is held to a fixed list; the ids and texts carry no rule in this schema.
const http::Schema<ReviewTradeUpdateIn> kReviewTradeUpdateIn{
    http::field("review_status", &ReviewTradeUpdateIn::review_status).one_of(kReviewStatuses),
    http::field("setup_id", &ReviewTradeUpdateIn::setup_id),
    http::field("mistake_id", &ReviewTradeUpdateIn::mistake_id),
    http::field("notes", &ReviewTradeUpdateIn::notes),
    http::field("review_notes", &ReviewTradeUpdateIn::review_notes),
    http::field("lesson_learned", &ReviewTradeUpdateIn::lesson_learned),
    http::field("what_went_well", &ReviewTradeUpdateIn::what_went_well),
    http::field("what_went_wrong", &ReviewTradeUpdateIn::what_went_wrong),
    http::field("what_to_do_next_time", &ReviewTradeUpdateIn::what_to_do_next_time),
};

// Padding runs from 0 to 1440 minutes, which is one day; without parameters a request gets "2m"
// and 60 minutes. `interval` has no list of permitted values here, so its text reaches the service
// as sent.
const http::Schema<ChartContextQuery> kChartContextQuery{
    http::field("interval", &ChartContextQuery::interval).default_value("2m"),
    http::field("padding_minutes", &ChartContextQuery::padding_minutes).default_value(60).ge(0).le(1440),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_review_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/review/trades", [](const AppContext& ctx, Request& req) {
    // Without a `review_status` the query asks for "needs_review". The query is moved into the
    // writer below, which then owns it, while `ctx` is captured by reference and must outlive the
    // streaming.
    auto [query] = req.inputs(http::query(schemas::kReviewTradesQuery));
    // Each row is sent as it is made: the queue is never held whole.
    return http::stream_reply([&ctx, query = std::move(query)](JsonWriter& w) {
      // The brackets are written here because the service hands over bare rows; with no rows the
      // answer is still an empty array.
      w.begin_array();
      review::for_each_review_trade(ctx.db, query, [&](schemas::ReviewTradeRow&& row) { write_json(w, row); });
      w.end_array();
    });
  })
      .summary("The review queue, filtered and optionally paged")
      .reads(http::query(schemas::kReviewTradesQuery))
      .answers<std::vector<schemas::ReviewTradeRow>>();
  router.put("/api/review/trades/{trade_id}", [](const AppContext& ctx, Request& req) {
    // Names bind by position: the path id first, then the body.
    auto [trade_id, body] =
        req.inputs(http::path_int("trade_id"), http::json_body(schemas::kReviewTradeUpdateIn));
    return http::json_reply(review::update_trade_review(ctx.db, trade_id, body));
  })
      .summary("Update trade review")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kReviewTradeUpdateIn))
      .answers<schemas::ReviewTradeRow>();
  router.get("/api/review/trades/{trade_id}/chart-context", [](const AppContext& ctx, Request& req) {
    auto [trade_id, query] = req.inputs(http::path_int("trade_id"), http::query(schemas::kChartContextQuery));
    // The clock is read here in the same zone that is passed as `chart_timezone`; keep the two
    // alike.
    return http::json_reply(indicators::trade_chart_context(ctx.db, ctx.paths.chart_timezone, trade_id, query.interval,
                                                            query.padding_minutes,
                                                            bar_fetch::clock_now(ctx.paths.chart_timezone)));
  })
      .summary("Trade chart context")
      .reads(http::path_int("trade_id"), http::query(schemas::kChartContextQuery))
      .answers<schemas::ChartContext>();
}

}  // namespace lw::routers
