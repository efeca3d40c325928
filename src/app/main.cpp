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
#include "app/text.hpp"

namespace lw {

using http::Reply;

namespace {

// The host part of a Host header ("localhost:8000" -> "localhost", "[::1]:8000" -> "::1").
std::string host_of(std::string_view header) {
  if (!header.empty() && header.front() == '[') {
    const auto close = header.find(']');
    return std::string(header.substr(1, close == std::string_view::npos ? header.size() - 1 : close - 1));
  }
  const auto colon = header.find(':');
  if (colon != std::string_view::npos && header.find(':', colon + 1) == std::string_view::npos) {
    header = header.substr(0, colon);
  }
  return std::string(header);
}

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
  const std::string ext = ascii_lower(p.extension().string());
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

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
  if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
  if (h == "::1" || h == "[::1]" || h == "0:0:0:0:0:0:0:1") return true;
  if (h.rfind("127.", 0) == 0) {
    int parts = 0;
    size_t i = 0;
    while (i <= h.size()) {
      size_t j = h.find('.', i);
      if (j == std::string::npos) j = h.size();
      const std::string part = h.substr(i, j - i);
      if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) || std::stoi(part) > 255)
        return false;
      ++parts;
      i = j + 1;
    }
    return parts == 4;
  }
  return false;
}

std::optional<Reply> serve_contained_file(const fs::path& root, std::string_view relative) {
  std::error_code ec;
  const fs::path canon_root = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::nullopt;
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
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

App::App(AppPaths paths, const std::string& host, bool access_log)
    : m_ctx{std::move(paths), db::Database("")} {
  const StartupClock clock("backend startup");
  auto milestone = [&](std::string_view message) { clock.milestone(message); };
  m_ctx.db = db::Database(m_ctx.paths.database_path.string());
  create_folders(m_ctx.paths);
  const StartupClock db_clock("db");
  db::init_db(m_ctx.db);
  milestone("database initialized in " + two_decimal_seconds(db_clock.elapsed_seconds()) + "s: " + m_ctx.db.path());

  // Route groups in a fixed order, then the health route, then the front end.
  routers::register_dashboard_routes(m_router);
  routers::register_account_value_routes(m_router);
  routers::register_backup_routes(m_router);
  routers::register_calendar_routes(m_router);
  routers::register_chart_bar_routes(m_router);
  routers::register_action_routes(m_router);
  routers::register_import_routes(m_router);
  routers::register_lookup_routes(m_router);
  routers::register_planner_routes(m_router);
  routers::register_playbook_routes(m_router);
  routers::register_quote_routes(m_router);
  routers::register_repair_routes(m_router);
  routers::register_report_routes(m_router);
  routers::register_review_routes(m_router);
  routers::register_system_routes(m_router);
  routers::register_ticker_metadata_routes(m_router);
  routers::register_trade_routes(m_router);
  routers::register_health_route(m_router);

  std::error_code ec;
  m_has_frontend = fs::is_directory(m_ctx.paths.frontend_dist, ec);
  if (m_has_frontend && fs::is_directory(m_ctx.paths.frontend_dist / "assets", ec)) {
    m_router.get("/assets/{path:path}", [](const http::AppContext& ctx, http::Request& req) {
      auto file = serve_contained_file(ctx.paths.frontend_dist / "assets", req.path_params().at("path"));
      return file ? std::move(*file) : http::detail_reply(404, "Not Found");
    });
  }
  install_frame(host);
  if (access_log) {
    m_server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::printf("%s - \"%s %s %s\" %d\n", req.remote_addr.c_str(), req.method.c_str(), req.path.c_str(),
                  req.version.c_str(), res.status);
      std::fflush(stdout);
    });
  }
  milestone("routers registered; backend app ready");
}

App::~App() { stop(); }

