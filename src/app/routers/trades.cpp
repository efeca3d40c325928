/*
 * Connects the trade routes to the `trades`, `stops` and `notes_log` services. Request fields are
 * read through the schemas of the first half, reshaped where a service wants its own type
 * (filters, stop legs), and the result goes back as JSON. The trade list and the CSV export
 * instead return a writer that produces the body piece by piece, so what it captures must stay
 * valid until the output is done. Inputs appear both in the handler and in `.reads(...)` and have
 * to be kept alike.
 */
#include "app/routers/trades.hpp"

#include "app/request.hpp"
#include "app/json_writer.hpp"
#include "app/schemas/notes_log.hpp"
#include "app/schemas/stops.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/notes_log.hpp"
#include "app/services/stops.hpp"
#include "app/services/trades.hpp"

namespace lw::schemas {

// Schemas of nested records, found by argument-dependent lookup from the readers.
static const http::Schema<StopLegIn>& request_schema(http::SchemaTag<StopLegIn>) {
  // A function-local static is built on the first call and reused afterwards, so it does not
  // depend on the order in which namespace-level schemas are initialised. A leg without
  // `leg_number` counts as leg 1; 3 is the highest accepted and 4 is out of range.
  static const http::Schema<StopLegIn> schema{
      http::field("stop_role", &StopLegIn::stop_role).one_of({"initial", "current"}),
      http::field("stop_date", &StopLegIn::stop_date).date(),
      http::field("stop_price", &StopLegIn::stop_price),
      http::field("shares_covered", &StopLegIn::shares_covered),
      http::field("leg_number", &StopLegIn::leg_number).default_value(1).ge(1).le(3),
      http::field("reason", &StopLegIn::reason),
      http::field("notes", &StopLegIn::notes),
  };
  return schema;
}

namespace {

// What the routes of this group read from a request.
const http::Schema<TradeNoteAppend> kTradeNoteAppend{
    http::field("text", &TradeNoteAppend::text),
    http::field("stage", &TradeNoteAppend::stage).default_value(std::optional<std::string>("note")),
};

// Only the text can be edited; the schema offers no `stage`, so an edit cannot send a new one.
const http::Schema<TradeNoteEdit> kTradeNoteEdit{
    http::field("text", &TradeNoteEdit::text),
};

// The elements of `legs` are read with the `StopLegIn` schema returned by `request_schema` above,
// so the rules for a single leg belong there.
const http::Schema<StopReplaceIn> kStopReplaceIn{
    http::field("legs", &StopReplaceIn::legs),
};

// Used by both the list and the CSV export, although only the list passes `limit` and `offset` on.
// Both must be at least 0 and have no default here.
const http::Schema<TradeListQuery> kTradeListQuery{
    http::field("account_id", &TradeListQuery::account_id),
    http::field("ticker", &TradeListQuery::ticker),
    http::field("limit", &TradeListQuery::limit).ge(0),
    http::field("offset", &TradeListQuery::offset).ge(0),
};

const http::Schema<TradeClassificationUpdate> kTradeClassificationUpdate{
    http::field("setup_id", &TradeClassificationUpdate::setup_id),
    http::field("mistake_id", &TradeClassificationUpdate::mistake_id),
    http::field("notes", &TradeClassificationUpdate::notes),
};

// A missing `mistake_ids` reads as an empty list, so the service sees the same value for a body
// without the field as for one that sends `[]`.
const http::Schema<TradeMistakesIn> kTradeMistakesIn{
    http::field("mistake_ids", &TradeMistakesIn::mistake_ids).default_value({}),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_trade_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  // ---- listing, export, journal fields ----

  router.get("/api/trades", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kTradeListQuery));
    // The third filter is not offered as a request parameter and stays empty. Members are filled
    // by position here, so reordering `TradeFilters` would silently change the meaning of this
    // line.
    trades::TradeFilters filters{query.account_id, query.ticker, std::nullopt};
    filters.limit = query.limit;
    filters.offset = query.offset;
    // Each summary is sent as it is made: the list is never held whole.
    return http::stream_reply([&ctx, filters](JsonWriter& w) {
      // The service yields single summaries, so the array is opened and closed around the loop; no
      // trades gives an empty array.
      w.begin_array();
      trades::for_each_trade_summary(ctx.db, filters, [&](schemas::TradeSummary&& s) { write_json(w, s); });
      w.end_array();
    });
  })
      .summary("Trades, newest first, optionally one page")
      .reads(http::query(schemas::kTradeListQuery))
      .answers<std::vector<schemas::TradeSummary>>();
  router.get("/api/trades/export.csv", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kTradeListQuery));
    // Paging is left out on purpose of the filters: with `limit=50` the list above gets 50 as its
    // limit, while here `filters.limit` keeps its own default. Account and ticker narrow the
    // export just as they do the list.
    const trades::TradeFilters filters{query.account_id, query.ticker, std::nullopt};
    http::Reply reply = http::stream_reply(
        [&ctx, filters](JsonWriter& w) {
          // The CSV service gets the raw buffer and a callback to `checkpoint()`, not the writer
          // itself, so its text bypasses the JSON functions.
          trades::write_trades_csv(ctx.db, filters, w.buffer(), [&] { w.checkpoint(); });
        },
        "text/csv; charset=utf-8");
    // The reply is kept in a variable so that this header can be added before it is returned; it
    // makes browsers save the answer as a file instead of showing it.
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"trades.csv\"");
    return reply;
  })
      .summary("Trades as a CSV file")
      .reads(http::query(schemas::kTradeListQuery))
      .answers_file("text/csv", "The trades as CSV, as the attachment \"trades.csv\".");
  router.put("/api/trades/{trade_id}/classification", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] =
        req.inputs(http::path_int("trade_id"), http::json_body(schemas::kTradeClassificationUpdate));
    return http::json_reply(trades::update_trade_classification(ctx.db, trade_id, body.setup_id, body.notes));
  })
      .summary("Update trade classification")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kTradeClassificationUpdate))
      .answers<schemas::TradeSummary>();
  router.put("/api/trades/{trade_id}/mistakes", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kTradeMistakesIn));
    // The whole list from the body is handed over in one call, not one mistake at a time.
    return http::json_reply(trades::set_trade_mistakes(ctx.db, trade_id, body.mistake_ids));
  })
      .summary("Set trade mistakes")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kTradeMistakesIn))
      .answers<schemas::TradeSummary>();
  router.get("/api/trades/{trade_id}/assignments", [](const AppContext& ctx, Request& req) {
    auto [trade_id] = req.inputs(http::path_int("trade_id"));
    return http::json_reply(trades::get_trade_assignments(ctx.db, trade_id));
  })
      .summary("Get trade assignments")
      .reads(http::path_int("trade_id"))
      .answers<std::vector<schemas::Assignment>>();

  // ---- stop legs ----

  router.get("/api/trades/{trade_id}/stops", [](const AppContext& ctx, Request& req) {
    auto [trade_id] = req.inputs(http::path_int("trade_id"));
    return http::json_reply(stops::get_stops(ctx.db, trade_id));
  })
      .summary("Get stops")
      .reads(http::path_int("trade_id"))
      .answers<std::vector<schemas::StopRow>>();
  router.post("/api/trades/{trade_id}/stops", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kStopReplaceIn));
    // Request legs are converted to the type the service works with. The smart-stop route uses the
    // same body schema and the same conversion, so a change to either affects both routes.
    auto legs = stops::stop_legs_from_request(body.legs);
    return http::json_reply(stops::replace_active_stops(ctx.db, trade_id, legs));
  })
      .summary("Replace active stops")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kStopReplaceIn))
      .answers<std::vector<schemas::StopRow>>();
  router.post("/api/trades/{trade_id}/smart-stop", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kStopReplaceIn));
    // Differs from the route above only in the service call and its answer type, a
    // `StopSmartResult` instead of a list of stop rows.
    return http::json_reply(stops::save_smart_stop(ctx.db, trade_id, stops::stop_legs_from_request(body.legs)));
  })
      .summary("Save smart stop")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kStopReplaceIn))
      .answers<schemas::StopSmartResult>();

  // ---- notes log ----

  router.get("/api/trades/{trade_id}/notes-log", [](const AppContext& ctx, Request& req) {
    auto [trade_id] = req.inputs(http::path_int("trade_id"));
    return http::json_reply(notes_log::list_trade_notes(ctx.db, trade_id));
  })
      .summary("List trade notes")
      .reads(http::path_int("trade_id"))
      .answers<std::vector<schemas::TradeNote>>();
  router.post("/api/trades/{trade_id}/notes-log", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kTradeNoteAppend));
    // The schema default covers a missing `stage`, and `value_or` covers one that is present but
    // holds no value; both end up as "note". An empty string is a value and is passed on
    // unchanged. The last argument is fixed here, so a request cannot choose it.
    return http::json_reply(notes_log::append_trade_note(ctx.db, trade_id, body.text, body.stage.value_or("note"), "manual"));
  })
      .summary("Append trade note")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kTradeNoteAppend))
      .answers<schemas::TradeNote>();
  // The note is found by its log id alone; the trade id of the path is not compared.
  router.patch("/api/trades/{trade_id}/notes-log/{log_id}", [](const AppContext& ctx, Request& req) {
    // All three inputs are unpacked because the names bind by position; `trade_id` is still read
    // as an integer from the path, and the cast below keeps the unused name from raising a
    // warning.
    auto [trade_id, log_id, body] =
        req.inputs(http::path_int("trade_id"), http::path_int("log_id"), http::json_body(schemas::kTradeNoteEdit));
    (void)trade_id;
    return http::json_reply(notes_log::edit_trade_note(ctx.db, log_id, body.text));
  })
      .summary("Edit trade note")
      .reads(http::path_int("trade_id"), http::path_int("log_id"), http::json_body(schemas::kTradeNoteEdit))
      .answers<schemas::TradeNote>();
}

}  // namespace lw::routers
