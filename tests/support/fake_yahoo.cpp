/*
 * Runs an HTTP server on a loopback port that answers like Yahoo's market-data service. Tests
 * store replies by symbol, and the route handlers look them up on the server's threads after
 * recording the request; m_mutex guards this shared state. Summary and quote requests need the
 * session cookie from /cookie and the current crumb from getcrumb, while chart requests need
 * neither. Chart replies come from handler functions, so one can also block until the server is
 * destroyed.
 */
#include "support/fake_yahoo.hpp"

#include <nlohmann/json.hpp>
#include <chrono>
#include <stdexcept>

#include "support/fixtures.hpp"

namespace lw::testing {

namespace {

constexpr std::string_view kSessionCookie = "A3=fake-session-token";

// Builds an error body with a null result, in the form
// {"chart":{"result":null,"error":{"code":...,"description":...}}}.
std::string envelope(std::string_view key, std::string_view code, std::string_view description) {
  nlohmann::ordered_json body;
  body[std::string(key)] = {{"result", nullptr}, {"error", {{"code", code}, {"description", description}}}};
  return body.dump();
}

}  // namespace

// Status and content type come from the index entry, the body from the recorded file itself. JSON
// types are unified to one spelling with a charset, and an entry whose type is not a string keeps
// the default of FakeReply. A file that the index doesn't list throws.
FakeReply recorded_reply(std::string_view file) {
  const auto index = nlohmann::json::parse(read_file(shared_fixture("yahoo/index.json")));
  for (const auto& entry : index) {
    if (entry.at("file") != file) continue;
    FakeReply reply;
    reply.status = entry.at("response").at("status").get<int>();
    const auto& type = entry.at("response").at("content_type");
    if (type.is_string() && type.get<std::string>().find("json") != std::string::npos) {
      reply.content_type = "application/json;charset=utf-8";
    } else if (type.is_string()) {
      reply.content_type = type.get<std::string>();
    }
    reply.body = read_file(shared_fixture("yahoo/" + std::string(file)));
    return reply;
  }
  throw std::runtime_error("no recorded answer " + std::string(file));
}

// A missing parameter and an empty one both give an empty string.
std::string SeenRequest::param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

FakeYahoo::FakeYahoo() {
  m_server.Get(R"(/v8/finance/chart/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    const std::string symbol = req.matches[1];
    // The handler is copied under the lock but called after its release. The handler of hang_chart
    // locks m_mutex itself, so calling it with the lock held would deadlock.
    Handler handler;
    {
      std::lock_guard lock(m_mutex);
      if (auto it = m_charts.find(symbol); it != m_charts.end()) handler = it->second;
    }
    if (!handler) {
      return write(res, {404, envelope("chart", "Not Found", "No data found, symbol may be delisted")});
    }
    write(res, handler(req));
  });
  m_server.Get(R"(/v10/finance/quoteSummary/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    const std::string symbol = req.matches[1];
    // Taken before authorized, which reads the crumb state without locking. record must come
    // earlier still, as it takes the same mutex.
    std::lock_guard lock(m_mutex);
    if (!authorized(req)) return write(res, {401, envelope("finance", "Unauthorized", "Invalid Crumb")});
    if (auto it = m_summaries.find(symbol); it != m_summaries.end()) return write(res, it->second);
    write(res, {404, envelope("quoteSummary", "Not Found", "Quote not found for symbol: " + symbol)});
  });
  m_server.Get("/v7/finance/quote", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(m_mutex);
    if (!authorized(req)) return write(res, {401, envelope("finance", "Unauthorized", "Invalid Crumb")});
    // The key is the whole symbols parameter, so a request for "A,B" finds only a reply stored
    // under "A,B". Unknown symbols give 200 with an empty list, not a 404.
    if (auto it = m_quotes.find(req.get_param_value("symbols")); it != m_quotes.end()) return write(res, it->second);
    write(res, {200, R"({"quoteResponse":{"result":[],"error":null}})"});
  });
  m_server.Get("/v1/test/getcrumb", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(m_mutex);
    // A reply set by the test goes out before the cookie is looked at.
    if (m_crumb_reply) return write(res, *m_crumb_reply);
    if (req.get_header_value("Cookie").find(kSessionCookie) == std::string::npos) {
      return write(res, {401, envelope("finance", "Unauthorized", "Invalid Cookie")});
    }
    write(res, {200, "cr/" + std::to_string(m_crumb_generation) + ".mb", "text/plain;charset=utf-8"});
  });
  // The cookie page is an error page; only its cookie matters.
  m_server.Get("/cookie", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "; Path=/; Max-Age=31536000; HttpOnly");
    write(res, {404, "<html><body>Not found</body></html>", "text/html"});
  });

  // Binding first makes the port known before the thread starts. listen_after_bind blocks, hence
  // the thread, and the constructor returns only once the server is running.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("could not bind the fake Yahoo server");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: hung chart handlers must be released first, because the listening thread
