#pragma once
// Account equity: the equity settings of each account, its dated value adjustments, and the
// figures derived from them and from the trade summaries at read time: estimated values
// (realized and marked to market), sizing equity, risk budgets, open risk, the simple and the
// time-weighted return, the period limit states, and the portfolio return over several accounts.
// Nothing derived is stored.
//
// The Database forms open their own connection; writes run in one IMMEDIATE transaction. The pure
// functions take every input as an argument and may run on any thread. Failures the user can act
// on are lw::RequestError.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/account_values.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/risk_limits.hpp"

namespace lw::account_values {

using schemas::AccountEquitySettings;
using schemas::AccountRiskLimit;
using schemas::AccountRiskSummary;
using schemas::AccountValueAdjustment;
using schemas::AdjustmentDeleteResult;
using schemas::DatedAmount;
using schemas::EquitySettingsIn;
using schemas::NewAdjustment;
using schemas::PortfolioReturn;
using schemas::TradeSummary;

inline constexpr double kDefaultStartingValue = 0.0;
inline constexpr double kDefaultRiskPct = 0.5;
inline constexpr double kDefaultMaxRiskPct = 1.0;
inline constexpr double kDefaultMaxTotalOpenRiskPct = 4.0;

// ---- pure computations ----

// The realized P/L events of one trade: each reducing assignment with a realized P/L counts on
// the date of its fill; amounts of fills without a date, or a trade without any exit entry but
// with a realized P/L, count on the trade's close date (else its open date, else no date).
std::vector<DatedAmount> realized_events(const TradeSummary& trade);

// The inputs of an account's returns. With a starting date the starting value is a flow on that
// date and the base is 0; without one the base is the starting value.
struct ReturnInputs {
  double base = 0;
  std::vector<DatedAmount> flows;
  std::vector<DatedAmount> events;
};

// REQUIRES: `adjustments` holds only those dated on or after the starting date when it is set.
// Realized events dated before the starting date (or undated) are left out when it is set.
ReturnInputs return_inputs(double starting_value, const std::optional<std::string>& starting_date,
                           const std::vector<AccountValueAdjustment>& adjustments,
                           std::span<const TradeSummary* const> trades);

// The time-weighted return as a fraction, chained over the sub-periods that the flow dates open,
// up to `end_date` (inclusive); events dated on a flow's date belong to the sub-period that flow
// opens. A sub-period that starts at a value of 0 or below adds no factor. Null when no
// sub-period started above 0. Entries with an empty date are ignored.
std::optional<double> time_weighted_return(double base, const std::vector<DatedAmount>& flows,
                                           const std::vector<DatedAmount>& events, std::string_view end_date);

// One account's risk summary row from its settings, all its adjustments, its trade summaries and
// its risk rules; returns and limit periods run to `today` (ISO date).
AccountRiskSummary build_account_risk_summary(const AccountEquitySettings& settings,
                                              const std::vector<AccountValueAdjustment>& adjustments,
                                              std::span<const TradeSummary* const> trades,
                                              const std::vector<AccountRiskLimit>& limits, const std::string& today);

// What an account's figures take from its trades, added up one trade at a time in the order given:
// the realized events, the open trades' count, unrealized P/L and open risk, and the new initial
// risk of today's periods. Holds the events (one or two per exit) and a few sums, never the trades.
struct AccountTradeTotals {
  explicit AccountTradeTotals(const std::string& today);
  void add(const TradeSummary& trade);

