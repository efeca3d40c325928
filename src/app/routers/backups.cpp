/*
 * Binds the /api/backups routes to the backup and sample-data services. A handler reads its
 * declared inputs, passes them on with the database or the backup folder from the context, and
 * wraps the result as JSON; the download sends raw bytes instead. The three routes that put other
 * data into the journal are registered as exclusive and carry a confirmation text, which goes to
 * the service as sent. A route's inputs are stated twice, in req.inputs for the handler and in
 * reads for its description, so change both together.
 */
#include "app/routers/backups.hpp"

#include "app/request.hpp"
#include "app/schemas/backups.hpp"
#include "app/local_clock.hpp"
#include "app/services/backups.hpp"
#include "app/services/sample_data.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<BackupCreateIn> kBackupCreateIn{
    http::field("note", &BackupCreateIn::note),
};

// Shared by three routes: the import reads it from form fields beside the upload, the restore and
// the sample load from a JSON body. No rule on the text is set here, so judging it is up to the
// service.
const http::Schema<ConfirmationIn> kConfirmationIn{
    http::field("confirmation", &ConfirmationIn::confirmation),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

using http::AppContext;
using http::Request;

void register_backup_routes(http::Router& router) {
  router.get("/api/backups", [](const AppContext& ctx, Request&) {
    return http::json_reply(backups::list_backups(ctx.paths.backup_dir));
  })
      .summary("List backups")
      .answers<std::vector<schemas::BackupInfo>>();
  router.post("/api/backups/create", [](const AppContext& ctx, Request& req) {
    // The body is optional, so a backup can be requested without sending a note.
    auto [body] = req.inputs(http::optional_json_body(schemas::kBackupCreateIn));
    // The prefix is fixed here; a caller can influence the note but not the prefix.
    return http::json_reply(backups::create_database_backup(ctx.db, ctx.paths.backup_dir, backups::kManualPrefix, body.note));
  })
      .summary("Create database backup")
      .reads(http::optional_json_body(schemas::kBackupCreateIn))
      .answers<schemas::BackupInfo>();
  router.exclusive("POST", "/api/backups/import-database", [](const AppContext& ctx, Request& req) {
    auto [file, form] = req.inputs(http::upload("file"), http::form(schemas::kConfirmationIn));
    // An upload without a file name takes the service's default name; one sent as journal.db keeps
    // that name.
    const std::string filename = file.filename.empty() ? std::string(backups::kDefaultImportName) : file.filename;
    return http::json_reply(
        backups::import_database_file(ctx.db, ctx.paths.backup_dir, file.content, filename, form.confirmation));
  })
      .summary("Import database file")
      .reads(http::upload("file"), http::form(schemas::kConfirmationIn))
      .answers<schemas::DatabaseReplaceResult>();
  router.exclusive("POST", "/api/backups/{filename}/restore", [](const AppContext& ctx, Request& req) {
    auto [filename, body] = req.inputs(http::path_text("filename"), http::json_body(schemas::kConfirmationIn));
    return http::json_reply(backups::restore_backup(ctx.db, ctx.paths.backup_dir, filename, body.confirmation));
  })
      .summary("Restore backup")
      .reads(http::path_text("filename"), http::json_body(schemas::kConfirmationIn))
      .answers<schemas::DatabaseReplaceResult>();
  // Runs alone like the restore and the import. The local date and time are read here and passed
  // in as arguments.
  router.exclusive("POST", "/api/backups/load-sample", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kConfirmationIn));
    return http::json_reply(sample_data::load_sample_database(ctx.db, ctx.paths.backup_dir, body.confirmation,
                                                              local_clock::today(), local_clock::now_text()));
  })
      .summary("Load sample database")
      .reads(http::json_body(schemas::kConfirmationIn))
      .answers<schemas::SampleLoadResult>();
  router.del("/api/backups/{filename}", [](const AppContext& ctx, Request& req) {
    auto [filename] = req.inputs(http::path_text("filename"));
    // Needs the folder and the name but no database handle, so this route can stay non-exclusive.
    return http::json_reply(backups::delete_backup(ctx.paths.backup_dir, filename));
  })
      .summary("Delete backup")
      .reads(http::path_text("filename"))
      .answers<schemas::BackupDeleteResult>();
  router.get("/api/backups/{filename}/download", [](const AppContext& ctx, Request& req) {
    auto [filename] = req.inputs(http::path_text("filename"));
    // Built by hand because the body is the file's bytes, not JSON. The header makes a browser
    // save it rather than show it: a.db gives attachment; filename="a.db".
    http::Reply reply;
    reply.body = backups::read_backup_file(ctx.paths.backup_dir, filename);
    reply.content_type = "application/octet-stream";
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + filename + "\"");
    return reply;
  })
      .summary("Download a backup file")
      .reads(http::path_text("filename"))
      .answers_file("application/octet-stream", "The backup's SQLite file, as an attachment of its own name.");
}

}  // namespace lw::routers
