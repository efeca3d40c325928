#pragma once
// The HTTP application: settles the database, registers every route group, and answers
// requests with the shared conventions (error mapping, 404/405, cross-origin access, loopback
// protection and the front-end fallback).

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/app_paths.hpp"
#include "app/http.hpp"
#include "app/http_server.hpp"
#include "app/startup_log.hpp"

namespace lw {

// The server's limits (see http_server.hpp); the upload limit comes from LW_MAX_UPLOAD_MB.
http::ServerLimits server_limits(size_t max_upload_mb);

// Registers every API route group in its fixed order, the route serving `description` (the API
// description, filled by the caller once the table is complete) included.
void register_api_routes(http::Router& router, std::shared_ptr<const std::string> description);

// The OpenAPI description of the API routes as JSON text (what GET /api/openapi.json answers).
std::string api_description(std::string_view title, std::string_view version);

class App {
 public:
  // Creates the folders, initialises the database and registers the routes, writing the
  // start-up milestones. Throws when the folders or the database cannot be set up. `host` is the
  // address the server will bind (loopback protection applies to loopback addresses).
  App(AppPaths paths, const std::string& host, bool access_log = false);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Serves until stop(); false when the address cannot be bound.
  bool listen(const std::string& host, int port);
  // Binds an ephemeral port and returns it (tests); serve with listen_after_bind().
  int bind_any_port(const std::string& host);
  bool listen_after_bind();
  // Stops serving. Safe from any thread and at any time: a stop that comes before or while
  // listening starts makes the listen call return at once, so a stop request during start-up
  // is never lost.
  void stop();
  // Waits until the server accepts connections (true), or until a listen call has returned
  // without serving, for example when binding failed or a stop came first (false).
  bool wait_until_ready() const;

  const http::AppContext& context() const { return m_ctx; }
  // The route table; routes added before the server starts are served like any other (tests
  // use this to add routes that fail on purpose).
  http::Router& router() { return m_router; }

 private:
  std::optional<http::Reply> pre_routing(const httplib::Request& req, std::vector<std::pair<std::string, std::string>>& cors);
  http::Reply dispatch(const httplib::Request& req, const http::Router::Match& match, http::ReplyStream& out);
  http::Reply handle(const httplib::Request& req, http::ReplyStream& out);
  http::Reply fallback(const httplib::Request& req, const http::Router::Match& match);

  http::AppContext m_ctx;
  http::Router m_router;
  http::RequestGate m_gate;
  std::unique_ptr<http::HttpServer> m_server;
  bool m_loopback = true;
  bool m_has_frontend = false;
  bool m_access_log = false;
  std::atomic<bool> m_stop_requested{false};
  std::atomic<bool> m_listening{false};
  std::atomic<bool> m_listen_ended{false};
};

// True for "localhost", "*.localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

// The host of a Host header value: a name, an IPv4 address or a bracketed IPv6 address (returned
// without brackets), optionally followed by ":" and a port of digits; nullopt for anything else
// (an empty value, text after the brackets, user information, blanks).
std::optional<std::string> parse_host_header(std::string_view value);

// Serves a file from inside `root`, or nullopt when the resolved path leaves `root`, does not
// exist or is not a regular file. Symbolic links are followed before the containment check.
std::optional<http::Reply> serve_contained_file(const fs::path& root, std::string_view relative);

}  // namespace lw