  std::vector<DatedAmount> events;
  int64_t open_trade_count = 0;
  double open_unrealized_pl = 0;
  double current_open_risk_dollars = 0;
  risk_limits::NewRiskTally new_risk;
};

// The account's risk summary row from its totals, as build_account_risk_summary makes it from
// the trades the totals were fed.
AccountRiskSummary account_risk_summary_of(const AccountEquitySettings& settings,
                                           const std::vector<AccountValueAdjustment>& adjustments,
                                           const AccountTradeTotals& totals,
                                           const std::vector<AccountRiskLimit>& limits, const std::string& today);

// The combined return of the accounts of `summaries`, from the given adjustments and trade
// summaries (of any accounts: each is matched to its summary by account id).
PortfolioReturn combine_portfolio_return(const std::vector<AccountRiskSummary>& summaries,
                                         const std::vector<AccountValueAdjustment>& adjustments,
                                         const std::vector<TradeSummary>& trades, const std::string& today);

// ---- settings and adjustments ----

// The account's settings, or the defaults when it has none. Throws RequestError "Account not found".
AccountEquitySettings account_equity_settings(const db::Database& db, int64_t account_id);
AccountEquitySettings account_equity_settings(db::Connection& conn, int64_t account_id);

// Writes the whole equity settings set (the style and throttle fields are kept) and answers the
// stored settings. Throws RequestError, in this order: "Sizing equity mode must be realized or
// mark_to_market.", "Rounding mode is invalid.", "Account not found".
AccountEquitySettings upsert_account_equity_settings(const db::Database& db, int64_t account_id,
                                                     const EquitySettingsIn& payload);

// Every adjustment (or one account's), newest first: by date, then id, descending.
std::vector<AccountValueAdjustment> list_account_value_adjustments(const db::Database& db,
                                                                   std::optional<int64_t> account_id = std::nullopt);

// Throws RequestError "Adjustment amount is required." or "Account not found".
AccountValueAdjustment create_account_value_adjustment(const db::Database& db, const NewAdjustment& payload);

// Deletes the adjustment if it exists; the answer is the same either way.
AdjustmentDeleteResult delete_account_value_adjustment(const db::Database& db, int64_t adjustment_id);

// ---- summaries and returns ----

// One row per active account (or the one account asked for, when active), ordered by display
// name, then name. The first form reads the trade summaries for the same filter; the second uses
// the ones given (trades of other accounts are ignored).
std::vector<AccountRiskSummary> account_risk_summary(const db::Database& db,
                                                     std::optional<int64_t> account_id = std::nullopt);
std::vector<AccountRiskSummary> account_risk_summary(const db::Database& db, std::optional<int64_t> account_id,
                                                     const std::vector<TradeSummary>& trades);
// The same on the caller's connection, inside its read transaction.
std::vector<AccountRiskSummary> account_risk_summary(db::Connection& conn, std::optional<int64_t> account_id,
                                                     const std::vector<TradeSummary>& trades);

// The risk rows and the portfolio return of the active accounts (or the one asked for), fed the
// trade summaries one at a time while they stream: the accounts, their adjustments and rules are
// read on construction (on the caller's connection, inside its read transaction), then each
// account keeps only its AccountTradeTotals. Fed the summaries in listing order, it answers
// exactly what account_risk_summary and portfolio_return answer over the same list.
class AccountRiskTally {
 public:
  AccountRiskTally(db::Connection& conn, std::optional<int64_t> account_id);
  void add(const TradeSummary& trade);  // trades of other accounts are ignored
  std::vector<AccountRiskSummary> summaries() const;
  PortfolioReturn portfolio_return(const std::vector<AccountRiskSummary>& summaries) const;

 private:
  std::string m_today;
  std::vector<AccountEquitySettings> m_accounts;
  std::vector<AccountValueAdjustment> m_adjustments;
  std::vector<AccountRiskLimit> m_limits;
  std::vector<AccountTradeTotals> m_totals;  // one per account, in m_accounts order
  std::vector<std::pair<int64_t, size_t>> m_index;  // account id -> position, by id
};

// The portfolio return of the active accounts (or the one asked for). The forms read, in turn,
// the trade summaries and the risk summaries they are not given.
PortfolioReturn portfolio_return(const db::Database& db, std::optional<int64_t> account_id = std::nullopt);
PortfolioReturn portfolio_return(const db::Database& db, std::optional<int64_t> account_id,
                                 const std::vector<TradeSummary>& trades);
PortfolioReturn portfolio_return(const db::Database& db, std::optional<int64_t> account_id,
                                 const std::vector<TradeSummary>& trades,
                                 const std::vector<AccountRiskSummary>& summaries);
PortfolioReturn portfolio_return(db::Connection& conn, std::optional<int64_t> account_id,
                                 const std::vector<TradeSummary>& trades,
                                 const std::vector<AccountRiskSummary>& summaries);

}  // namespace lw::account_values
