#pragma once
// A real server on an ephemeral loopback port with its own temporary data folder, and a real
// HTTP client talking to it. Each TestServer is independent; destroy it to stop the server and
// remove its folder.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_paths.hpp"
#include "app/main.hpp"
#include "support/temp_dir.hpp"

namespace lw::testing {

// Settings for a test server: the data folder lives in a TempDir; `env` adds or overrides LW_*
// values (for example LW_FRONTEND_DIST or LW_CORS_ORIGINS).
AppPaths test_paths(const fs::path& data_dir, const std::map<std::string, std::string>& env = {});

class TestServer {
 public:
  explicit TestServer(const std::map<std::string, std::string>& env = {});
  // `setup` runs after the routes are registered and before the server starts (extra routes).
  TestServer(const std::map<std::string, std::string>& env, const std::function<void(App&)>& setup);
  ~TestServer();

  int port() const { return m_port; }
  const AppPaths& paths() const { return m_app->context().paths; }
  const db::Database& db() const { return m_app->context().db; }
  const fs::path& data_dir() const { return m_dir.path(); }
  // A new client for this server (each client keeps its own connection).
  httplib::Client client() const;

  // Shorthands that return the response (never null; a transport failure fails the test).
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const;
  httplib::Result post_json(const std::string& path, const nlohmann::json& body) const;
  httplib::Result put_json(const std::string& path, const nlohmann::json& body) const;
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& content_type, const httplib::Headers& headers = {}) const;

 private:
  TempDir m_dir;
  std::unique_ptr<App> m_app;
  std::thread m_thread;
  int m_port = 0;
};

// Parses a response body as JSON (fails the test when it is not JSON).
nlohmann::json json_of(const httplib::Result& res);

// The keys of a JSON object in the order they were written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object);
// The keys of the object a response answers, in the order written; of its `index`th element when
// the answer is an array.
std::vector<std::string> keys_of(const httplib::Result& res, size_t index = 0);

// The single integer `sql` reads from the server's journal (-1 when it reads no row).
int64_t count(const TestServer& server, const char* sql);

// Expects an error answer: the status and the body {"detail": detail}.
void expect_detail(const httplib::Result& res, int status, const std::string& detail);

}  // namespace lw::testing
