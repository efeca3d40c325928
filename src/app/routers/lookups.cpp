/*
 * Offers list, create and update routes for accounts, setups and mistakes, plus one that restores
 * the default lists. Handlers hold no logic of their own: they read the path id and the body, call
 * the lookups service and return its rows as JSON. Creates and updates answer with the same list
 * type as the matching GET, so a client can handle all three replies of a group with one piece of
 * code. There is no delete route here; is_active can be set through an update.
 */
#include "app/routers/lookups.hpp"

#include "app/request.hpp"
#include "app/schemas/lookups.hpp"
#include "app/services/lookups.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<LookupCreate> kLookupCreate{
    http::field("name", &LookupCreate::name),
    http::field("broker", &LookupCreate::broker),
    http::field("display_name", &LookupCreate::display_name),
};

// Shared by setups and mistakes. A field added here is accepted by both update routes, so both
// services must be able to handle it.
const http::Schema<LookupUpdate> kLookupUpdate{
    http::field("name", &LookupUpdate::name),
    http::field("is_active", &LookupUpdate::is_active),
};

// Accounts have their own update schema because they also carry a broker and a display name, which
// the shared one leaves out.
const http::Schema<AccountUpdate> kAccountUpdate{
    http::field("name", &AccountUpdate::name),
    http::field("broker", &AccountUpdate::broker),
    http::field("display_name", &AccountUpdate::display_name),
    http::field("is_active", &AccountUpdate::is_active),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

// The three groups follow the same pattern; keep the service call, the schema and the row type of
// a group in step, since a mix-up such as SetupRow under mistakes would misstate the reply in the
// description.
void register_lookup_routes(http::Router& router) {
  using http::AppContext;
  using http::Request;

  router.get("/api/lookups/accounts", [](const AppContext& ctx, Request&) {
    return http::json_reply(lookups::list_accounts(ctx.db));
  })
      .summary("List accounts")
      .answers<std::vector<schemas::AccountRow>>();
  router.post("/api/lookups/accounts", [](const AppContext& ctx, Request& req) {
    auto [body] = req.inputs(http::json_body(schemas::kLookupCreate));
    // The whole record is passed on, including broker and display_name, and the reply is a list of
    // account rows rather than the single new one.
    return http::json_reply(lookups::create_account(ctx.db, body));
  })
      .summary("Create account")
      .reads(http::json_body(schemas::kLookupCreate))
      .answers<std::vector<schemas::AccountRow>>();
  router.put("/api/lookups/accounts/{account_id}", [](const AppContext& ctx, Request& req) {
    // The bindings follow the order of the arguments to inputs: first the path id, then the body.
    // Reordering one side alone would swap them.
    auto [account_id, body] = req.inputs(http::path_int("account_id"), http::json_body(schemas::kAccountUpdate));
    return http::json_reply(lookups::update_account(ctx.db, account_id, body));
  })
      .summary("Update account")
      .reads(http::path_int("account_id"), http::json_body(schemas::kAccountUpdate))
      .answers<std::vector<schemas::AccountRow>>();

  router.get("/api/lookups/setups", [](const AppContext& ctx, Request&) {
    return http::json_reply(lookups::list_setups(ctx.db));
  })
      .summary("List setups")
      .answers<std::vector<schemas::SetupRow>>();
  router.post("/api/lookups/setups", [](const AppContext& ctx, Request& req) {
    // The create schema is the one accounts use, so a broker or display_name sent here is read as
    // well and reaches the service inside the record.
    auto [body] = req.inputs(http::json_body(schemas::kLookupCreate));
    return http::json_reply(lookups::create_setup(ctx.db, body));
  })
      .summary("Create setup")
      .reads(http::json_body(schemas::kLookupCreate))
      .answers<std::vector<schemas::SetupRow>>();
  router.put("/api/lookups/setups/{setup_id}", [](const AppContext& ctx, Request& req) {
    // The id comes from the path and not from the body, so a body can't redirect the update to
    // another setup.
    auto [setup_id, body] = req.inputs(http::path_int("setup_id"), http::json_body(schemas::kLookupUpdate));
    return http::json_reply(lookups::update_setup(ctx.db, setup_id, body));
  })
      .summary("Update setup")
      .reads(http::path_int("setup_id"), http::json_body(schemas::kLookupUpdate))
      .answers<std::vector<schemas::SetupRow>>();

  router.get("/api/lookups/mistakes", [](const AppContext& ctx, Request&) {
    return http::json_reply(lookups::list_mistakes(ctx.db));
  })
      .summary("List mistakes")
      .answers<std::vector<schemas::MistakeRow>>();
  router.post("/api/lookups/mistakes", [](const AppContext& ctx, Request& req) {
    // Same shared create schema as for accounts and setups; a new rule on its name field would
    // bind all three.
    auto [body] = req.inputs(http::json_body(schemas::kLookupCreate));
    return http::json_reply(lookups::create_mistake(ctx.db, body));
  })
      .summary("Create mistake")
      .reads(http::json_body(schemas::kLookupCreate))
      .answers<std::vector<schemas::MistakeRow>>();
  router.put("/api/lookups/mistakes/{mistake_id}", [](const AppContext& ctx, Request& req) {
    auto [mistake_id, body] = req.inputs(http::path_int("mistake_id"), http::json_body(schemas::kLookupUpdate));
    return http::json_reply(lookups::update_mistake(ctx.db, mistake_id, body));
  })
      .summary("Update mistake")
      .reads(http::path_int("mistake_id"), http::json_body(schemas::kLookupUpdate))
      .answers<std::vector<schemas::MistakeRow>>();

  // Reads nothing from the request, so a caller can't choose which defaults come back. It is a
  // POST because it may change stored rows.
  router.post("/api/lookups/defaults", [](const AppContext& ctx, Request&) {
    return http::json_reply(lookups::restore_defaults(ctx.db));
  })
      .summary("Restore defaults")
      .answers<schemas::LookupDefaultsResult>();
}

}  // namespace lw::routers
