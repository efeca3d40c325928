#pragma once
// Deterministic generators of Fidelity files for the Fidelity import benchmark.
//
// An account history in the download's layout (a "Brokerage" title, the header
// Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),
// Fees ($),Accrued Interest ($),Amount ($),Settlement Date, the records newest day first, then the
// closing notes), and the Active Trader Pro orders file of the same trading (header
// Symbol,Account,Status,Action,Order Time,Filled,Amount,Order Number,CUSIP,Security Description,
// one record per order, then the disclosure). Each order is booked in the history as one row, or
// as two rows that add up to it (a sale of 45 booked as 24 and 21); a few records of each file
// are no fills (dividends and transfers in the history, cancelled orders in the orders file).
//
// Integers and an own PRNG throughout, so the same options give the same bytes everywhere.

#include <cstdint>
#include <string>

namespace lw::bench {

// The account both files name: the history's file name and the orders' "Account" cell.
inline constexpr const char* kFidelityHistoryFileName = "History_for_Account_X61231234.csv";
inline constexpr const char* kFidelityOrdersFileName = "ATP_orders_X61231234.csv";

struct FidelityOptions {
  int64_t history_rows = 50'000;  // bought and sold rows of the history
  int64_t orders = 20'000;        // filled orders in the orders file: the latest ones
  int64_t tickers = 300;
  uint64_t seed = 0x5eedf1de11700001;
};

struct FidelityStats {
  int64_t history_rows = 0;  // bought and sold rows
  int64_t split_orders = 0;  // orders booked as two rows
  int64_t other_rows = 0;    // history records that are no fill
  int64_t orders = 0;        // filled orders in the orders file
  int64_t cancelled = 0;     // orders file records that are not filled
  int64_t days = 0;
};

struct GeneratedFidelity {
  std::string history;
  std::string orders;
  FidelityStats stats;
};

// REQUIRES: history_rows >= 0, orders >= 0, 1 <= tickers <= 17576.
GeneratedFidelity generate_fidelity(const FidelityOptions& options);

// One day of `fills` orders of a single ticker, alternately a buy and a sale of 100 shares at
// prices a cent or two apart, each booked as one history row, and the orders file of that day:
// every order has candidates among half the day's rows, all of the same size.
GeneratedFidelity generate_fidelity_busy_day(int64_t fills);

}  // namespace lw::bench
