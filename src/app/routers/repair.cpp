/*
 * Connects the data-repair URLs to the repair and reconcile services. Each handler reads its
 * inputs through the schemas above the routes, makes one service call on ctx.db and wraps the
 * result as JSON, so the decisions about stored data are made in the services. The schemas do the
 * first checking: they limit action and status words to fixed lists and fill in defaults before a
 * service sees the values. Inputs are listed both in the handler and in reads() on the route, and
 * the two lists have to stay equal.
 */
#include "app/routers/repair.hpp"

#include "app/request.hpp"
#include "app/schemas/repair.hpp"
#include "app/services/reconcile.hpp"
#include "app/services/repair.hpp"
#include "app/services/repair_cards.hpp"

namespace lw::reconcile {
// RebuildTickerResult is the one answer type of these routes that lives in lw::reconcile, not
// lw::schemas, so its JSON members are listed here in its own namespace. A new member has to be
// added to this list too.
LW_JSON_RECORD(RebuildTickerResult, account_id, ticker, raw_executions, rebuilt_trades, rebuilt_assignments,
               deleted_stop_rows, message)
}  // namespace lw::reconcile

namespace lw::schemas {

// Schemas of nested records, found by argument-dependent lookup from the readers.
static const http::Schema<UnifiedReviewResolveIn>& request_schema(http::SchemaTag<UnifiedReviewResolveIn>) {
  // Serves the single-card route, which asks for it by name, and the cards inside a bulk request,
  // so a change to the allowed actions affects both. Nothing here ties an action to one of the
  // three ids.
  static const http::Schema<UnifiedReviewResolveIn> schema{
      http::field("action", &UnifiedReviewResolveIn::action).one_of({"use_broker", "keep_manual", "keep_both"}),
      http::field("possible_duplicate_review_id", &UnifiedReviewResolveIn::possible_duplicate_review_id),
      http::field("manual_duplicate_review_id", &UnifiedReviewResolveIn::manual_duplicate_review_id),
      http::field("atp_review_id", &UnifiedReviewResolveIn::atp_review_id),
  };
  // The static lives until the program ends, so the reference stays valid for the handlers that
  // use it at request time.
  return schema;
}

namespace {

// What the routes of this group read from a request.
const http::Schema<ManualDuplicateScanQuery> kManualDuplicateScanQuery{
    http::field("account_id", &ManualDuplicateScanQuery::account_id)};

const http::Schema<PotentialMatchesQuery> kPotentialMatchesQuery{
    http::field("account_id", &PotentialMatchesQuery::account_id)};

const http::Schema<MatchPotentialIn> kMatchPotentialIn{
    http::field("broker_raw_execution_id", &MatchPotentialIn::broker_raw_execution_id)};

// Shares the ResolveActionIn struct with the possible-duplicate schema below but allows other
// words. The struct alone does not show which set applies, so a route must use the schema that
// fits its service call.
const http::Schema<ResolveActionIn> kManualDuplicateResolveIn{
    http::field("action", &ResolveActionIn::action).one_of({"replace", "keep"})};

// Three outcomes here against two for manual duplicates: "discard" is accepted by this schema and
// refused by the one above, while "keep" is the other way round.
const http::Schema<ResolveActionIn> kPossibleDuplicateResolveIn{
    http::field("action", &ResolveActionIn::action).one_of({"discard", "import", "supersede"})};

// This decision travels in a field called status, not action, so a body written for the duplicate
// routes does not fit here.
const http::Schema<ResolveStatusIn> kImportReviewResolveIn{
    http::field("status", &ResolveStatusIn::status).one_of({"ignored", "reviewed"})};

const http::Schema<RepairAccountQuery> kRepairAccountQuery{http::field("account_id", &RepairAccountQuery::account_id)};

// A body without items counts as an empty list, so {} is valid input and
// resolve_unified_review_bulk has to cope with zero cards.
const http::Schema<UnifiedReviewBulkIn> kUnifiedReviewBulkIn{
    http::field("items", &UnifiedReviewBulkIn::items).default_value(std::vector<UnifiedReviewResolveIn>{})};

const http::Schema<ConvertShortCoverIn> kConvertShortCoverIn{
    http::field("cover_raw_execution_ids", &ConvertShortCoverIn::cover_raw_execution_ids)};

// A body that leaves out target_timezone and rebuild reaches the service with "America/New_York"
// and true, so a caller who does not want the rebuild must send false. The other four fields have
// no fallback here.
const http::Schema<NormalizeTimesIn> kNormalizeTimesIn{
    http::field("account_id", &NormalizeTimesIn::account_id),
    http::field("source", &NormalizeTimesIn::source),
    http::field("source_type", &NormalizeTimesIn::source_type),
    http::field("assumed_timezone", &NormalizeTimesIn::assumed_timezone),
    http::field("target_timezone", &NormalizeTimesIn::target_timezone).default_value("America/New_York"),
    http::field("rebuild", &NormalizeTimesIn::rebuild).default_value(true),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_repair_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  // Registered through exclusive() with the method spelled out, unlike the other routes in this
  // function, which use get() and post(). Keep that call when editing the route, or it loses its
  // special registration.
  router.exclusive("POST", "/api/repair/manual-duplicates/scan", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kManualDuplicateScanQuery));
    return http::json_reply(reconcile::scan_manual_duplicates(ctx.db, query.account_id));
  })
      .summary("Scan manual duplicates")
      .reads(http::query(schemas::kManualDuplicateScanQuery))
      .answers<schemas::ManualDuplicateScanResult>();

  // Potential matches, unmatch and manual-duplicate decisions.
  router.get("/api/repair/potential-matches", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kPotentialMatchesQuery));
    return http::json_reply(repair::list_potential_matches(ctx.db, query.account_id));
  })
      .summary("List potential matches")
      .reads(http::query(schemas::kPotentialMatchesQuery))
      .answers<std::vector<schemas::PotentialMatch>>();
  router.post("/api/repair/potential-matches/{review_id}/match", [](const AppContext& ctx, Request& req) {
    // The body is optional, so a bare POST is accepted. The service then receives the review id
    // together with whatever broker_raw_execution_id holds in a record that no input has filled.
    auto [review_id, body] =
        req.inputs(http::path_int("review_id"), http::optional_json_body(schemas::kMatchPotentialIn));
    return http::json_reply(repair::match_potential(ctx.db, review_id, body.broker_raw_execution_id));
  })
      .summary("Match potential")
      .reads(http::path_int("review_id"), http::optional_json_body(schemas::kMatchPotentialIn))
      .answers<schemas::MatchResult>();
  router.post("/api/repair/potential-matches/{review_id}/dismiss", [](const AppContext& ctx, Request& req) {
    auto [review_id] = req.inputs(http::path_int("review_id"));
    // Dismissing is the manual-duplicate decision with a fixed answer: the same as posting the
    // action "keep" to the resolve route below. The literal does not pass through
    // kManualDuplicateResolveIn, so renaming that word in the schema and service means changing it
    // here too.
    return http::json_reply(repair::resolve_manual_duplicate(ctx.db, review_id, "keep"));
  })
      .summary("Dismiss a potential match: the hand-typed fill stays")
      .reads(http::path_int("review_id"))
      .answers<schemas::ReviewResolution>();
  router.post("/api/repair/executions/{raw_execution_id}/unmatch", [](const AppContext& ctx, Request& req) {
    auto [raw_execution_id] = req.inputs(http::path_int("raw_execution_id"));
    // Takes the id of a raw execution, not of a review as the match route does, though both answer
    // with a MatchResult.
    return http::json_reply(repair::unmatch_execution(ctx.db, raw_execution_id));
  })
      .summary("Unmatch execution")
      .reads(http::path_int("raw_execution_id"))
      .answers<schemas::MatchResult>();
  router.post("/api/repair/manual-duplicate/{review_id}/resolve", [](const AppContext& ctx, Request& req) {
    auto [review_id, body] =
        req.inputs(http::path_int("review_id"), http::json_body(schemas::kManualDuplicateResolveIn));
    // The schema has already limited action to "replace" or "keep", so these are the two words
    // that resolve_manual_duplicate gets from this route.
    return http::json_reply(repair::resolve_manual_duplicate(ctx.db, review_id, body.action));
  })
      .summary("Resolve manual duplicate")
      .reads(http::path_int("review_id"), http::json_body(schemas::kManualDuplicateResolveIn))
      .answers<schemas::ReviewResolution>();

  // Review queues.
  router.post("/api/repair/import-review/{review_id}/resolve", [](const AppContext& ctx, Request& req) {
    auto [review_id, body] = req.inputs(http::path_int("review_id"), http::json_body(schemas::kImportReviewResolveIn));
    return http::json_reply(repair::resolve_import_review_item(ctx.db, review_id, body.status));
  })
      .summary("Resolve import review item")
      .reads(http::path_int("review_id"), http::json_body(schemas::kImportReviewResolveIn))
      .answers<schemas::ImportReviewResolution>();
  router.post("/api/repair/possible-duplicate/{review_id}/resolve", [](const AppContext& ctx, Request& req) {
    auto [review_id, body] =
        req.inputs(http::path_int("review_id"), http::json_body(schemas::kPossibleDuplicateResolveIn));
    // Here action is "discard", "import" or "supersede"; a new word needs both the schema entry
    // and its handling in this service function.
    return http::json_reply(repair::resolve_possible_duplicate(ctx.db, review_id, body.action));
  })
      .summary("Resolve possible duplicate")
      .reads(http::path_int("review_id"), http::json_body(schemas::kPossibleDuplicateResolveIn))
      .answers<schemas::ReviewResolution>();

  // Review cards, the repair summary and the attention counts.
  router.get("/api/repair/summary", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kRepairAccountQuery));
    return http::json_reply(repair::data_repair_summary(ctx.db, query.account_id));
  })
      .summary("Data repair summary")
      .reads(http::query(schemas::kRepairAccountQuery))
      .answers<schemas::DataRepairSummary>();
  router.post("/api/repair/unified-review/resolve", [](const AppContext& ctx, Request& req) {
    // request_schema is not declared in lw::routers. The compiler finds it through the template
    // argument of SchemaTag, whose type belongs to lw::schemas, so moving the function to another
    // namespace would break this call.
    auto [body] = req.inputs(http::json_body(request_schema(http::SchemaTag<schemas::UnifiedReviewResolveIn>{})));
    return http::json_reply(repair::resolve_unified_review_card(ctx.db, body));
  })
      .summary("Resolve unified review card")
      .reads(http::json_body(request_schema(http::SchemaTag<schemas::UnifiedReviewResolveIn>{})))
      .answers<schemas::UnifiedReviewResolution>();
  router.post("/api/repair/unified-review/resolve-bulk", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kUnifiedReviewBulkIn));
    // The whole list goes to the service in one call, and one result describes all the cards, so
    // the handler itself neither loops nor stops at a failing card.
    return http::json_reply(repair::resolve_unified_review_bulk(ctx.db, body.items));
  })
      .summary("Resolve unified review bulk")
      .reads(http::json_body(schemas::kUnifiedReviewBulkIn))
      .answers<schemas::UnifiedReviewBulkResult>();
  router.get("/api/repair/attention", [](const AppContext& ctx, Request& req) {
    auto [query] = req.inputs(http::query(schemas::kRepairAccountQuery));
    // Uses the same account query as the summary route, so a change to kRepairAccountQuery alters
    // both.
    return http::json_reply(repair::review_attention_count(ctx.db, query.account_id));
  })
      .summary("Review attention count")
      .reads(http::query(schemas::kRepairAccountQuery))
      .answers<schemas::ReviewAttentionCount>();
  router.get("/api/repair/attention/by-account", [](const AppContext& ctx, Request&) {
    // Reads nothing from the request, hence the unnamed parameter and no reads() on the route. The
    // service is given no account to narrow the counts to.
    return http::json_reply(repair::review_attention_counts_by_account(ctx.db));
  })
      .summary("Review attention counts by account")
      .answers<schemas::ReviewAttentionByAccount>();

  // Rebuilds, opening balances and short-cover conversion.
  router.post("/api/repair/rebuild/account/{account_id}", [](const AppContext& ctx, Request& req) {
    auto [account_id] = req.inputs(http::path_int("account_id"));
    return http::json_reply(repair::rebuild_account(ctx.db, account_id));
  })
      .summary("Rebuild account")
      .reads(http::path_int("account_id"))
      .answers<schemas::AccountRebuildResult>();
  router.post("/api/repair/rebuild/account/{account_id}/ticker/{ticker}", [](const AppContext& ctx, Request& req) {
    auto [account_id, ticker] = req.inputs(http::path_int("account_id"), http::path_text("ticker"));
    // The ticker comes from the path as text and is passed on as it was read: this handler does
    // not trim it or change its case. The rebuild of one ticker lives in reconcile, while that of
    // a whole account is in repair.
    return http::json_reply(reconcile::rebuild_account_ticker(ctx.db, account_id, ticker));
  })
      .summary("Rebuild account ticker")
      .reads(http::path_int("account_id"), http::path_text("ticker"))
      .answers<reconcile::RebuildTickerResult>();
  router.post("/api/repair/opening-balance/{trade_id}/mark-true-position", [](const AppContext& ctx, Request& req) {
    auto [trade_id] = req.inputs(http::path_int("trade_id"));
    return http::json_reply(repair::mark_opening_balance_true_position(ctx.db, trade_id));
  })
      .summary("Mark opening balance true position")
      .reads(http::path_int("trade_id"))
      .answers<schemas::TruePositionResult>();
  router.get("/api/repair/opening-balance/{trade_id}/short-cover-preview", [](const AppContext& ctx, Request& req) {
    auto [trade_id] = req.inputs(http::path_int("trade_id"));
    // Takes just the trade id. The executions to use as covers are named later, in the body of the
    // conversion request.
    return http::json_reply(repair::short_cover_preview(ctx.db, trade_id));
  })
      .summary("Short cover preview")
      .reads(http::path_int("trade_id"))
      .answers<schemas::ShortCoverPreview>();
  router.post("/api/repair/opening-balance/{trade_id}/convert-short-cover", [](const AppContext& ctx, Request& req) {
    auto [trade_id, body] = req.inputs(http::path_int("trade_id"), http::json_body(schemas::kConvertShortCoverIn));
    // The list of cover executions comes from the caller, and this handler does not compare it
    // with an earlier preview.
    return http::json_reply(repair::convert_short_cover(ctx.db, trade_id, body.cover_raw_execution_ids));
  })
      .summary("Convert short cover")
      .reads(http::path_int("trade_id"), http::json_body(schemas::kConvertShortCoverIn))
      .answers<schemas::ShortCoverConversion>();

  // Execution-time normalisation.
  router.post("/api/repair/normalize-execution-timezones", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kNormalizeTimesIn));
    // The braces fill the service's parameter record by position, so the order must follow that
    // record's members. Several neighbours are alike in kind, such as source and source_type or
    // the two time zones, and a swap between members of one type would compile and silently
    // exchange their meaning.
    return http::json_reply(repair::normalize_existing_execution_times(
        ctx.db, {body.account_id, body.source, body.source_type, body.assumed_timezone, body.target_timezone,
                 body.rebuild}));
  })
      .summary("Normalize existing execution times")
      .reads(http::json_body(schemas::kNormalizeTimesIn))
      .answers<schemas::NormalizeTimesResult>();
}

}  // namespace lw::routers
