/*
 * Builds the web application and answers its requests. The constructor prepares the database, the
 * route table, the API description and the optional front end, then creates the server, whose
 * callback is handle(). There pre_routing checks the Host and Origin fields first; a matched route
 * then runs in dispatch() under m_gate, and anything else goes to fallback(), which serves
 * front-end files or an error. An exception from a handler becomes an error reply or, once a
 * stream has begun, a cut-off answer. A stop request is remembered, so it also holds when it comes
 * before listen().
 */
#include "app/main.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/openapi.hpp"
#include "app/routers/account_values.hpp"
#include "app/routers/actions.hpp"
#include "app/routers/backups.hpp"
#include "app/routers/calendar.hpp"
#include "app/routers/chart_bars.hpp"
#include "app/routers/dashboard.hpp"
#include "app/routers/imports.hpp"
#include "app/routers/lookups.hpp"
#include "app/routers/planner.hpp"
#include "app/routers/playbook.hpp"
#include "app/routers/quotes.hpp"
#include "app/routers/repair.hpp"
#include "app/routers/reports.hpp"
#include "app/routers/review.hpp"
#include "app/routers/system.hpp"
#include "app/routers/ticker_metadata.hpp"
#include "app/routers/trades.hpp"
#include "app/services/timezones.hpp"
#include "app/text.hpp"

namespace lw {

using http::Reply;

namespace {

// The comparison is case-sensitive, as HTTP methods are. GET, HEAD and OPTIONS count as reads, so
// pre_routing does not apply its foreign-origin refusal to them.
bool is_state_changing(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::string_view content_type_for(const fs::path& p) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
  };
  // The extension keeps its dot and is lowered first, so "LOGO.PNG" finds ".png". A name without
  // an extension gives an empty string and gets the general binary type.
  const std::string ext = ascii_lower(p.extension().string());
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

// Compares whole path components rather than characters, so /srv/dist-old is not taken to lie
// within /srv/dist. The root counts as within itself. Both paths must already be canonical, since
// a ".." component would be compared like an ordinary name.
bool path_within(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // trailing separator of the root
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  // ".localhost" alone is 10 characters long, so the size test demands a label in front of it.
  if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
  if (h == "::1" || h == "[::1]" || h == "0:0:0:0:0:0:0:1") return true;
  if (h.rfind("127.", 0) == 0) {
    int parts = 0;
    size_t i = 0;
    // The bound includes h.size() so that a trailing dot yields one more, empty part and is
    // refused. After the last part i is h.size() + 1, which ends the loop.
    while (i <= h.size()) {
      size_t j = h.find('.', i);
      if (j == std::string::npos) j = h.size();
      const std::string part = h.substr(i, j - i);
      // The limit of three digits is tested before std::stoi runs, so the conversion cannot
      // overflow. The short form "127.1" passes these tests but has only two parts and is refused
      // below.
      if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) || std::stoi(part) > 255)
        return false;
      ++parts;
      i = j + 1;
    }
    return parts == 4;
  }
  return false;
}

// Returns the host without its port, and without brackets for an IPv6 address, or nullopt when the
// value has any other form. "localhost:8000" gives "localhost" and "[::1]:8000" gives "::1", which
// is_loopback_host accepts as it stands.
std::optional<std::string> parse_host_header(std::string_view value) {
  auto is_port = [](std::string_view p) {
    return !p.empty() && p.size() <= 5 && std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  if (value.empty()) return std::nullopt;
  if (value.front() == '[') {
    const auto close = value.find(']');
    // A closing bracket at position 1 means "[]", which holds no address.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    const std::string_view inside = value.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; }))
      return std::nullopt;
    const std::string_view after = value.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !is_port(after.substr(1)))) return std::nullopt;
    return std::string(inside);
  }
  const auto colon = value.find(':');
  const std::string_view name = value.substr(0, colon);
  // The first colon ends the name, so an IPv6 address without brackets fails here: "::1" would
  // leave ":1" as its port. A colon with nothing after it is refused as well.
  if (colon != std::string_view::npos && !is_port(value.substr(colon + 1))) return std::nullopt;
  // A registered name or an IPv4 address: letters, digits, '-', '.' and '_'.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
      }))
    return std::nullopt;
  return std::string(name);
}

