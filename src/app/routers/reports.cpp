/*
 * Connects the report URLs to the report services: each handler reads filters from the query
 * string through a schema and passes them to a service function with ctx.db. Replies are made in
 * three ways. The symbol, setup and mistake reports hand json_stream_reply a callable that
 * produces the report, the excursion report writes its JSON text row by row, and the others build
 * a result and pass it to json_reply. The filter schemas look alike but differ in their fields and
 * defaults, so a change to one does not carry over to the rest.
 */
#include "app/routers/reports.hpp"

#include <utility>

#include "app/request.hpp"
#include "app/schemas/reports.hpp"
#include "app/services/report_core.hpp"
#include "app/services/reports.hpp"
#include "app/services/discipline.hpp"
#include "app/services/holding.hpp"
#include "app/services/mae_mfe.hpp"
#include "app/services/monthly.hpp"
#include "app/services/r_distribution.hpp"
#include "app/services/timing.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<SymbolReportFilters> kSymbolReportQuery{
    http::field("account_id", &SymbolReportFilters::account_id),
    http::field("date_from", &SymbolReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SymbolReportFilters::date_to).date_or_datetime(),
    http::field("setup", &SymbolReportFilters::setup),
    http::field("side", &SymbolReportFilters::side),
    http::field("min_trades", &SymbolReportFilters::min_trades).default_value(5).ge(1).le(100)};

// The detail reads the same filters without a minimum (its summary always uses 1).
const http::Schema<SymbolReportFilters> kSymbolDetailQuery{
    http::field("account_id", &SymbolReportFilters::account_id),
    http::field("date_from", &SymbolReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SymbolReportFilters::date_to).date_or_datetime(),
    http::field("setup", &SymbolReportFilters::setup),
    http::field("side", &SymbolReportFilters::side)};

// Offers symbol as a filter where the symbol report offers setup. min_trades is 5 when left out,
// and both ends of its range count: 1 and 100 pass, 0 and 101 do not.
const http::Schema<SetupReportFilters> kSetupReportQuery{
    http::field("account_id", &SetupReportFilters::account_id),
    http::field("date_from", &SetupReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SetupReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &SetupReportFilters::symbol),
    http::field("side", &SetupReportFilters::side),
    http::field("min_trades", &SetupReportFilters::min_trades).default_value(5).ge(1).le(100)};

// Filters by symbol and by setup as well, since the report is about neither of them but about
// mistakes.
const http::Schema<MistakeReportFilters> kMistakeReportQuery{
    http::field("account_id", &MistakeReportFilters::account_id),
    http::field("date_from", &MistakeReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &MistakeReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &MistakeReportFilters::symbol),
    http::field("setup", &MistakeReportFilters::setup),
    http::field("side", &MistakeReportFilters::side),
    http::field("min_trades", &MistakeReportFilters::min_trades).default_value(5).ge(1).le(100)};

// The setup is read from the query string, not from the path as the symbol is. It has a schema of
// its own because SetupReportFilters is read without a setup field.
const http::Schema<SetupDetailQuery> kSetupDetailQuery{
    http::field("setup", &SetupDetailQuery::setup)};

// Fills the same struct as the setup report but does not read min_trades, which therefore keeps
// the value the struct itself starts with, not the 5 of the report schema.
const http::Schema<SetupReportFilters> kSetupDetailFilters{
    http::field("account_id", &SetupReportFilters::account_id),
    http::field("date_from", &SetupReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &SetupReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &SetupReportFilters::symbol),
    http::field("side", &SetupReportFilters::side)};

const http::Schema<MistakeDetailQuery> kMistakeDetailQuery{
    http::field("mistake", &MistakeDetailQuery::mistake)};

// As with the setup detail, min_trades is not read here and keeps the struct's own starting value.
const http::Schema<MistakeReportFilters> kMistakeDetailFilters{
    http::field("account_id", &MistakeReportFilters::account_id),
    http::field("date_from", &MistakeReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &MistakeReportFilters::date_to).date_or_datetime(),
    http::field("symbol", &MistakeReportFilters::symbol),
    http::field("setup", &MistakeReportFilters::setup),
    http::field("side", &MistakeReportFilters::side)};

