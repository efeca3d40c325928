// The market-data benchmark. A candle cache of a year of 2-minute bars for 20 symbols (every
// trading day of 2024, 04:00 to 16:28: 1,890,000 bars) and one closed trade, then:
//   - the chart context of that trade (its candles, markers, cache summary and indicator lines)
//     beside the bare SQLite work of the same reads: the display range, the indicator range and
//     the cache-summary aggregate, each a prepared range query stepped through every column;
//   - an upsert of 170,000 new bars (8,500 per symbol, into January 2025) through the batched
//     write, committed, beside the same rows inserted with one prepared statement in one
//     transaction; each on its own copy of the cache.
// Goals: each within 2 times its bare work, and the chart context under 50 ms.
//
// Usage: market_bench [--repeat R] [--context-repeat C] [--work DIR]
//   Each figure is the fastest of R runs (default 3; C for the chart context, default 20).
//   With --work the cache is built in DIR and kept there, and reused by the next run; without
//   it everything lives in a temporary folder removed at the end.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/services/bar_fetch.hpp"
#include "app/services/chart_bars.hpp"
#include "app/services/indicators.hpp"
#include "app/services/market_calendar.hpp"
#include "app/services/matching.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lw::market_calendar::Date;
using lw::market_calendar::DateTime;

constexpr int kSymbols = 20;
// The last slot is 374, so a day ends 748 minutes after 04:00, at 16:28. With 252 trading days and
// 20 symbols this gives 252 * 375 * 20 = 1,890,000 bars.
constexpr int kBarsPerDay = 375;  // 04:00 to 16:28, every 2 minutes
// At 375 bars a day this is 22 full trading days and 250 bars of a 23rd.
constexpr int kUpsertBarsPerSymbol = 8500;
constexpr double kGoalRatio = 2.0;
constexpr double kGoalContextMs = 50.0;
// Must be one of the names symbol() makes for an index below kSymbols, or the chart has no
// candles; SYMJ is index 9.
constexpr const char* kChartTicker = "SYMJ";
// Must be a trading day of the cached year, so that the two executions fall among stored bars.
constexpr const char* kTradeDay = "2024-06-12";

// The placeholder numbers are the bind positions used in insert_bare, so the column order and the
// binds must change together. There is no conflict clause: a row that breaks a constraint fails
// its step.
constexpr const char* kInsertBar =
    "INSERT INTO intraday_bars (ticker, interval, bar_datetime, open, high, low, close, volume, source, import_hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// The steady clock keeps a change of the system time out of the figure. An exception from the work