void App::install_frame(const std::string& host) {
  m_loopback = is_loopback_host(host);
  m_server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Without TCP_NODELAY small answers wait for the peer's delayed ACK (about 40 ms each).
  m_server.set_tcp_nodelay(true);
  m_server.set_keep_alive_max_count(kKeepAliveMaxCount);
  m_server.set_keep_alive_timeout(5);
  // The library listens with room for 5 connections not yet accepted; a burst of requests (a
  // screen opening, many clients at once) overflows that, and the extra connections stall in TCP
  // retries until some time out. The options hook sees the listening socket before it is bound;
  // listening once more after the bind enlarges the queue (see enlarge_listen_queue).
  m_server.set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    m_listen_socket = sock;
  });

  m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    const auto& allowed = m_ctx.paths.cors_origins;
    const bool origin_allowed = !origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();

    if (m_loopback) {
      // A page on another site can reach a loopback server through a host name that it
      // controls (DNS rebinding); only loopback names may address this server.
      if (req.has_header("Host") && !is_loopback_host(host_of(req.get_header_value("Host")))) {
        const Reply r = http::detail_reply(403, "Host not allowed.");
        res.status = r.status;
        res.set_content(r.body, r.content_type);
        return httplib::Server::HandlerResponse::Handled;
      }
      // Browsers send Origin on cross-site form posts; refuse writes from foreign pages.
      if (is_state_changing(req.method) && !origin.empty() && !origin_allowed &&
          origin != "http://" + req.get_header_value("Host")) {
        const Reply r = http::detail_reply(403, "Cross-origin request refused.");
        res.status = r.status;
        res.set_content(r.body, r.content_type);
        return httplib::Server::HandlerResponse::Handled;
      }
    }

    if (origin_allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS" && !origin.empty() && req.has_header("Access-Control-Request-Method")) {
      if (!origin_allowed) {
        const Reply r = http::detail_reply(400, "Disallowed CORS origin");
        res.status = r.status;
        res.set_content(r.body, r.content_type);
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 200;
      res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      const std::string req_headers = req.get_header_value("Access-Control-Request-Headers");
      if (!req_headers.empty()) res.set_header("Access-Control-Allow-Headers", req_headers);
      res.set_header("Access-Control-Max-Age", "600");
      res.set_content("OK", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  m_server.Get(".*", handler);
  m_server.Post(".*", handler);
  m_server.Put(".*", handler);
  m_server.Patch(".*", handler);
  m_server.Delete(".*", handler);
  m_server.Options(".*", handler);
}

void App::handle(const httplib::Request& req, httplib::Response& res) {
  const auto match = m_router.match(req.method, req.path);
  Reply reply;
  if (match.route) {
    if (match.route->access == http::Access::Exclusive) {
      std::unique_lock lock(m_gate);
      reply = dispatch(req, match);
    } else {
      std::shared_lock lock(m_gate);
      reply = dispatch(req, match);
    }
  } else {
    reply = fallback(req, match);
  }
  res.status = reply.status;
  for (auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_content(std::move(reply.body), reply.content_type);
}

Reply App::dispatch(const httplib::Request& req, const http::Router::Match& match) {
  try {
    http::Request request(req, match.params);
    return match.route->handler(m_ctx, request);
  } catch (const ValidationError& e) {
    JsonWriter w;
    w.begin_object();
    w.key("detail");
    w.begin_array();
    for (const auto& err : e.errors()) {
      w.begin_object();
      w.key("loc");
      w.begin_array();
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
    std::cerr << "Unhandled error on " << req.method << " " << req.path << ": " << e.what() << std::endl;
    return http::detail_reply(500, "Internal Server Error");
  } catch (...) {
    std::cerr << "Unhandled error on " << req.method << " " << req.path << std::endl;
    return http::detail_reply(500, "Internal Server Error");
  }
}

Reply App::fallback(const httplib::Request& req, const http::Router::Match& match) {
  const bool is_api = req.path == "/api" || req.path.rfind("/api/", 0) == 0;
  const bool is_get = req.method == "GET" || req.method == "HEAD";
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
  if (auto file = serve_contained_file(m_ctx.paths.frontend_dist, relative)) return std::move(*file);
  if (auto index = serve_contained_file(m_ctx.paths.frontend_dist, "index.html")) return std::move(*index);
  return http::detail_reply(404, "Not Found");
}

bool App::listen(const std::string& host, int port) {
  m_port = port;
  m_listening = true;
  const bool ok = m_stop_requested ||
                  (m_server.bind_to_port(host, port) && (enlarge_listen_queue(), m_server.listen_after_bind()));
  m_listening = false;
  m_listen_ended = true;
  return ok;
}

int App::bind_any_port(const std::string& host) {
  m_port = m_server.bind_to_any_port(host);
  if (m_port > 0) enlarge_listen_queue();
  return m_port;
}

void App::enlarge_listen_queue() {
  // On a socket that already listens, listen() only changes the queue length.
  if (m_listen_socket != INVALID_SOCKET) ::listen(m_listen_socket, kListenQueue);
}

bool App::listen_after_bind() {
  m_listening = true;
  const bool ok = m_stop_requested || m_server.listen_after_bind();
  m_listening = false;
  m_listen_ended = true;
  return ok;
}

void App::stop() {
  m_stop_requested = true;
  // The server only takes a stop once its loop runs. A listen call that began before the flag
  // was set is about to start that loop (or to fail binding), so wait for either.
  while (m_listening && !m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (m_server.is_running()) m_server.stop();
}

bool App::wait_until_ready() const {
  while (!m_server.is_running()) {
    if (m_listen_ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lw
