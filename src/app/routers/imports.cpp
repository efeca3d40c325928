/*
 * Takes broker files as uploads and hands their content to the thinkorswim or Fidelity service.
 * The three handlers share one shape: read the file part and the form, settle on a file name, then
 * call the service with the database, content, name, import folder and timezone. All three are
 * exclusive, so a new import route should be registered the same way.
 */
#include "app/routers/imports.hpp"

#include "app/request.hpp"
#include "app/schemas/imports.hpp"
#include "app/services/import_fidelity.hpp"
#include "app/services/import_tos.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<TosImportForm> kTosImportForm{
    http::field("timestamp_timezone", &TosImportForm::timestamp_timezone).default_value("America/Denver"),
};

// Used by both Fidelity routes. The default zone differs from the thinkorswim form, and 09:30 in
// America/Denver is 11:30 in America/New_York, so swapping the two defaults would put clock times
// two hours off.
const http::Schema<FidelityImportForm> kFidelityImportForm{
    http::field("timestamp_timezone", &FidelityImportForm::timestamp_timezone).default_value("America/New_York"),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_import_routes(http::Router& router) {
  router.exclusive("POST", "/api/import/tos", [](const http::AppContext& ctx, http::Request& req) {
    auto [file, form] = req.inputs(http::upload("file"), http::form(schemas::kTosImportForm));
    // The service needs a name even when the client sent none, so an empty one is replaced by the
    // default for this kind of file.
    const std::string filename = file.filename.empty() ? std::string(import_tos::kDefaultTosFileName) : file.filename;
    return http::json_reply(
        import_tos::import_tos_file(ctx.db, file.content, filename, ctx.paths.import_dir, form.timestamp_timezone));
  })
      .summary("Import a thinkorswim account statement")
      .reads(http::upload("file"), http::form(schemas::kTosImportForm))
      .answers<schemas::ImportResult>();
  router.exclusive("POST", "/api/import/fidelity-history", [](const http::AppContext& ctx, http::Request& req) {
    auto [file, form] = req.inputs(http::upload("file"), http::form(schemas::kFidelityImportForm));
    // Each Fidelity route has its own default name, although both read the same form.
    const std::string filename =
        file.filename.empty() ? std::string(import_fidelity::kDefaultHistoryFileName) : file.filename;
    return http::json_reply(import_fidelity::import_fidelity_history_file(ctx.db, file.content, filename,
                                                                          ctx.paths.import_dir, form.timestamp_timezone));
  })
      .summary("Import a Fidelity account history")
      .reads(http::upload("file"), http::form(schemas::kFidelityImportForm))
      .answers<schemas::ImportResult>();
  // Works on fills that are already booked and answers with its own result type, so a client can't
  // read the reply as an ImportResult.
  router.exclusive("POST", "/api/import/fidelity-atp", [](const http::AppContext& ctx, http::Request& req) {
    auto [file, form] = req.inputs(http::upload("file"), http::form(schemas::kFidelityImportForm));
    const std::string filename =
        file.filename.empty() ? std::string(import_fidelity::kDefaultAtpFileName) : file.filename;
    // The zone applies to this upload alone; it is read from the form again and not remembered
    // from an earlier history import.
    return http::json_reply(import_fidelity::enrich_fidelity_from_atp_orders_file(
        ctx.db, file.content, filename, ctx.paths.import_dir, form.timestamp_timezone));
  })
      .summary("Enrich booked Fidelity fills from an Active Trader Pro orders file")
      .reads(http::upload("file"), http::form(schemas::kFidelityImportForm))
      .answers<schemas::FidelityAtpEnrichmentResult>();
}

}  // namespace lw::routers