// passes straight through, so a failed run yields no time.
double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Call it straight after the SQLite call it judges, because sqlite3_errmsg describes the most
// recent call on the connection. A finished step answers SQLITE_DONE rather than SQLITE_OK, hence
// the expected code.
void check(sqlite3* db, int rc, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

std::string symbol(int i) { return std::string("SYM") + static_cast<char>('A' + i); }

// A deterministic stream of numbers (splitmix64).
struct Mix {
  // The seed is the whole state, so equal seeds give equal bars, provided the draws are made in
  // the same order.
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and always below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Four draws of 16 hex digits make 64 characters. Each snprintf also writes a terminating zero,
// which the next one overwrites; the last lands in out[64], which is why the buffer has 65 bytes.
std::string hash_text(Mix& mix) {
  char out[65];
  for (int i = 0; i < 4; ++i) std::snprintf(out + 16 * i, 17, "%016llx", static_cast<unsigned long long>(mix.next()));
  return std::string(out, 64);
}

std::string day_text(Date d) {
  char out[11];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return out;
}

// `count` bars of one symbol on the trading days from `first_day` on, a random walk from `price`.
std::vector<lw::chart_bars::BarRecord> bars_of(int symbol_index, Date first_day, int count, Mix& mix, double& price) {
  std::vector<lw::chart_bars::BarRecord> out;
  out.reserve(static_cast<size_t>(count));
  Date day = first_day;
  while (!lw::market_calendar::is_trading_day(day)) day = std::chrono::sys_days(day) + std::chrono::days(1);
  int slot = 0;
  char time[20];
  while (static_cast<int>(out.size()) < count) {
    // The day rolls over only when another bar is still wanted, and skips weekends and holidays by
    // asking the calendar again for each next day.
    if (slot == kBarsPerDay) {
      slot = 0;
      do {
        day = std::chrono::sys_days(day) + std::chrono::days(1);
      } while (!lw::market_calendar::is_trading_day(day));
    }
    // Minutes since midnight: slot 0 gives 240, or 04:00, and slot 374 gives 240 + 748 = 988, or
    // 16:28.
    const int minutes = 4 * 60 + 2 * slot++;
    // The text is 19 characters, such as 2024-01-02T04:00:00, and fills the 20-byte buffer with
    // its terminator. The fixed width makes text order equal time order, which the range queries
    // rely on.
    std::snprintf(time, sizeof time, "%sT%02d:%02d:00", day_text(day).c_str(), minutes / 60, minutes % 60);
    lw::chart_bars::BarRecord bar;
    bar.ticker = symbol(symbol_index);
    bar.interval = "2m";
    bar.bar_datetime = time;
    bar.open = price;
    // Each step moves the price by at most 0.2 percent either way, and the floor of 1 keeps a long
    // fall from reaching zero.
    price = std::max(1.0, price * (1 + (mix.unit() - 0.5) * 0.004));
    bar.close = price;
    // High and low are widened outwards from the open and close, so low <= open, close <= high
    // holds for every bar.
    bar.high = std::max(bar.open, bar.close) * (1 + mix.unit() * 0.001);
    bar.low = std::min(bar.open, bar.close) * (1 - mix.unit() * 0.001);
    // Ranges from 100 to 50,099, so it is never zero and each bar counts in the summary's volume
    // column.
    bar.volume = static_cast<double>(100 + mix.next() % 50000);
    bar.source = "yfinance";
    bar.import_hash = hash_text(mix);
    out.push_back(std::move(bar));
  }
  return out;
}

// The bare insert: one prepared statement, every row bound and stepped, in one transaction.
void insert_bare(sqlite3* db, const std::vector<lw::chart_bars::BarRecord>& bars) {
  // Takes the write lock at the start, and the single transaction means one commit for all the
  // rows instead of one per row.
  check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  sqlite3_stmt* st = nullptr;
  check(db, sqlite3_prepare_v2(db, kInsertBar, -1, &st, nullptr));
  // SQLITE_STATIC makes SQLite read the caller's bytes without copying them, so the strings must
  // stay unchanged until the row is stepped. They belong to the bars vector, which outlives the
  // loop.
  auto text = [&](int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  for (const auto& b : bars) {
    text(1, b.ticker);
    text(2, b.interval);
    text(3, b.bar_datetime);
    sqlite3_bind_double(st, 4, b.open);
    sqlite3_bind_double(st, 5, b.high);
    sqlite3_bind_double(st, 6, b.low);
    sqlite3_bind_double(st, 7, b.close);
    // Volume and source are dereferenced unchecked: the caller must pass bars that have both, as
    // those of bars_of do.
    sqlite3_bind_double(st, 8, *b.volume);
    text(9, *b.source);
    text(10, b.import_hash);
    check(db, sqlite3_step(st), SQLITE_DONE);
    // A reset makes the statement ready to run again but keeps its bindings, so all ten are bound
    // anew for each row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
}

// The cache and one closed trade of 100 shares on kChartTicker; returns the trade id.
int64_t build_cache(const lw::db::Database& db) {
  lw::db::init_db(db);
  auto conn = db.connect();
  // A negative size is in KiB, so this is 256 MiB of page cache for the bulk load. It applies to
  // this connection only and is lowered to 2,000 KiB after the bars are in.
  conn.exec("PRAGMA cache_size = -262144");
  Mix mix{20240101};
  for (int s = 0; s < kSymbols; ++s) {
    double price = 20 + 10 * s;
    // 94,500 bars, held in memory for one symbol at a time and committed per symbol. The one mix
    // runs on through the symbols, so their walks differ.
    const auto bars = bars_of(s, Date{std::chrono::year{2024} / 1 / 2}, 252 * kBarsPerDay, mix, price);
    insert_bare(conn.handle(), bars);
  }
  conn.exec("PRAGMA cache_size = -2000");
  conn.execute("INSERT INTO accounts (name) VALUES ('Bench')");
  const int64_t account = conn.last_insert_rowid();
  const std::string day = kTradeDay;
  int n = 0;
  // Equal quantities of 100 shares bought and then sold leave no open position, which is what
  // makes the trade a closed one.
  for (const auto& [time, side, price] : {std::tuple{"T10:02:00", "Buy", 100.0}, {"T11:40:00", "Sell", 104.0}}) {
    conn.execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, 100, ?, 1, 'TOS', ?)",
        account, kChartTicker, day + time, day, side, price, "bench-fill-" + std::to_string(++n));
  }
  lw::matching::rebuild_assignments_for_account_tickers(db, account, {kChartTicker});
  // Moves the write-ahead log into the main file and empties it. The upsert runs copy cache.db
  // alone, so rows still in the log would be absent from their copies.
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return conn.query_int("SELECT trade_id FROM trades WHERE ticker = ?", kChartTicker).value();
}

// The bare reads of the chart context: its two bar ranges and the cache summary, every column.
double bare_context_reads(sqlite3* db, const lw::schemas::ChartContext& ctx) {
  double sum = 0;
  auto range = [&](const char* sql, const std::string& from, const std::string& to) {
    sqlite3_stmt* st = nullptr;
    check(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
    sqlite3_bind_text(st, 1, ctx.ticker.data(), static_cast<int>(ctx.ticker.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, ctx.interval.data(), static_cast<int>(ctx.interval.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 4, to.data(), static_cast<int>(to.size()), SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // Text adds its byte length, because asking for it as a double would add the cost of a
        // conversion. A NULL adds 0.
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          sum += sqlite3_column_bytes(st, c);
        } else {
          sum += sqlite3_column_double(st, c);
        }
      }
    }
    sqlite3_finalize(st);
  };
  const char* bars =
      "SELECT ticker, interval, bar_datetime, open, high, low, close, volume, source FROM intraday_bars "
      "WHERE ticker = ?1 AND interval = ?2 AND bar_datetime >= ?3 AND bar_datetime <= ?4 ORDER BY bar_datetime";
  range(bars, ctx.chart_data_from, ctx.chart_data_to);
  range(bars, ctx.batch_window.fetch_start, ctx.chart_data_to);
  // An aggregate gives one row even over an empty range: a count of 0 and four NULLs, which add
  // nothing to the sum.
  range("SELECT COUNT(*), SUM(CASE WHEN volume IS NOT NULL AND volume > 0 THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN source = 'sample' THEN 1 ELSE 0 END), MIN(bar_datetime), MAX(bar_datetime) "
        "FROM intraday_bars WHERE ticker = ?1 AND interval = ?2 AND bar_datetime >= ?3 AND bar_datetime <= ?4",
        ctx.batch_window.fetch_start, ctx.batch_window.fetch_end);
  return sum;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

// Returns 2 for bad arguments and 1 for a failure. A missed goal is only printed and still returns
// 0.
int main(int argc, char** argv) {
  int repeat = 3;
  int context_repeat = 20;
  std::string work_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, and max raises that to one run, so the best times
      // are always measured. A flag without a value falls through to the usage message.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--context-repeat" && i + 1 < argc) {
      context_repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--work" && i + 1 < argc) {
      work_arg = argv[++i];
    } else {
      std::cerr << "usage: market_bench [--repeat R] [--context-repeat C] [--work DIR]\n";
      return 2;
    }
  }
  fs::path work;
  if (work_arg.empty()) {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "lw-market-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    work = pattern;
  } else {
    work = work_arg;
    fs::create_directories(work);
  }
  const fs::path cache = work / "cache.db";
  int status = 0;
  try {
    int64_t trade_id = 0;
    {
      const lw::db::Database db(cache.string());
      // An absent or empty file has no trades table to query, so it goes straight to the build.
      if (fs::exists(cache) && fs::file_size(cache) > 0) {
        auto conn = db.connect();
        trade_id = conn.query_int("SELECT trade_id FROM trades WHERE ticker = ?", kChartTicker).value_or(0);
      }
      if (trade_id == 0) {
        const double built = seconds_of([&] { trade_id = build_cache(db); });
        std::printf("cache built in %.1f s\n", built);
      }
      auto conn = db.connect();
      const int64_t bars = conn.query_int("SELECT COUNT(*) FROM intraday_bars").value_or(0);
      std::printf("market-data run: %lld bars of %d symbols (2m, %s), %.0f MB; chart of trade %lld on %s %s\n",
                  static_cast<long long>(bars), kSymbols, "2024", static_cast<double>(fs::file_size(cache)) / 1e6,
                  static_cast<long long>(trade_id), kChartTicker, kTradeDay);
    }

    // ---- the chart context ----
    const lw::db::Database db(cache.string());
    // A fixed clock after the cached year keeps the chart request the same whatever day the
    // benchmark runs.
    const DateTime now = std::chrono::local_days{std::chrono::year{2025} / 1 / 15} + std::chrono::hours(12);
    const lw::bar_fetch::ChartClock clock{now, now};
    lw::schemas::ChartContext ctx;
    double context_best = 1e300, bare_best = 1e300;
    double checksum = 0;
    for (int r = 0; r < context_repeat; ++r) {
      // Must come before the bare reads of the same round, which take their ranges from ctx.
      // Keeping the minimum drops slow rounds, such as a first one with cold caches.
      context_best = std::min(context_best, seconds_of([&] {
        ctx = lw::indicators::trade_chart_context(db, "America/New_York", trade_id, "2m", 60, clock);
      }));
      auto conn = db.connect();
      bare_best = std::min(bare_best, seconds_of([&] { checksum += bare_context_reads(conn.handle(), ctx); }));
    }
    size_t points = 0;
    for (const auto& line : ctx.overlay_lines) points += line.points.size();
    std::printf("\nchart context (2m, %lld bars shown, %zu indicator lines of %zu points, bars read from %s):\n",
                static_cast<long long>(ctx.bar_count), ctx.overlay_lines.size(), points,
                ctx.batch_window.fetch_start.c_str());
    // The two goals are judged apart: 60 ms against 40 ms is 1.5 times and meets the ratio, yet
    // misses the 50 ms limit.
    const double context_ratio = context_best / bare_best;
    std::printf("  ours %.2f ms, bare reads %.2f ms: %.2f times (goal <= %.0f: %s); under %.0f ms: %s\n",
                context_best * 1e3, bare_best * 1e3, context_ratio, kGoalRatio, verdict(context_ratio <= kGoalRatio),
                kGoalContextMs, verdict(context_best * 1e3 < kGoalContextMs));
    if (checksum == 0) std::printf("  (the bare reads read nothing)\n");

    // ---- the upsert ----
    Mix mix{20250101};
    std::vector<lw::chart_bars::BarRecord> batch;
    for (int s = 0; s < kSymbols; ++s) {
      double price = 30 + 10 * s;
      // Starts after the last cached day, so no bar shares its ticker and time with a stored one
      // and the upsert has only new rows to add.
      auto bars = bars_of(s, Date{std::chrono::year{2025} / 1 / 2}, kUpsertBarsPerSymbol, mix, price);
      std::move(bars.begin(), bars.end(), std::back_inserter(batch));
    }
    double ours_best = 1e300, insert_best = 1e300;
    lw::chart_bars::UpsertCounts counts;
    for (int r = 0; r < repeat; ++r) {
      // Both ways run in every round, so a slow spell of the machine is likely to touch both.
      for (const bool bare : {false, true}) {
        const fs::path copy = work / (bare ? "bare.db" : "upsert.db");
        // A fresh copy each time, since the rows of an earlier run would otherwise already be
        // there.
        fs::copy_file(cache, copy, fs::copy_options::overwrite_existing);
        {
          const lw::db::Database target(copy.string());
          auto conn = target.connect();
          if (bare) {
            insert_best = std::min(insert_best, seconds_of([&] { insert_bare(conn.handle(), batch); }));
          } else {
            ours_best = std::min(ours_best, seconds_of([&] {
              // The commit is inside the timed work, as it is in insert_bare, so both figures
              // include writing the transaction out.
              lw::db::Transaction tx(conn);
              counts = lw::chart_bars::upsert_bars(conn, batch);
              tx.commit();
            }));
          }
        }
        fs::remove(copy);
        // Removing a file that does not exist returns false without throwing, so it does not
        // matter whether closing the database already deleted its log files.
        fs::remove(copy.string() + "-wal");
        fs::remove(copy.string() + "-shm");
      }
    }
    const double upsert_ratio = ours_best / insert_best;
    std::printf("\nupsert of %zu bars (%lld new) into the cache:\n", batch.size(),
                static_cast<long long>(counts.inserted));
    std::printf("  ours %.3f s, bare insert %.3f s: %.2f times (goal <= %.0f: %s)\n", ours_best, insert_best,
                upsert_ratio, kGoalRatio, verdict(upsert_ratio <= kGoalRatio));
  } catch (const std::exception& e) {
    std::cerr << "market_bench: " << e.what() << "\n";
    status = 1;
  }
  if (work_arg.empty()) {
    // With an error code the removal cannot throw, so a failed cleanup leaves the exit status as
    // it was.
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return status;
}
