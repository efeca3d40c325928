#pragma once
// Test helpers for services that work on a journal: a fresh database with one account, fills
// written as rows and turned into trades by the rebuild, plus the odd rows a test needs (stops,
// quotes) and small helpers for errors and the local clock.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/temp_dir.hpp"

namespace lw::testing {

// A fill as a test describes it; the fixture that writes it fills in the rest.
struct FillSpec {
  std::string at;  // execution_datetime; trade_day is its date
  std::string side = "Buy";
  double shares = 100;
  double price = 10;
  std::string ticker = "ABC";
  std::string source = "TOS";
  std::string date_precision = "datetime";
  std::optional<double> cash_amount = std::nullopt;
  std::optional<std::string> source_file = std::nullopt;
};

// The note the position walk writes on a Sell that opened a provisional short.
constexpr const char* kProvisionalShortNote =
    "Opening-balance review: Sell had no earlier Buy in imported/manual raw executions; temporarily treated as an "
    "open short. Add the missing prior Buy to resolve.";

// Runs a block in another local time zone (for example "LWT-14", fourteen hours ahead of UTC, so a
// stamp taken from the UTC database clock can never pass for local time).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> m_old;
};

// Expects both optionals empty, or both set and within 1e-9; `what` names the figure.
void expect_opt(const std::optional<double>& got, const std::optional<double>& want, const char* what);

// The message of the RequestError `fn` throws, or "" when it throws none (other exceptions pass).
std::string request_error_of(const std::function<void()>& fn);

// A fresh journal in a temporary folder with one account "Main" (display name "Main account").
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override;

  db::Connection& conn() { return *m_conn; }
  const db::Database& db() const { return *m_db; }
  int64_t account() const { return m_account; }

  int64_t add_account(const std::string& name, const std::optional<std::string>& display_name = std::nullopt);

  // A fill written as a row (source "TOS" is a broker fill, "Manual" a hand-typed one). The date
  // part of `datetime` is its trade day; every fill gets a distinct import hash. Fills carry fees
  // of 1.5 unless told otherwise, so a P/L figure that wrongly counts fees shows it.
  int64_t add_fill(const std::string& datetime, const std::string& side, double shares, double price,
                   const std::string& ticker = "ABC", const std::string& source = "TOS",
                   std::optional<int64_t> account_id = std::nullopt, double fees = 1.5);

  // Rebuilds the trades of the given tickers of an account (default: the "Main" account).
  void rebuild(const std::vector<std::string>& tickers = {"ABC"}, std::optional<int64_t> account_id = std::nullopt);

  // The ids of the trades of one ticker (of every account unless one is given), oldest first.
  std::vector<int64_t> trade_ids(const std::string& ticker = "ABC", std::optional<int64_t> account_id = std::nullopt);

  void add_stop(int64_t trade_id, const std::string& role, double price, std::optional<double> shares = std::nullopt,
                int64_t leg = 1, bool active = true, const std::string& stop_date = "2024-03-04");
  void add_quote(const std::string& ticker, double price, const std::string& updated_at);

  int64_t setup_id(const std::string& name);
  int64_t mistake_id(const std::string& name);

 private:
  TempDir m_dir;
  std::optional<db::Database> m_db;
  std::optional<db::Connection> m_conn;
  int64_t m_account = 0;
  int m_hash = 0;
};

}  // namespace lw::testing