// The threshold is 3 trades here, not the 5 of the symbol, setup and mistake reports. Only
// min_trades has a range in this schema; basis and bin_minutes are passed to the service as sent,
// or as "entry" and 30 when left out.
const http::Schema<TimingReportFilters> kTimingReportQuery{
    http::field("account_id", &TimingReportFilters::account_id),
    http::field("date_from", &TimingReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &TimingReportFilters::date_to).date_or_datetime(),
    http::field("setup", &TimingReportFilters::setup),
    http::field("side", &TimingReportFilters::side),
    http::field("symbol", &TimingReportFilters::symbol),
    http::field("basis", &TimingReportFilters::basis).default_value("entry"),
    http::field("min_trades", &TimingReportFilters::min_trades).default_value(3).ge(1).le(100),
    http::field("bin_minutes", &TimingReportFilters::bin_minutes).default_value(30)};

// Matches the timing filters, with the same default of 3 trades, but has no basis or bin_minutes.
const http::Schema<HoldingReportFilters> kHoldingReportQuery{
    http::field("account_id", &HoldingReportFilters::account_id),
    http::field("date_from", &HoldingReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &HoldingReportFilters::date_to).date_or_datetime(),
    http::field("setup", &HoldingReportFilters::setup),
    http::field("side", &HoldingReportFilters::side),
    http::field("symbol", &HoldingReportFilters::symbol),
    http::field("min_trades", &HoldingReportFilters::min_trades).default_value(3).ge(1).le(100)};

// Has no min_trades, so the request cannot ask for small months to be left out.
const http::Schema<MonthlyReportFilters> kMonthlyReportQuery{
    http::field("account_id", &MonthlyReportFilters::account_id),
    http::field("date_from", &MonthlyReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &MonthlyReportFilters::date_to).date_or_datetime(),
    http::field("setup", &MonthlyReportFilters::setup),
    http::field("side", &MonthlyReportFilters::side),
    http::field("symbol", &MonthlyReportFilters::symbol)};

const http::Schema<RDistributionFilters> kRDistributionQuery{
    http::field("account_id", &RDistributionFilters::account_id),
    http::field("date_from", &RDistributionFilters::date_from).date_or_datetime(),
    http::field("date_to", &RDistributionFilters::date_to).date_or_datetime(),
    http::field("setup", &RDistributionFilters::setup),
    http::field("side", &RDistributionFilters::side),
    http::field("symbol", &RDistributionFilters::symbol)};

// Holds the settings that shape the chart, apart from the filters that choose the trades. Without
// either setting the report is made with mode "r" and a bin width of 1.0.
const http::Schema<RDistributionOptions> kRDistributionOptions{
    http::field("mode", &RDistributionOptions::mode).default_value("r"),
    http::field("bin_width", &RDistributionOptions::bin_width).default_value(1.0)};

// There is no symbol field here, unlike in the monthly and distribution filters, so this report
// cannot be narrowed to one symbol by its query.
const http::Schema<MaeMfeFilters> kMaeMfeQuery{
    http::field("account_id", &MaeMfeFilters::account_id),
    http::field("date_from", &MaeMfeFilters::date_from).date_or_datetime(),
    http::field("date_to", &MaeMfeFilters::date_to).date_or_datetime(),
    http::field("setup", &MaeMfeFilters::setup),
    http::field("side", &MaeMfeFilters::side)};

const http::Schema<AdherenceReportFilters> kAdherenceQuery{
    http::field("account_id", &AdherenceReportFilters::account_id),
    http::field("date_from", &AdherenceReportFilters::date_from).date_or_datetime(),
    http::field("date_to", &AdherenceReportFilters::date_to).date_or_datetime(),
    http::field("setup", &AdherenceReportFilters::setup),
    http::field("side", &AdherenceReportFilters::side)};

// Leaves out setup, which the plain adherence query has, because this report covers the setups
// side by side.
const http::Schema<AdherenceBySetupFilters> kAdherenceBySetupQuery{
    http::field("account_id", &AdherenceBySetupFilters::account_id),
    http::field("date_from", &AdherenceBySetupFilters::date_from).date_or_datetime(),
    http::field("date_to", &AdherenceBySetupFilters::date_to).date_or_datetime(),
    http::field("side", &AdherenceBySetupFilters::side)};

// The narrowest filter set of the group: account and dates, with neither side nor setup.
const http::Schema<DisciplineTrendFilters> kDisciplineTrendQuery{
    http::field("account_id", &DisciplineTrendFilters::account_id),
    http::field("date_from", &DisciplineTrendFilters::date_from).date_or_datetime(),
    http::field("date_to", &DisciplineTrendFilters::date_to).date_or_datetime()};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