http::ServerLimits server_limits(size_t max_upload_mb) {
  http::ServerLimits limits;
  // The shift turns megabytes into bytes: 25 becomes 26,214,400.
  limits.max_body_bytes = max_upload_mb << 20;
  return limits;
}

// Reads a whole file below root into a reply. A missing file, a folder, a path that leads outside
// and a read that cannot start all give nullopt, so the caller cannot tell them apart and answers
// each in the same way.
std::optional<Reply> serve_contained_file(const fs::path& root, std::string_view relative) {
  std::error_code ec;
  const fs::path canon_root = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::nullopt;
  // File system calls end a path at a NUL byte, so the name that is opened would differ from the
  // one checked.
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  // Resolving ".." and symbolic links before the comparison makes path_within judge the real
  // location. An absolute relative part replaces the root in this join, and the same comparison
  // then refuses it.
  const fs::path target = fs::weakly_canonical(canon_root / fs::path(std::string(relative)), ec);
  if (ec || !path_within(canon_root, target)) return std::nullopt;
  if (!fs::is_regular_file(target, ec) || ec) return std::nullopt;
  std::ifstream in(target, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  Reply r;
  r.body = std::move(data).str();
  r.content_type = std::string(content_type_for(target));
  return r;
}

// The description is passed as a shared pointer because its text can be made only from the
// finished table, which includes the route that serves it. The App constructor fills the string
// after this call.
void register_api_routes(http::Router& router, std::shared_ptr<const std::string> description) {
  // Route groups in a fixed order, then the health route and the API description.
  routers::register_dashboard_routes(router);
  routers::register_account_value_routes(router);
  routers::register_backup_routes(router);
  routers::register_calendar_routes(router);
  routers::register_chart_bar_routes(router);
  routers::register_action_routes(router);
  routers::register_import_routes(router);
  routers::register_lookup_routes(router);
  routers::register_planner_routes(router);
  routers::register_playbook_routes(router);
  routers::register_quote_routes(router);
  routers::register_repair_routes(router);
  routers::register_report_routes(router);
  routers::register_review_routes(router);
  routers::register_system_routes(router);
  routers::register_ticker_metadata_routes(router);
  routers::register_trade_routes(router);
  routers::register_health_route(router);
  routers::register_openapi_route(router, std::move(description));
}

std::string api_description(std::string_view title, std::string_view version) {
  http::Router router;
  // This router serves no requests and only its table is read, so the description string can stay
  // empty.
  register_api_routes(router, std::make_shared<std::string>());
  return openapi::document(router, title, version);
}

App::App(AppPaths paths, const std::string& host, bool access_log)
    : m_ctx{std::move(paths), db::Database("")} {
  const StartupClock clock("backend startup");
  auto milestone = [&](std::string_view message) { clock.milestone(message); };
  m_ctx.db = db::Database(m_ctx.paths.database_path.string());
  // The folders are created before init_db works on the database.
  create_folders(m_ctx.paths);
  const StartupClock db_clock("db");
  db::init_db(m_ctx.db);
  milestone("database initialized in " + two_decimal_seconds(db_clock.elapsed_seconds()) + "s: " + m_ctx.db.path());
  load_zone_database();

  // The API routes, then the front end. The description is built once the table is complete.
  auto description = std::make_shared<std::string>();
  // The pointer is copied, not moved, because the string behind it is assigned right after this
  // call.
  register_api_routes(m_router, description);
  *description = openapi::document(m_router, m_ctx.paths.app_name, m_ctx.paths.app_version);

  std::error_code ec;
  m_has_frontend = fs::is_directory(m_ctx.paths.frontend_dist, ec);
  if (m_has_frontend && fs::is_directory(m_ctx.paths.frontend_dist / "assets", ec)) {
    // This route is added after the description was made and so does not appear in it. A missing
    // asset gets a 404 here, where fallback() would answer with index.html and the browser would
    // receive HTML in place of a script or style sheet.
    m_router.get("/assets/{path:path}", [](const http::AppContext& ctx, http::Request& req) {
      auto file = serve_contained_file(ctx.paths.frontend_dist / "assets", req.path_params().at("path"));
      return file ? std::move(*file) : http::detail_reply(404, "Not Found");
    });
  }
  m_loopback = is_loopback_host(host);
  m_access_log = access_log;
  // Created last, because its callback uses the routes and flags set above. The callback holds
  // this, so the App must stay at one address for as long as the server exists.
  m_server = std::make_unique<http::HttpServer>(server_limits(m_ctx.paths.max_upload_mb),
                                                [this](const httplib::Request& req, http::ReplyStream& out) { return handle(req, out); });
  milestone("routers registered; backend app ready");
}

App::~App() { stop(); }

// Runs before the route lookup. A returned reply ends the request, while nullopt lets it go on.
// The header fields for an allowed origin are left in cors, and handle() adds them to whichever
// reply follows. The Host checks come first because the same-origin test compares Origin with that
// header.
std::optional<Reply> App::pre_routing(const httplib::Request& req, std::vector<std::pair<std::string, std::string>>& cors) {
  const std::string origin = req.get_header_value("Origin");
  const auto& allowed = m_ctx.paths.cors_origins;
  const bool origin_allowed = !origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
  const std::string host_header = req.get_header_value("Host");

  // The Host header is read strictly: one name or address and an optional port, nothing else.
  const auto host = parse_host_header(host_header);
  // An empty Host value is invalid, while a request that has no Host field at all goes on to the
  // next checks.
  if (req.has_header("Host") && !host) return http::detail_reply(400, "Invalid Host header.");
  // A page on another site can reach a loopback server through a host name that it controls
  // (DNS rebinding); only loopback names may address this server.
  if (m_loopback && host && !is_loopback_host(*host)) return http::detail_reply(403, "Host not allowed.");
  // Browsers send Origin on cross-site form posts; refuse writes from foreign pages, whatever
  // address the server is bound to.
  if (is_state_changing(req.method) && !origin.empty() && !origin_allowed && origin != "http://" + host_header) {
    // With Host localhost:8000, a page served from port 3000 ends here unless its origin is listed
    // in cors_origins, while a page from port 8000 passes as same-origin. A write without an
    // Origin field is not stopped by this test.
    return http::detail_reply(403, "Cross-origin request refused.");
  }

  if (origin_allowed) {
    // The origin is named exactly because browsers reject the "*" wildcard when credentials are
    // allowed. Since the answer then depends on the origin, Vary keeps a cache from giving it to
    // another one.
    cors.emplace_back("Access-Control-Allow-Origin", origin);
    cors.emplace_back("Access-Control-Allow-Credentials", "true");
    cors.emplace_back("Vary", "Origin");
  }
  // Only a preflight carries all three marks; a plain OPTIONS request goes on to the route lookup.
  if (req.method == "OPTIONS" && !origin.empty() && req.has_header("Access-Control-Request-Method")) {
    if (!origin_allowed) return http::detail_reply(400, "Disallowed CORS origin");
    Reply r;
    r.status = 200;
    r.headers = cors;
    r.headers.emplace_back("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    const std::string req_headers = req.get_header_value("Access-Control-Request-Headers");
    if (!req_headers.empty()) r.headers.emplace_back("Access-Control-Allow-Headers", req_headers);
    // In seconds: the browser may reuse this permission for ten minutes before it asks again.
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    r.body = "OK";
    r.content_type = "text/plain; charset=utf-8";
    return r;
  }
  return std::nullopt;
}

namespace {

// The server's stream with the request's cross-origin header fields put before the reply's own.
class StreamWithHeaders final : public http::ReplyStream {
 public:
  // Both references are kept, not copied, so this object must not outlive the stream or the list.
  // handle() creates it on its stack for one request.
  StreamWithHeaders(http::ReplyStream& out, const std::vector<std::pair<std::string, std::string>>& extra)
      : m_out(out), m_extra(extra) {}
  void begin(const Reply& head) override {
    // The head is constant, so the fields are added to a copy. They must go in here: once begin()
    // has passed the head on, handle() can no longer change it.
    Reply h = head;
    h.headers.insert(h.headers.begin(), m_extra.begin(), m_extra.end());
    m_out.begin(h);
  }
  void write(std::string_view bytes) override { m_out.write(bytes); }
  void end(bool complete) override { m_out.end(complete); }
  bool begun() const override { return m_out.begun(); }

 private:
  http::ReplyStream& m_out;
  const std::vector<std::pair<std::string, std::string>>& m_extra;
};

// The answer to the exception being handled, before any of the answer has been sent.
Reply error_reply(const httplib::Request& req) {
  // Rethrows the current exception to sort it by type, so this may be called only from within a
  // catch block; elsewhere a bare throw ends the process. The handler for std::exception has to
  // follow the specific ones, or it would take the types derived from it.
  try {
    throw;
  } catch (const ValidationError& e) {
    JsonWriter w;
    w.begin_object();
    w.key("detail");
    w.begin_array();
    for (const auto& err : e.errors()) {
      w.begin_object();
      w.key("loc");
      w.begin_array();
      // A location mixes names and positions, so its array can read ["body", 0, "price"], with the
      // number written as a JSON integer.
      for (const auto& part : err.loc) {
        if (const auto* s = std::get_if<std::string>(&part)) {
          w.string(*s);
        } else {
          w.integer(std::get<int64_t>(part));
        }
      }
      w.end_array();
      w.key("msg");
      w.string(err.msg);
      w.key("type");
      w.string(err.type);
      w.end_object();
    }
    w.end_array();
    w.end_object();
    Reply r;
    r.status = 422;
    r.body = w.take();
    return r;
  } catch (const RequestError& e) {
    return http::detail_reply(request_error_status(e.what()), e.what());
  } catch (const HttpError& e) {
    return http::detail_reply(e.status(), e.what());
  } catch (const std::exception& e) {
    // The exception's text goes to the error log only; the client gets a fixed message that
    // reveals no internals.
    std::cerr << "Unhandled error on " << req.method << " " << req.path << ": " << e.what() << std::endl;
    return http::detail_reply(500, "Internal Server Error");
  } catch (...) {
    std::cerr << "Unhandled error on " << req.method << " " << req.path << std::endl;
    return http::detail_reply(500, "Internal Server Error");
  }
}

// A failure after part of a streamed answer was sent can no longer change its status: the body is
// cut off, so the client sees a broken answer rather than a short one that looks whole. A client
// that left is no fault to report.
Reply cut_off_reply(const httplib::Request& req, http::ReplyStream& out) {
  // Like error_reply, this needs an exception in flight and must be called from a catch block.
  try {
    throw;
  } catch (const http::StreamClosed&) {
  } catch (const std::exception& e) {
    std::cerr << "Answer cut off on " << req.method << " " << req.path << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Answer cut off on " << req.method << " " << req.path << std::endl;
  }
  out.end(/*complete=*/false);
  Reply r;
  // Marks the answer as already sent, so that handle() adds no header fields to it.
  r.streamed = true;
  return r;
}

}  // namespace

Reply App::handle(const httplib::Request& raw, http::ReplyStream& out) {
  std::vector<std::pair<std::string, std::string>> cors;
  Reply reply;
  if (auto early = pre_routing(raw, cors)) {
    reply = std::move(*early);
  } else {
    const auto match = m_router.match(raw.method, raw.path);
    StreamWithHeaders stream(out, cors);
    if (match.route) {
      // The lock is held until dispatch() returns, including the time a streamed body takes to
      // send. An exclusive route therefore waits for running shared ones to finish, and none
      // starts while it runs.
      if (match.route->access == http::Access::Exclusive) {
        std::unique_lock lock(m_gate);
        reply = dispatch(raw, match, stream);
      } else {
        std::shared_lock lock(m_gate);
        reply = dispatch(raw, match, stream);
      }
    } else {
      // No route handler runs here, so the gate is not taken.
      reply = fallback(raw, match);
    }
  }
  // A streamed reply received these fields from StreamWithHeaders when it began.
  if (!reply.streamed) reply.headers.insert(reply.headers.begin(), cors.begin(), cors.end());
  if (m_access_log) {
    std::printf("%s - \"%s %s %s\" %d\n", raw.remote_addr.c_str(), raw.method.c_str(), raw.path.c_str(),
                raw.version.c_str(), reply.status);
    std::fflush(stdout);
  }
  return reply;
}

Reply App::dispatch(const httplib::Request& req, const http::Router::Match& match, http::ReplyStream& out) {
  try {
    // Built inside the try, so an exception thrown while the request is being prepared is answered
    // like one from the handler.
    http::Request request(req, match.params);
    Reply reply = match.route->handler(m_ctx, request);
    // The body is produced here, not after the return, so that its errors reach the catch below
    // and the caller's lock still covers it.
    if (reply.producer) http::produce_body(reply, out);
    return reply;
  } catch (...) {
    // Once the head is out, the status cannot change, so a normal error reply is possible only
    // before that.
    if (out.begun()) return cut_off_reply(req, out);
    return error_reply(req);
  }
}

Reply App::fallback(const httplib::Request& req, const http::Router::Match& match) {
  // The slash matters: "/api" and "/api/trades" belong to the API, while "/apiary" is left to the
  // front end.
  const bool is_api = req.path == "/api" || req.path.rfind("/api/", 0) == 0;
  const bool is_get = req.method == "GET" || req.method == "HEAD";
  // Either the path exists under other methods, which the match lists, or it is a write to a
  // front-end path, where no list exists and GET is named instead.
  if (!match.allowed.empty() || (!is_api && !is_get && m_has_frontend)) {
    std::vector<std::string> allowed = match.allowed;
    if (allowed.empty()) allowed.push_back("GET");
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    Reply r = http::detail_reply(405, "Method Not Allowed");
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  if (is_api || !is_get || !m_has_frontend) return http::detail_reply(404, "Not Found");

  // Front-end fallback: a file inside the front-end folder, else its index.html, so the
  // front end's own routes survive a reload. Nothing outside the folder is ever served.
  const std::string relative = req.path.size() > 1 ? req.path.substr(1) : std::string();
  // For "/" the relative path is empty and resolves to the folder itself, which is not a regular
  // file, so index.html answers.
  if (auto file = serve_contained_file(m_ctx.paths.frontend_dist, relative)) return std::move(*file);
  if (auto index = serve_contained_file(m_ctx.paths.frontend_dist, "index.html")) return std::move(*index);
  return http::detail_reply(404, "Not Found");
}

bool App::listen(const std::string& host, int port) {
  m_listening = true;
  // A stop requested earlier skips bind and serve and counts as success; false means that binding
  // or serving failed.
  const bool ok = m_stop_requested || (m_server->bind(host, port) > 0 && m_server->serve());
  m_listening = false;
  m_listen_ended = true;
  return ok;
}

// Port 0 lets the system choose a free port. Call listen_after_bind() next to serve on it.
int App::bind_any_port(const std::string& host) { return m_server->bind(host, 0); }

bool App::listen_after_bind() {
  m_listening = true;
  const bool ok = m_stop_requested || m_server->serve();
  m_listening = false;
  m_listen_ended = true;
  return ok;
}

void App::stop() {
  // Set before the server is told, so a listen() that has not started yet sees the request and
  // returns without binding.
  m_stop_requested = true;
  // The server keeps a stop that comes before it serves and returns from serve() at once.
  m_server->stop();
}

bool App::wait_until_ready() const {
  while (!m_server->is_running()) {
    // Without this test a failed bind or an early stop would leave the caller waiting forever. The
    // wait has no time limit of its own, so some thread must call one of the listen methods.
    if (m_listen_ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lw
