// The engine benchmark: importing a large thinkorswim statement into an empty database, phase by
// phase and as one import_tos_file call, a full rebuild of the imported account, and for
// comparison the bare SQLite work of the same size (the import's raw_executions rows and its
// execution_assignments rows, each table with one prepared statement in one transaction).
// Then the daily case on that large journal: a one-day statement (20 fills over 10 of the
// journal's busiest tickers, the day after its last one) imported into a copy of it, the same
// file again (all duplicates), and beside them the bare insert of the same 20 rows into another
// copy.
//
// Each scenario runs in a process of its own, so that its peak memory is its own; `all` runs
// them one after another as child processes of this program and prints one table. Within a
// process the peak of each phase is the resident high-water mark (VmHWM), reset before the
// phase through /proc/self/clear_refs.
//
// Usage:
//   import_bench all [--fills N] [--tickers T] [--repeat R] [--work DIR]
//   import_bench generate --out FILE [--fills N] [--tickers T]
//   import_bench phases   --statement FILE --db FILE --results FILE
//   import_bench import   --statement FILE --db FILE --results FILE --save-dir DIR
//   import_bench rebuild  --db FILE --results FILE
//   import_bench baseline --from-db FILE --db FILE --results FILE
//   import_bench day      --db FILE --results FILE --save-dir DIR   (FILE: a copy of the journal)
//   import_bench day-baseline --db FILE --results FILE             (FILE: another copy)
// `all` keeps nothing unless --work is given. Defaults: 100,000 fills, 300 tickers, best of 3.

#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/services/import_tos.hpp"
#include "app/services/matching.hpp"
#include "app/services/reconcile.hpp"
#include "app/services/timezones.hpp"
#include "bench_support.hpp"
#include "gen_tos_statement.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kZone = "America/Denver";
constexpr std::string_view kStatementName = "bench-statement.csv";
constexpr double kGoalRatio = 1.3;
// A one-day statement into the large journal: its cost follows the new fills, not the journal.
constexpr double kDayGoalMs = 30.0;

using namespace lw::bench;

// ---------------------------------------------------------------------------------------------
// Scenarios, each run in its own process

