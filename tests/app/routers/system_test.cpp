/*
 * Starts a server on a new data directory and checks the health answer and the first-run counts,
 * before and after writing to its database directly.
 */
#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace lw::testing {
namespace {

TEST(SystemRoutes, HealthAnswersConfiguredDatabasePath) {
  TestServer server;
  auto res = server.get("/api/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compared as raw text, so the order of the keys and the spacing count too.
  EXPECT_EQ(res->body, R"({"status":"ok","database_path":")" + (server.data_dir() / "journal.db").string() + R"("})");
}

TEST(SystemRoutes, FirstRunCountsAccountsAndExecutionsNotTrades) {
  TestServer server;
  auto fresh = json_of(server.get("/api/system/first-run"));
  EXPECT_EQ(fresh, nlohmann::json::parse(
                       R"({"is_empty":true,"accounts":0,"executions":0,"trades":0,"sample_data_loaded_at":null})"));

  // One account is enough to end the empty state, though there are still no executions.
  db::execute(server.db(), "INSERT INTO accounts (name) VALUES ('Main')");
  db::set_app_meta(server.db(), db::kSampleDataMarkerKey, std::string("2026-01-02T03:04:05"));
  auto after = json_of(server.get("/api/system/first-run"));
  EXPECT_EQ(after["is_empty"], false);
  EXPECT_EQ(after["accounts"], 1);
  EXPECT_EQ(after["executions"], 0);
  EXPECT_EQ(after["sample_data_loaded_at"], "2026-01-02T03:04:05");
}

}  // namespace
}  // namespace lw::testing
