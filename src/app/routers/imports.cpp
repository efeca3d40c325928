#include "app/routers/imports.hpp"

#include "app/request.hpp"
#include "app/schemas/imports.hpp"
#include "app/services/import_tos.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<TosImportForm> kTosImportForm{
    http::field("timestamp_timezone", &TosImportForm::timestamp_timezone).default_value("America/Denver"),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_import_routes(http::Router& router) {
  router.exclusive("POST", "/api/import/tos", [](const http::AppContext& ctx, http::Request& req) {
    auto [file, form] = req.inputs(http::upload("file"), http::form(schemas::kTosImportForm));
    const std::string filename = file.filename.empty() ? std::string(import_tos::kDefaultTosFileName) : file.filename;
    return http::json_reply(
        import_tos::import_tos_file(ctx.db, file.content, filename, ctx.paths.import_dir, form.timestamp_timezone));
  });
}

}  // namespace lw::routers