int run_generate(const Options& o) {
  lw::bench::TosStatementOptions spec;
  spec.fills = o.number("fills", spec.fills);
  spec.tickers = o.number("tickers", spec.tickers);
  const auto generated = lw::bench::generate_tos_statement(spec);
  const std::string out = o.get("out");
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(generated.text.data(), static_cast<std::streamsize>(generated.text.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + out);
  const auto& s = generated.stats;
  std::cout << "statement: " << s.fills << " fills (" << s.buys << " buys, " << s.sells << " sells; " << s.scale_ins
            << " same-day scale-ins, " << s.partial_exits << " partial exits, " << s.full_exits << " full exits, "
            << s.oversells << " sells larger than the position, " << s.sells_without_long
            << " sells without a long position) over " << s.tickers_traded << " tickers and " << s.days
            << " days, " << s.other_rows << " other rows, " << generated.text.size() << " bytes" << std::endl;
  return 0;
}

// parse, insert, reconcile and rebuild one after another on an empty database, as
// import_tos_file runs them.
int run_phases(const Options& o) {
  const std::string bytes = read_file(o.get("statement"));
  lw::db::Database db = empty_database(o.get("db"));
  Results results(o.get("results"));
  const std::string scenario = "import";

  lw::import_tos::ParsedStatement parsed;
  Measure m = timed(scenario, "parse", [&] { parsed = lw::import_tos::parse_tos_account_statement(bytes, kStatementName); });
  m.rows = static_cast<int64_t>(parsed.executions.size());
  m.note = std::to_string(parsed.warnings.size()) + " warnings";
  results.add(m);

  const int64_t account_id = lw::import_tos::upsert_account(db, parsed.account_name);
  lw::import_tos::InsertedExecutions stored;
  m = timed(scenario, "insert", [&] {
    stored = lw::import_tos::insert_tos_executions(db, account_id, parsed.executions, kZone);
  });
  m.rows = stored.inserted;
  m.note = std::to_string(stored.duplicates) + " duplicates, " + std::to_string(stored.warnings.size()) + " warnings";
  results.add(m);
  if (stored.inserted != static_cast<int64_t>(parsed.executions.size())) {
    throw std::runtime_error("the insert stored " + std::to_string(stored.inserted) + " of " +
                             std::to_string(parsed.executions.size()) + " fills");
  }

  lw::reconcile::ReconcileResult reconciled;
  m = timed(scenario, "reconcile", [&] {
    reconciled = lw::reconcile::reconcile_manual_with_broker(db, account_id, stored.affected_tickers);
  });
  m.rows = static_cast<int64_t>(stored.affected_tickers.size());
  m.note = "tickers; " + std::to_string(reconciled.superseded) + " superseded";
  results.add(m);

  lw::matching::RebuildResult rebuilt;
  m = timed(scenario, "rebuild", [&] {
    rebuilt = lw::matching::rebuild_assignments_for_account_tickers(db, account_id, stored.affected_tickers,
                                                                    /*preserve_closed=*/true);
  });
  m.rows = rebuilt.assignments;
  m.note = "assignments; " + std::to_string(rebuilt.trades) + " trades";
  results.add(m);
  return 0;
}

// The whole import_tos_file on an empty database.
int run_import(const Options& o) {
  const std::string bytes = read_file(o.get("statement"));
  lw::db::Database db = empty_database(o.get("db"));
  Results results(o.get("results"));
  const fs::path save_dir = o.get("save-dir");

  lw::schemas::ImportResult imported;
  Measure m = timed("import", "whole import_tos_file", [&] {
    imported = lw::import_tos::import_tos_file(db, bytes, kStatementName, save_dir, kZone);
  });
  m.rows = imported.inserted_raw_executions;
  m.note = std::to_string(imported.rebuilt_trades) + " trades, " + std::to_string(imported.rebuilt_assignments) +
           " assignments";
  results.add(m);
  return 0;
}

// A full rebuild (closed trades too) of every ticker of the imported account.
int run_rebuild(const Options& o) {
  lw::db::Database db(o.get("db"));
  Results results(o.get("results"));
  int64_t account_id = 0;
  std::vector<std::string> tickers;
  {
    lw::db::Connection conn = db.connect();
    account_id = conn.query_int("SELECT MIN(account_id) FROM raw_executions").value_or(0);
    lw::db::Statement st =
        conn.prepare("SELECT DISTINCT ticker FROM raw_executions WHERE account_id = ? ORDER BY ticker");
    st.bind_all(account_id);
    while (st.step()) tickers.push_back(st.get_text(0));
  }

  lw::matching::RebuildResult rebuilt;
  Measure m = timed("rebuild", "full rebuild", [&] {
    rebuilt = lw::matching::rebuild_assignments_for_account_tickers(db, account_id, tickers, /*preserve_closed=*/false);
  });
  m.rows = rebuilt.assignments;
  m.note = "assignments; " + std::to_string(rebuilt.trades) + " trades, " + std::to_string(tickers.size()) +
           " tickers, " + std::to_string(rebuilt.preserved_trades) + " carried";
  results.add(m);
  return 0;
}

// The same columns as the import's insert.
constexpr std::string_view kRawColumns =
    "account_id, ticker, execution_datetime, execution_datetime_et, trade_day, execution_datetime_utc, "
    "source_execution_datetime, execution_timezone, side, shares, price, fees, source, source_file, import_hash, "
    "broker_order_id, ref_number, notes, source_row_number, execution_signature, occurrence_index";
constexpr std::string_view kAssignmentColumns =
    "raw_execution_id, trade_id, assigned_shares, side, price, realized_pl, position_after_assignment, "
    "assignment_order, assignment_note";


// Writes the rows the import wrote (same values, same order, so the same ids) into an empty
// database with the same schema: the accounts and trades beforehand, untimed, so that the
// foreign keys hold; then, timed, the raw_executions rows and the execution_assignments rows.
int run_baseline(const Options& o) {
  const std::string source = o.get("from-db");
  lw::db::Database db = empty_database(o.get("db"));
  Results results(o.get("results"));
  lw::db::Connection conn = db.connect();
  sqlite3* h = conn.handle();

  Table raw;
  Table assignments;
  {
    sqlite3_stmt* attach = nullptr;
    check(h, sqlite3_prepare_v2(h, "ATTACH DATABASE ? AS src", -1, &attach, nullptr));
    sqlite3_bind_text(attach, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    check(h, sqlite3_step(attach), SQLITE_DONE);
    sqlite3_finalize(attach);
    check(h, sqlite3_exec(h,
                          "BEGIN; DELETE FROM main.accounts; INSERT INTO main.accounts SELECT * FROM src.accounts; "
                          "INSERT INTO main.trades SELECT * FROM src.trades; COMMIT",
                          nullptr, nullptr, nullptr));
    raw = read_table(h, "SELECT " + std::string(kRawColumns) + " FROM src.raw_executions ORDER BY raw_execution_id",
                     21);
    assignments = read_table(
        h, "SELECT " + std::string(kAssignmentColumns) + " FROM src.execution_assignments ORDER BY assignment_id", 9);
    check(h, sqlite3_exec(h, "DETACH DATABASE src", nullptr, nullptr, nullptr));
  }

  const std::string insert_raw = "INSERT INTO raw_executions (" + std::string(kRawColumns) +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const std::string insert_assignment =
      "INSERT INTO execution_assignments (" + std::string(kAssignmentColumns) + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

  // The rows to write are held in memory beforehand, so this process's peak says little.
  Measure m = timed("baseline", "raw_executions insert", [&] { insert_all(h, insert_raw, raw); });
  m.rows = static_cast<int64_t>(raw.size());
  m.note = "peak includes the rows held to insert";
  results.add(m);
  m = timed("baseline", "execution_assignments insert", [&] { insert_all(h, insert_assignment, assignments); });
  m.rows = static_cast<int64_t>(assignments.size());
  m.note = "peak includes the rows held to insert";
  results.add(m);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The daily import on a large journal

constexpr int kDayTickers = 10;
constexpr std::string_view kDayStatementName = "bench-day.csv";

// One day's statement for the journal's account: for each of its kDayTickers busiest tickers a
// buy of 100 shares and, later that day, a sale of 100, on the first weekday after the journal's
// last trade day, at about the ticker's last price. Also the account's id.
struct DayStatement {
  int64_t account_id = 0;
  std::string text;
  int64_t fills = 0;
};

DayStatement day_statement(lw::db::Connection& conn) {
  DayStatement out;
  out.account_id = conn.query_int("SELECT MIN(account_id) FROM raw_executions").value_or(0);
  const std::string account = conn.query_text("SELECT name FROM accounts WHERE account_id = ?", out.account_id).value();
  const std::string last = conn.query_text("SELECT MAX(trade_day) FROM raw_executions").value();
  int y = 0, mo = 0, d = 0;
  std::sscanf(last.c_str(), "%d-%d-%d", &y, &mo, &d);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d + 1;
  tm.tm_hour = 12;
  std::mktime(&tm);
  while (tm.tm_wday == 0 || tm.tm_wday == 6) {
    ++tm.tm_mday;
    std::mktime(&tm);
  }
  char date[40];
  std::snprintf(date, sizeof date, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);

  lw::db::Statement busiest = conn.prepare(R"sql(
    SELECT r.ticker, (SELECT price FROM raw_executions p WHERE p.account_id = ?1 AND p.ticker = r.ticker
                      ORDER BY p.execution_datetime DESC, p.raw_execution_id DESC LIMIT 1)
    FROM raw_executions r WHERE r.account_id = ?1
    GROUP BY r.ticker ORDER BY COUNT(*) DESC, r.ticker LIMIT ?2)sql");
  busiest.bind_all(out.account_id, kDayTickers);
  std::string rows;
  int minute = 0;
  int64_t ref = 9'100'000'000;
  while (busiest.step()) {
    const std::string ticker = busiest.get_text(0);
    const double price = busiest.get_double(1);
    for (const bool buy : {true, false}) {
      char row[256];
      const double at = buy ? price : price * 1.01;
      const double amount = (buy ? -100 : 100) * at;
      std::snprintf(row, sizeof row, "%s,%02d:%02d:%02d,TRD,=\"%lld\",%s %s @%.2f,,,%.2f,100000.00\n", date,
                    8 + minute / 60, minute % 60, 7, static_cast<long long>(++ref), buy ? "BOT +100" : "SOLD -100",
                    ticker.c_str(), at, amount);
      rows += row;
      minute += 17;
      ++out.fills;
    }
  }
  out.text = "Account Statement for " + account + " since " + date + " through " + date +
             "\n\nCash Balance\nDATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE\n" +
             rows + "\nFutures Statements\n";
  return out;
}

// The day's statement imported into the journal, then the same file again.
int run_day(const Options& o) {
  lw::db::Database db(o.get("db"));
  lw::db::init_db(db);  // as the server does at start
  lw::load_zone_database();
  Results results(o.get("results"));
  const fs::path save_dir = o.get("save-dir");
  DayStatement day;
  std::string journal;
  {
    lw::db::Connection conn = db.connect();
    day = day_statement(conn);
    journal = std::to_string(conn.query_int("SELECT COUNT(*) FROM raw_executions").value_or(0)) + " fills, " +
              std::to_string(conn.query_int("SELECT COUNT(*) FROM trades").value_or(0)) + " trades, " +
              std::to_string(conn.query_int("SELECT COUNT(*) FROM execution_assignments").value_or(0)) +
              " assignments in the journal";
  }
  for (const bool again : {false, true}) {
    lw::schemas::ImportResult imported;
    Measure m = timed("day", again ? "same day again (duplicates)" : "one-day import", [&] {
      imported = lw::import_tos::import_tos_file(db, day.text, kDayStatementName, save_dir, kZone);
    });
    m.rows = again ? imported.duplicate_raw_executions : imported.inserted_raw_executions;
    m.note = std::to_string(imported.affected_tickers.size()) + " tickers, " +
             std::to_string(imported.rebuilt_trades) + " trades, " + std::to_string(imported.rebuilt_assignments) +
             " assignments rebuilt; " + journal;
    results.add(m);
    if (m.rows != day.fills) throw std::runtime_error("the day's import did not see its " + std::to_string(day.fills) + " fills");
  }
  return 0;
}

// The bare SQLite work of the day: the same rows inserted with one prepared statement in one
// transaction into another copy of the journal.
int run_day_baseline(const Options& o) {
  lw::db::Database db(o.get("db"));
  lw::db::init_db(db);
  Results results(o.get("results"));
  lw::db::Connection conn = db.connect();
  const DayStatement day = day_statement(conn);
  const auto parsed = lw::import_tos::parse_tos_account_statement(day.text, kDayStatementName);
  Table rows;
  for (const auto& e : parsed.executions) {
    auto& row = rows.emplace_back(21);
    auto text = [](std::string v) { Cell c; c.type = SQLITE_TEXT; c.s = std::move(v); return c; };
    auto integer = [](int64_t v) { Cell c; c.type = SQLITE_INTEGER; c.i = v; return c; };
    auto real = [](double v) { Cell c; c.type = SQLITE_FLOAT; c.d = v; return c; };
    row = {integer(day.account_id), text(e.ticker), text(e.execution_datetime), text(e.execution_datetime),
           text(e.trade_day), text(e.execution_datetime + "Z"), text(e.execution_datetime), text(std::string(kZone)),
           text(e.side), real(e.shares), real(e.price), real(e.fees), text("TOS"), text(e.source_file),
           text(e.import_hash), text(e.ref_number.value_or("")), text(e.ref_number.value_or("")), text(e.notes),
           integer(e.source_row_number), text(e.execution_signature), integer(e.occurrence_index)};
  }
  const std::string insert_raw = "INSERT INTO raw_executions (" + std::string(kRawColumns) +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  Measure m = timed("day", "bare insert of the day's rows", [&] { insert_all(conn.handle(), insert_raw, rows); });
  m.rows = static_cast<int64_t>(rows.size());
  m.note = "into a copy of the journal";
  results.add(m);
  return 0;
}


int run_all(const Options& o, const std::string& self) {
  const int64_t fills = o.number("fills", 100'000);
  const int64_t tickers = o.number("tickers", 300);
  const int64_t repeat = std::max<int64_t>(1, o.number("repeat", 3));
  const bool keep = o.values.contains("work");
  fs::path work;
  if (keep) {
    work = o.get("work");
    fs::create_directories(work);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw-import-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    work = pattern;
  }
  const std::string statement = (work / "statement.csv").string();
  const std::string results = (work / "results.tsv").string();
  const std::string phases_db = (work / "phases.db").string();
  fs::remove(results);

  int status = 0;
  try {
    std::cout << "Engine import benchmark: " << fills << " fills over " << tickers << " tickers, best of " << repeat
              << " for the whole import and the baseline; " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, nice "
              << getpriority(PRIO_PROCESS, 0) << ", load average " << load_average()
              << " (other work on the machine skews the figures)" << std::endl;
    run_child({self, "generate", "--out", statement, "--fills", std::to_string(fills), "--tickers",
               std::to_string(tickers)});
    run_child({self, "phases", "--statement", statement, "--db", phases_db, "--results", results});
    // The import and the baseline take turns, so that a change in the machine's load falls on both.
    for (int64_t r = 0; r < repeat; ++r) {
      run_child({self, "import", "--statement", statement, "--db", (work / "import.db").string(), "--results",
                 results, "--save-dir", (work / "imports").string()});
      run_child({self, "baseline", "--from-db", phases_db, "--db", (work / "baseline.db").string(), "--results",
                 results});
    }
    run_child({self, "rebuild", "--db", phases_db, "--results", results});
    // The daily import and its bare insert, each on a fresh copy of the journal.
    const std::string day_db = (work / "day.db").string();
    for (int64_t r = 0; r < repeat; ++r) {
      for (const bool bare : {false, true}) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(day_db + suffix);
        fs::copy_file(phases_db, day_db);
        if (bare) {
          run_child({self, "day-baseline", "--db", day_db, "--results", results});
        } else {
          run_child({self, "day", "--db", day_db, "--results", results, "--save-dir", (work / "imports").string()});
        }
      }
    }

    std::vector<Measure> measures = best_of(read_results(results));
    const auto rank = [](const Measure& m) {
      return m.scenario == "import" ? 0 : m.scenario == "rebuild" ? 1 : m.scenario == "baseline" ? 2 : 3;
    };
    std::stable_sort(measures.begin(), measures.end(),
                     [&](const Measure& a, const Measure& b) { return rank(a) < rank(b); });
    double whole = 0;
    double baseline = 0;
    double day_import = 0;
    double day_again = 0;
    double day_bare = 0;
    double phase_sum = 0;
    std::printf("\n%-9s %-30s %9s %10s %12s  %s\n", "scenario", "phase", "seconds", "rows", "peak RSS MB", "");
    for (const Measure& m : measures) {
      std::printf("%-9s %-30s %9.3f %10lld %12.1f  %s\n", m.scenario.c_str(), m.phase.c_str(), m.seconds,
                  static_cast<long long>(m.rows), static_cast<double>(m.peak_kib) / 1024.0, m.note.c_str());
      if (m.scenario == "import" && m.phase == "whole import_tos_file") whole = m.seconds;
      if (m.scenario == "import" && m.phase != "whole import_tos_file") phase_sum += m.seconds;
      if (m.scenario == "baseline") baseline += m.seconds;
      if (m.scenario == "day" && m.phase == "one-day import") day_import = m.seconds;
      if (m.scenario == "day" && m.phase == "same day again (duplicates)") day_again = m.seconds;
      if (m.scenario == "day" && m.phase == "bare insert of the day's rows") day_bare = m.seconds;
    }
    const double ratio = whole / baseline;
    std::printf("\nphases parse+insert+reconcile+rebuild: %.3f s; whole import: %.3f s; bare SQLite baseline: %.3f s\n",
                phase_sum, whole, baseline);
    std::printf("whole import / baseline: %.2f (goal <= %.1f): %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "goal met" : "goal MISSED");
    std::printf("one-day import: %.1f ms (goal <= %.0f ms: %s), %.1f times its bare insert (%.1f ms); "
                "the same day again: %.1f ms (goal <= %.0f ms: %s)\n",
                day_import * 1e3, kDayGoalMs, day_import * 1e3 <= kDayGoalMs ? "met" : "MISSED", day_import / day_bare,
                day_bare * 1e3, day_again * 1e3, kDayGoalMs, day_again * 1e3 <= kDayGoalMs ? "met" : "MISSED");
  } catch (...) {
    status = 1;
    if (!keep) fs::remove_all(work);
    throw;
  }
  if (!keep) fs::remove_all(work);
  return status;
}

void usage() {
  std::cerr << "usage: import_bench all [--fills N] [--tickers T] [--repeat R] [--work DIR]\n"
               "       import_bench generate --out FILE [--fills N] [--tickers T]\n"
               "       import_bench phases --statement FILE --db FILE --results FILE\n"
               "       import_bench import --statement FILE --db FILE --results FILE --save-dir DIR\n"
               "       import_bench rebuild --db FILE --results FILE\n"
               "       import_bench baseline --from-db FILE --db FILE --results FILE\n"
               "       import_bench day --db FILE --results FILE --save-dir DIR\n"
               "       import_bench day-baseline --db FILE --results FILE\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    const Options o = parse_options(argc, argv, 2);
    if (mode == "all") return run_all(o, argv[0]);
    if (mode == "generate") return run_generate(o);
    if (mode == "phases") return run_phases(o);
    if (mode == "import") return run_import(o);
    if (mode == "rebuild") return run_rebuild(o);
    if (mode == "baseline") return run_baseline(o);
    if (mode == "day") return run_day(o);
    if (mode == "day-baseline") return run_day_baseline(o);
    usage();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "import_bench " << mode << ": " << e.what() << std::endl;
    return 1;
  }
}