// The handlers capture nothing, so what they need comes in through ctx and req on each call. The
// fixed path /setups/detail and its counterpart for mistakes are separate routes, not values of a
// path parameter.
void register_report_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/reports/filter-options", [](const AppContext& ctx, Request&) {
    return http::json_reply(report_core::report_filter_options(ctx.db));
  })
      .summary("Report filter options")
      .answers<schemas::ReportFilterOptions>();

  // ---- symbols ----

  router.get("/api/reports/symbols", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kSymbolReportQuery));
    // The callable owns its filters: they are moved in because the handler's local copy ends when
    // the handler returns. ctx is captured by reference instead, so the context has to outlive the
    // reply that holds this callable.
    return http::json_stream_reply([&ctx, filters = std::move(filters)] { return reports::symbol_report(ctx.db, filters); });
  })
      .summary("Symbol report")
      .reads(http::query(schemas::kSymbolReportQuery))
      .answers<schemas::SymbolReportResponse>();
  router.get("/api/reports/symbols/{symbol}", [](const AppContext& ctx, Request& req) {
    // Inputs are read before the streaming reply is created, so a bad value is noticed here and
    // not while the report is being produced.
    auto [symbol, filters] = req.inputs(http::path_text("symbol"), http::query(schemas::kSymbolDetailQuery));
    // Both values are moved into the callable for the same reason as in the report above;
    // capturing them by reference would leave it pointing at ended locals.
    return http::json_stream_reply([&ctx, symbol = std::move(symbol), filters = std::move(filters)] { return reports::symbol_detail(ctx.db, symbol, filters); });
  })
      .summary("Symbol detail")
      .reads(http::path_text("symbol"), http::query(schemas::kSymbolDetailQuery))
      .answers<schemas::SymbolDetailResponse>();

  // ---- setups ----

  router.get("/api/reports/setups", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kSetupReportQuery));
    return http::json_stream_reply([&ctx, filters = std::move(filters)] { return reports::setup_report(ctx.db, filters); });
  })
      .summary("Setup report")
      .reads(http::query(schemas::kSetupReportQuery))
      .answers<schemas::SetupReportResponse>();
  router.get("/api/reports/setups/detail", [](const AppContext& ctx, Request& req) {
    // Two schemas read the same query string: one takes the setup, the other the filters. For
    // example, ?setup=Breakout&side=long gives query.setup "Breakout" and filters.side "long".
    auto [query, filters] =
        req.inputs(http::query(schemas::kSetupDetailQuery), http::query(schemas::kSetupDetailFilters));
    // The setup text is copied out of query, which does not outlive the handler, so the callable
    // holds its own string next to the moved filters.
    return http::json_stream_reply([&ctx, setup = query.setup, filters = std::move(filters)] { return reports::setup_detail(ctx.db, setup, filters); });
  })
      .summary("Setup detail")
      .reads(http::query(schemas::kSetupDetailQuery), http::query(schemas::kSetupDetailFilters))
      .answers<schemas::SetupDetailResponse>();

  // ---- mistakes ----

  router.get("/api/reports/mistakes", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kMistakeReportQuery));
    return http::json_stream_reply([&ctx, filters = std::move(filters)] { return reports::mistake_report(ctx.db, filters); });
  })
      .summary("Mistake report")
      .reads(http::query(schemas::kMistakeReportQuery))
      .answers<schemas::MistakeReportResponse>();
  router.get("/api/reports/mistakes/detail", [](const AppContext& ctx, Request& req) {
    auto [query, filters] =
        req.inputs(http::query(schemas::kMistakeDetailQuery), http::query(schemas::kMistakeDetailFilters));
    // Same ownership as in the setup detail: a copy of the mistake and the moved filters travel
    // with the callable, while ctx stays a reference.
    return http::json_stream_reply([&ctx, mistake = query.mistake, filters = std::move(filters)] { return reports::mistake_detail(ctx.db, mistake, filters); });
  })
      .summary("Mistake detail")
      .reads(http::query(schemas::kMistakeDetailQuery), http::query(schemas::kMistakeDetailFilters))
      .answers<schemas::MistakeDetailResponse>();

  // ---- timing, holding, monthly, distribution, excursions, adherence and discipline ----

  router.get("/api/reports/timing", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kTimingReportQuery));
    // The report is finished before the handler returns, so the local filters can be passed
    // directly and no callable has to own them. The other json_reply routes below work the same
    // way.
    return http::json_reply(timing::timing_report(ctx.db, filters));
  })
      .summary("Timing report")
      .reads(http::query(schemas::kTimingReportQuery))
      .answers<schemas::TimingReportResponse>();
  router.get("/api/reports/holding", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kHoldingReportQuery));
    return http::json_reply(holding::holding_report(ctx.db, filters));
  })
      .summary("Holding report")
      .reads(http::query(schemas::kHoldingReportQuery))
      .answers<schemas::HoldingReportResponse>();
  router.get("/api/reports/monthly", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kMonthlyReportQuery));
    return http::json_reply(monthly::monthly_report(ctx.db, filters));
  })
      .summary("Monthly report")
      .reads(http::query(schemas::kMonthlyReportQuery))
      .answers<schemas::MonthlyReportResponse>();
  router.get("/api/reports/r-distribution", [](const AppContext& ctx, Request& req) {
    // The filters and the chart settings are read from one query string but kept as two records,
    // because the service takes them as separate arguments.
    auto [filters, options] =
        req.inputs(http::query(schemas::kRDistributionQuery), http::query(schemas::kRDistributionOptions));
    return http::json_reply(r_distribution::r_distribution_report(ctx.db, filters, options));
  })
      .summary("R distribution report")
      .reads(http::query(schemas::kRDistributionQuery), http::query(schemas::kRDistributionOptions))
      .answers<schemas::RDistributionReportResponse>();
  router.get("/api/reports/mae-mfe", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kMaeMfeQuery));
    // One row per trade: the rows are written as they are made, and their summary, which the
    // answer puts before them, fills the room kept for it once the last row is out.
    constexpr size_t kSummaryRoom = 384;  // the longest summary text is under 300 characters
    // The object is written by hand, so its keys must be kept in step with MaeMfeReportResponse,
    // which the route declares as its answer. A field added to that type does not appear here by
    // itself.
    JsonWriter w;
    w.begin_object();
    w.key("filters");
    write_json(w, filters);
    w.key("summary");
    // The summary is known only after the last row, yet its place is before the rows. summary_at
    // remembers where the reserved room begins so that it can be filled later.
    const size_t summary_at = w.placeholder(kSummaryRoom);
    w.key("trades");
    w.begin_array();
    // The service calls the lambda for each trade, and the row goes straight into the open array,
    // so no list of rows is built up. The text itself still grows in the writer. The summary comes
    // back as the return value once the rows are done.
    const schemas::MaeMfeSummary summary = mae_mfe::for_each_mae_mfe_row(
        ctx.db, filters, [&](schemas::MaeMfeTradeRow&& row) { write_json(w, row); });
    w.end_array();
    w.end_object();
    // The text has to fit in the reserved room: a summary of 280 characters leaves 104 of the 384
    // over. Anyone adding members to MaeMfeSummary must check the longest possible text against
    // kSummaryRoom. The same constant goes to both calls, so the size reserved and the size filled
    // agree.
    w.fill_placeholder(summary_at, kSummaryRoom, to_json_text(summary));
    http::Reply reply;
    // The text is already complete JSON, so it is moved into the reply as it stands; passing it
    // through json_reply would encode it a second time as a string.
    reply.body = w.take();
    return reply;
  })
      .summary("Excursions (MAE/MFE) of the closed trades from the cached candles")
      .reads(http::query(schemas::kMaeMfeQuery))
      .answers<schemas::MaeMfeReportResponse>();
  router.get("/api/reports/adherence", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kAdherenceQuery));
    return http::json_reply(discipline::adherence_report(ctx.db, filters));
  })
      .summary("Adherence report")
      .reads(http::query(schemas::kAdherenceQuery))
      .answers<schemas::AdherenceReportResponse>();
  router.get("/api/reports/adherence-by-setup", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kAdherenceBySetupQuery));
    // Calls its own service function with its own filter type, so a filter added to the plain
    // adherence report does not reach this one.
    return http::json_reply(discipline::adherence_by_setup(ctx.db, filters));
  })
      .summary("Adherence by setup")
      .reads(http::query(schemas::kAdherenceBySetupQuery))
      .answers<schemas::AdherenceBySetupResponse>();
  router.get("/api/reports/discipline-trend", [](const AppContext& ctx, Request& req) {
    auto [filters] = req.inputs(http::query(schemas::kDisciplineTrendQuery));
    // Takes the account and dates alone; a new filter needs a member in DisciplineTrendFilters and
    // a line in its schema, while this call stays as it is.
    return http::json_reply(discipline::discipline_trend(ctx.db, filters));
  })
      .summary("Discipline trend")
      .reads(http::query(schemas::kDisciplineTrendQuery))
      .answers<schemas::DisciplineTrendResponse>();
}

}  // namespace lw::routers
