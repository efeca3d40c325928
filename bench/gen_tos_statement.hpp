#pragma once
// A deterministic generator of large thinkorswim account statements for the import benchmark.
//
// The statement has the current layout (account line, "Cash Balance" section with the header
// DATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE, then the next
// section's title) and holds exactly `fills` stock fills over `tickers` symbols on consecutive
// weekdays, in statement order, with the day's opening balance rows and a few option and dividend
// rows that the import skips. The fills mix same-day scale-ins, partial and full exits, positions
// held overnight, short sales (SOLD with no long position, then BOT), sells larger than the
// position and sells of positions opened before the statement.
//
// All arithmetic is on integers with an own PRNG (splitmix64), so the same options give the same
// bytes on every platform and standard library.

#include <cstdint>
#include <string>

namespace lw::bench {

struct TosStatementOptions {
  int64_t fills = 100'000;
  int64_t tickers = 300;
  uint64_t seed = 0x1ed9e7c4a3b5f001;
};

// What the statement holds; counts are of stock fills unless named otherwise.
struct TosStatementStats {
  int64_t fills = 0;
  int64_t buys = 0;
  int64_t sells = 0;
  int64_t scale_ins = 0;          // buys that add to a position opened earlier the same day
  int64_t partial_exits = 0;      // sells that leave part of the position
  int64_t full_exits = 0;         // sells that leave the position flat
  int64_t oversells = 0;          // sells larger than the long position
  int64_t sells_without_long = 0; // sells with no long position (short sales, earlier positions)
  int64_t other_rows = 0;         // balance, option and dividend rows
  int64_t days = 0;
  int64_t tickers_traded = 0;
};

struct GeneratedTosStatement {
  std::string text;
  TosStatementStats stats;
};

// REQUIRES: fills >= 0 and 1 <= tickers <= 475254 (up to four-letter symbols).
GeneratedTosStatement generate_tos_statement(const TosStatementOptions& options);

}  // namespace lw::bench