// can't finish while they block and the join would hang. Setting the flag under the mutex keeps a
// handler from missing the wake-up between its check and its wait.
FakeYahoo::~FakeYahoo() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_released.notify_all();
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

market_data::YahooEndpoints FakeYahoo::endpoints() const {
  const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
  return {base, base + "/cookie"};
}

void FakeYahoo::set_chart(const std::string& symbol, FakeReply reply) {
  set_chart_handler(symbol, [reply](const httplib::Request&) { return reply; });
}

void FakeYahoo::set_chart_handler(const std::string& symbol, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_charts[symbol] = std::move(handler);
}

// The request stays open until the destructor runs. Waiting releases m_mutex, so other requests
// and the setters go on working.
void FakeYahoo::hang_chart(const std::string& symbol) {
  set_chart_handler(symbol, [this](const httplib::Request&) {
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [this] { return m_stopping; });
    return FakeReply{503, "stopped", "text/plain"};
  });
}

void FakeYahoo::set_summary(const std::string& symbol, FakeReply reply) {
  std::lock_guard lock(m_mutex);
  m_summaries[symbol] = std::move(reply);
}

void FakeYahoo::set_quote(const std::string& symbol, FakeReply reply) {
  std::lock_guard lock(m_mutex);
  m_quotes[symbol] = std::move(reply);
}

void FakeYahoo::set_crumb_reply(FakeReply reply) {
  std::lock_guard lock(m_mutex);
  m_crumb_reply = std::move(reply);
}

// A crumb handed out earlier stops matching: going from generation 1 to 2 turns "cr/1.mb" into
// "cr/2.mb". Clients get 401 until they fetch the new one.
void FakeYahoo::expire_crumb() {
  std::lock_guard lock(m_mutex);
  ++m_crumb_generation;
}

// getcrumb still hands out crumbs, but authorized rejects them all from now on.
void FakeYahoo::refuse_all_crumbs() {
  std::lock_guard lock(m_mutex);
  m_refuse_crumbs = true;
}

std::string FakeYahoo::crumb() const {
  std::lock_guard lock(m_mutex);
  // The same text is built in the getcrumb route and in authorized, and the three must agree.
  // Those two run with the mutex held, so calling crumb() there would deadlock.
  return "cr/" + std::to_string(m_crumb_generation) + ".mb";
}

std::vector<SeenRequest> FakeYahoo::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<SeenRequest> FakeYahoo::requests_to(std::string_view prefix) const {
  std::vector<SeenRequest> out;
  // requests() returns a copy, so moving elements out of it leaves the recorded list intact.
  for (SeenRequest& r : requests()) {
    if (r.path.starts_with(prefix)) out.push_back(std::move(r));
  }
  return out;
}

void FakeYahoo::record(const httplib::Request& req) {
  SeenRequest seen{req.path, {req.params.begin(), req.params.end()}, req.get_header_value("User-Agent"),
                   req.get_header_value("Cookie")};
  std::lock_guard lock(m_mutex);
  m_requests.push_back(std::move(seen));
}

// The caller must hold m_mutex. Both the cookie and the current crumb are required.
bool FakeYahoo::authorized(const httplib::Request& req) const {
  if (m_refuse_crumbs) return false;
  if (req.get_header_value("Cookie").find(kSessionCookie) == std::string::npos) return false;
  return req.get_param_value("crumb") == "cr/" + std::to_string(m_crumb_generation) + ".mb";
}

void FakeYahoo::write(httplib::Response& res, const FakeReply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
}

// Environment variables that point the program's market-data and cookie URLs at this server.
std::map<std::string, std::string> market_env(const FakeYahoo& fake) {
  const auto endpoints = fake.endpoints();
  return {{"LW_MARKET_DATA_URL", endpoints.api_base_url}, {"LW_MARKET_COOKIE_URL", endpoints.cookie_url}};
}

}  // namespace lw::testing
