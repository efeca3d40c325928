/*
 * Runs the application inside the test process and talks to it over loopback HTTP. The constructor
 * resolves the paths, builds the App, runs the optional setup, binds a port and then listens on a
 * second thread until the destructor stops it. The request helpers each use a new client and
 * record a test failure when no answer arrives, but still return the empty result, so check it
 * before reading through it. Other helpers take JSON bodies apart or query the server's database
 * directly.
 */
#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace lw::testing {

AppPaths test_paths(const fs::path& data_dir, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars{{"LW_DATA_DIR", data_dir.string()}};
  // Applied after the default, so env can replace LW_DATA_DIR as well.
  for (const auto& [k, v] : env) vars[k] = v;
  // The lookup answers from this map alone; a name that is not in it counts as unset, whatever the
  // shell has exported.
  const Settings settings = load_settings([&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
  // Fixed values instead of the host's own, with the home and backend folders placed under the
  // data folder.
  Platform platform;
  platform.system = "linux";
  platform.home = data_dir / "home";
  platform.backend_root = data_dir / "repo" / "build";
  return resolve_paths(settings, platform);
}

TestServer::TestServer(const std::map<std::string, std::string>& env) : TestServer(env, nullptr) {}

TestServer::TestServer(const std::map<std::string, std::string>& env, const std::function<void(App&)>& setup) {
  m_app = std::make_unique<App>(test_paths(m_dir.path(), env), "127.0.0.1");
  if (setup) setup(*m_app);
  // Binding happens on this thread, before listening, so the port is known and a failure can be
  // thrown while no thread is running yet.
  m_port = m_app->bind_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("could not bind a test port");
  m_thread = std::thread([this] { m_app->listen_after_bind(); });
  if (!m_app->wait_until_ready()) {
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable terminates the process, so it is joined first.
    m_thread.join();
    throw std::runtime_error("the test server did not start");
  }
}

TestServer::~TestServer() {
  // The order matters: stopping lets the listening call return, the join waits for that, and only
  // then is the App that the thread uses destroyed. The temporary folder goes last, as m_dir is
  // the first member.
  m_app->stop();
  if (m_thread.joinable()) m_thread.join();
  m_app.reset();
}

httplib::Client TestServer::client() const {
  httplib::Client c("127.0.0.1", m_port);
  c.set_read_timeout(60, 0);
  return c;
}

namespace {

httplib::Result checked(httplib::Result res, const std::string& what) {
  if (!res) ADD_FAILURE() << "request failed: " << what << " (" << httplib::to_string(res.error()) << ")";
  return res;
}

}  // namespace

httplib::Result TestServer::get(const std::string& path, const httplib::Headers& headers) const {
  auto c = client();
  return checked(c.Get(path, headers), "GET " + path);
}

httplib::Result TestServer::post_json(const std::string& path, const nlohmann::json& body) const {
  auto c = client();
  return checked(c.Post(path, body.dump(), "application/json"), "POST " + path);
}

httplib::Result TestServer::put_json(const std::string& path, const nlohmann::json& body) const {
  auto c = client();
  return checked(c.Put(path, body.dump(), "application/json"), "PUT " + path);
}

httplib::Result TestServer::send(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& content_type, const httplib::Headers& headers) const {
  auto c = client();
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  req.body = body;
  if (!content_type.empty()) req.set_header("Content-Type", content_type);
  return checked(c.send(req), method + " " + path);
}

nlohmann::json json_of(const httplib::Result& res) {
  if (!res) return nullptr;
  // With exceptions off, a malformed body yields a discarded value, which is reported and still
  // returned. A failed request gives JSON null instead.
  auto parsed = nlohmann::json::parse(res->body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) ADD_FAILURE() << "not JSON: " << res->body;
  return parsed;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::vector<std::string> keys_of(const httplib::Result& res, size_t index) {
  // Needs a result that holds a response. Plain nlohmann::json would sort the keys, hence the
  // ordered type.
  const auto answer = nlohmann::ordered_json::parse(res->body);
  return keys_of(answer.is_array() ? answer.at(index) : answer);
}

int64_t count(const TestServer& server, const char* sql) {
  auto conn = server.db().connect();
  return conn.query_int(sql).value_or(-1);
}

void expect_detail(const httplib::Result& res, int status, const std::string& detail) {
  // Ends the check on a failed request, since the next line reads through res. The body must match
  // exactly, so an extra key fails too.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, status) << res->body;
  EXPECT_EQ(json_of(res), nlohmann::json({{"detail", detail}}));
}

}  // namespace lw::testing
