/*
 * Checks ids with queries that select a constant, so a hit means only that the row exists, and
 * turns a miss into a RequestError; for trades it just builds the message.
 */
#include "app/services/known_ids.hpp"

#include <string_view>

#include "app/errors.hpp"

namespace lw::known_ids {

namespace {

constexpr std::string_view kAccountExists = "SELECT 1 FROM accounts WHERE account_id = ?";
constexpr std::string_view kSetupExists = "SELECT 1 FROM setups WHERE setup_id = ?";
constexpr const char* kAccountNotFound = "Account not found.";
constexpr const char* kSetupNotFound = "Setup not found.";

}  // namespace

bool account_exists(db::Connection& conn, int64_t account_id) {
  // is_active is not looked at, so a deactivated account still exists here.
  return conn.query_int(kAccountExists, account_id).has_value();
}

void require_account(db::Connection& conn, int64_t account_id) {
  if (!account_exists(conn, account_id)) throw RequestError(kAccountNotFound);
}

void require_setup(db::Connection& conn, int64_t setup_id) {
  // Tests whether a row came back, not its value; inactive setups pass as well.
  if (!conn.query_int(kSetupExists, setup_id)) throw RequestError(kSetupNotFound);
}

std::string trade_not_found(int64_t trade_id) { return "Trade " + std::to_string(trade_id) + " not found"; }

}  // namespace lw::known_ids
