// The Fidelity import benchmark. A generated account history (50,000 bought and sold rows over
// 300 tickers) imported into an empty database, then the same file again (every row a
// duplicate), beside the bare SQLite insert of the same rows (the columns the import writes, one
// prepared statement in one transaction) in the same run. Then an Active Trader Pro orders file
// of the latest 20,000 orders enriching that history. Last, days of many fills of one ticker
// (every order among hundreds of same-sized candidates), history and orders, at growing sizes:
// the time per fill shows whether a step grows with the fills of a day.
//
// Each scenario runs in a process of its own (its peak memory is its own); `all` runs them as
// child processes and prints one table.
//
// Usage:
//   fidelity_bench all [--rows N] [--orders N] [--tickers T] [--busy N,N,...] [--repeat R] [--work DIR]
//   fidelity_bench generate --history FILE --orders-file FILE [--rows N] [--orders N] [--tickers T]
//   fidelity_bench history  --history FILE --db FILE --results FILE --save-dir DIR
//   fidelity_bench baseline --from-db FILE --db FILE --results FILE
//   fidelity_bench atp      --orders-file FILE --db FILE --results FILE --save-dir DIR
//   fidelity_bench busy     --fills N --db FILE --results FILE --save-dir DIR
// Defaults: 50,000 rows, 20,000 orders, 300 tickers, busy days of 250, 500, 1000 and 2000 fills,
// best of 3. `all` keeps nothing unless --work is given.

#include <cstdio>
#include <iostream>
#include <sstream>

#include "app/database.hpp"
#include "app/services/import_fidelity.hpp"
#include "bench_support.hpp"
#include "gen_fidelity.hpp"

namespace {

namespace fs = std::filesystem;
namespace fid = lw::import_fidelity;
using namespace lw::bench;

constexpr std::string_view kZone = "America/New_York";
// The import, and the import of the same file again, against the bare insert of its rows.
constexpr double kGoalRatio = 3.0;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string describe(const GeneratedFidelity& g) {
  const FidelityStats& s = g.stats;
  return std::to_string(s.history_rows) + " history rows (" + std::to_string(s.split_orders) +
         " orders booked as two rows, " + std::to_string(s.other_rows) + " other records) over " +
         std::to_string(s.days) + " days, " + std::to_string(g.history.size()) + " bytes; " +
         std::to_string(s.orders) + " filled orders (" + std::to_string(s.cancelled) + " cancelled records), " +
         std::to_string(g.orders.size()) + " bytes";
}

int run_generate(const Options& o) {
  FidelityOptions spec;
  spec.history_rows = o.number("rows", spec.history_rows);
  spec.orders = o.number("orders", spec.orders);
  spec.tickers = o.number("tickers", spec.tickers);
  const GeneratedFidelity g = generate_fidelity(spec);
  write_text(o.get("history"), g.history);
  write_text(o.get("orders-file"), g.orders);
  std::cout << "generated: " << describe(g) << std::endl;
  return 0;
}

std::string import_note(const lw::schemas::ImportResult& r) {
  return std::to_string(r.duplicate_raw_executions) + " duplicates, " +
         std::to_string(r.possible_duplicate_raw_executions) + " held, " + std::to_string(r.rebuilt_trades) +
         " trades, " + std::to_string(r.warnings.size()) + " warnings";
}

// The history into an empty database, then the same file again.
int run_history(const Options& o) {
  const std::string bytes = read_file(o.get("history"));
  lw::db::Database db = empty_database(o.get("db"));
  Results results(o.get("results"));
  const fs::path save_dir = o.get("save-dir");
  for (const bool again : {false, true}) {
    lw::schemas::ImportResult imported;
    Measure m = timed("history", again ? "same file again (duplicates)" : "import into an empty journal", [&] {
      imported = fid::import_fidelity_history_file(db, bytes, kFidelityHistoryFileName, save_dir, kZone);
    });
    m.rows = again ? imported.duplicate_raw_executions : imported.inserted_raw_executions;
    m.note = import_note(imported);
    results.add(m);
    // A split order whose two rows have the same size and price but not the same amount (the
    // fee is on one of them) is held as a possible duplicate of its other half, both times.
    if (imported.parsed_raw_executions == 0 ||
        m.rows + imported.possible_duplicate_raw_executions != imported.parsed_raw_executions) {
      throw std::runtime_error("the history import stored or refused " + std::to_string(m.rows) + " of " +
                               std::to_string(imported.parsed_raw_executions) + " rows");
    }
  }
  return 0;
}

// The columns the history import writes.
constexpr std::string_view kHistoryColumns =
    "account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, source, source_file, "
    "import_hash, broker_order_id, notes, source_row_number, execution_signature, occurrence_index, ref_number, "
    "source_type, date_precision, cash_amount, settlement_date, raw_status, source_execution_datetime, "
    "execution_timezone, execution_datetime_utc, execution_datetime_et";
constexpr int kHistoryColumnCount = 26;

// The imported rows (same values, same order) written into an empty journal: the account
// beforehand, untimed; then, timed, the raw_executions rows.
int run_baseline(const Options& o) {
  const std::string source = o.get("from-db");
  lw::db::Database db = empty_database(o.get("db"));
  Results results(o.get("results"));
  lw::db::Connection conn = db.connect();
  sqlite3* h = conn.handle();
  Table rows;
  {
    sqlite3_stmt* attach = nullptr;
    check(h, sqlite3_prepare_v2(h, "ATTACH DATABASE ? AS src", -1, &attach, nullptr));
    sqlite3_bind_text(attach, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    check(h, sqlite3_step(attach), SQLITE_DONE);
    sqlite3_finalize(attach);
    check(h, sqlite3_exec(h, "BEGIN; DELETE FROM main.accounts; INSERT INTO main.accounts SELECT * FROM src.accounts; COMMIT",
                          nullptr, nullptr, nullptr));
    rows = read_table(h, "SELECT " + std::string(kHistoryColumns) + " FROM src.raw_executions ORDER BY raw_execution_id",
                      kHistoryColumnCount);
    check(h, sqlite3_exec(h, "DETACH DATABASE src", nullptr, nullptr, nullptr));
  }
  std::string insert = "INSERT INTO raw_executions (" + std::string(kHistoryColumns) + ") VALUES (?";
  for (int i = 1; i < kHistoryColumnCount; ++i) insert += ", ?";
  insert += ')';
  Measure m = timed("baseline", "bare insert of the history rows", [&] { insert_all(h, insert, rows); });
  m.rows = static_cast<int64_t>(rows.size());
  m.note = "peak includes the rows held to insert";
  results.add(m);
  return 0;
}

std::string enrich_note(const lw::schemas::FidelityAtpEnrichmentResult& r) {
  return std::to_string(r.already_enriched) + " already, " + std::to_string(r.unmatched_orders) + " unmatched, " +
         std::to_string(r.ambiguous_orders) + " ambiguous, " + std::to_string(r.locked_orders) + " locked; " +
         std::to_string(r.affected_tickers.size()) + " tickers, " + std::to_string(r.rebuilt_trades) +
         " trades rebuilt";
}

// The orders file onto a copy of the imported history.
int run_atp(const Options& o) {
  const std::string bytes = read_file(o.get("orders-file"));
  lw::db::Database db(o.get("db"));
  Results results(o.get("results"));
  lw::schemas::FidelityAtpEnrichmentResult enriched;
  Measure m = timed("orders", "orders file onto the history", [&] {
    enriched = fid::enrich_fidelity_from_atp_orders_file(db, bytes, kFidelityOrdersFileName, o.get("save-dir"), kZone);
  });
  m.rows = enriched.matched_orders;
  m.note = "of " + std::to_string(enriched.parsed_orders) + " orders matched; " + enrich_note(enriched);
  results.add(m);
  if (enriched.matched_orders == 0) throw std::runtime_error("no order matched the history");
  return 0;
}

// One busy day into an empty journal: its history, then its orders.
int run_busy(const Options& o) {
  const int64_t fills = o.number("fills", 1000);
  const GeneratedFidelity day = generate_fidelity_busy_day(fills);
  lw::db::Database db = empty_database(o.get("db"));
  Results results(o.get("results"));
  const fs::path save_dir = o.get("save-dir");
  const std::string scenario = "busy " + std::to_string(fills);
  lw::schemas::ImportResult imported;
  Measure m = timed(scenario, "history of the day", [&] {
    imported = fid::import_fidelity_history_file(db, day.history, kFidelityHistoryFileName, save_dir, kZone);
  });
  m.rows = imported.inserted_raw_executions;
  m.note = import_note(imported);
  results.add(m);
  lw::schemas::FidelityAtpEnrichmentResult enriched;
  m = timed(scenario, "orders of the day", [&] {
    enriched = fid::enrich_fidelity_from_atp_orders_file(db, day.orders, kFidelityOrdersFileName, save_dir, kZone);
  });
  m.rows = enriched.matched_orders;
  m.note = "matched; " + enrich_note(enriched);
  results.add(m);
  if (enriched.matched_orders != fills) throw std::runtime_error("the busy day matched " + std::to_string(m.rows));
  return 0;
}

std::vector<int64_t> number_list(const std::string& text) {
  std::vector<int64_t> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoll(item));
  return out;
}

int run_all(const Options& o, const std::string& self) {
  const std::string rows = std::to_string(o.number("rows", 50'000));
  const std::string orders = std::to_string(o.number("orders", 20'000));
  const std::string tickers = std::to_string(o.number("tickers", 300));
  const std::vector<int64_t> busy = number_list(o.get("busy", "250,500,1000,2000"));
  const int64_t repeat = std::max<int64_t>(1, o.number("repeat", 3));
  const bool keep = o.values.contains("work");
  fs::path work;
  if (keep) {
    work = o.get("work");
    fs::create_directories(work);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw-fidelity-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    work = pattern;
  }
  const auto in_work = [&](const char* name) { return (work / name).string(); };
  const std::string results = in_work("results.tsv");
  const std::string saves = in_work("imports");
  fs::remove(results);

  try {
    std::cout << "Fidelity import benchmark: " << rows << " history rows over " << tickers << " tickers, " << orders
              << " orders, best of " << repeat << "; " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, nice "
              << getpriority(PRIO_PROCESS, 0) << ", load average " << load_average()
              << " (other work on the machine skews the figures)" << std::endl;
    run_child({self, "generate", "--history", in_work("history.csv"), "--orders-file", in_work("orders.csv"), "--rows",
               rows, "--orders", orders, "--tickers", tickers});
    // The import and the baseline take turns, so that a change in the machine's load falls on both.
    for (int64_t r = 0; r < repeat; ++r) {
      run_child({self, "history", "--history", in_work("history.csv"), "--db", in_work("history.db"), "--results",
                 results, "--save-dir", saves});
      run_child({self, "baseline", "--from-db", in_work("history.db"), "--db", in_work("baseline.db"), "--results",
                 results});
    }
    for (int64_t r = 0; r < repeat; ++r) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(in_work("enriched.db") + suffix);
      fs::copy_file(in_work("history.db"), in_work("enriched.db"));
      run_child({self, "atp", "--orders-file", in_work("orders.csv"), "--db", in_work("enriched.db"), "--results",
                 results, "--save-dir", saves});
    }
    for (int64_t r = 0; r < repeat; ++r) {
      for (const int64_t fills : busy) {
        run_child({self, "busy", "--fills", std::to_string(fills), "--db", in_work("busy.db"), "--results", results,
                   "--save-dir", saves});
      }
    }

    const std::vector<Measure> measures = best_of(read_results(results));
    const auto seconds_of = [&](std::string_view scenario, std::string_view phase) {
      for (const Measure& m : measures) {
        if (m.scenario == scenario && m.phase == phase) return m.seconds;
      }
      return 0.0;
    };
    std::printf("\n%-11s %-30s %9s %8s %12s  %s\n", "scenario", "phase", "seconds", "rows", "peak RSS MB", "");
    for (const Measure& m : measures) {
      std::printf("%-11s %-30s %9.3f %8lld %12.1f  %s\n", m.scenario.c_str(), m.phase.c_str(), m.seconds,
                  static_cast<long long>(m.rows), static_cast<double>(m.peak_kib) / 1024.0, m.note.c_str());
    }
    const double bare = seconds_of("baseline", "bare insert of the history rows");
    std::printf("\n");
    for (const char* phase : {"import into an empty journal", "same file again (duplicates)"}) {
      const double ratio = seconds_of("history", phase) / bare;
      std::printf("history %s / bare insert: %.2f (goal <= %.0f): %s\n", phase, ratio, kGoalRatio,
                  ratio <= kGoalRatio ? "goal met" : "goal MISSED");
    }
    std::printf("orders file onto the history: %.3f s\n", seconds_of("orders", "orders file onto the history"));
    // Linear work keeps the time per fill level as the day grows; work that grows with the
    // fills of the day doubles it at each doubling.
    std::printf("\nbusy day: time per fill (growth of the time per fill against the previous size)\n");
    std::printf("%8s %22s %22s\n", "fills", "history us/fill", "orders us/fill");
    double last_history = 0;
    double last_orders = 0;
    for (const int64_t fills : busy) {
      const std::string scenario = "busy " + std::to_string(fills);
      const double h = seconds_of(scenario, "history of the day") * 1e6 / static_cast<double>(fills);
      const double a = seconds_of(scenario, "orders of the day") * 1e6 / static_cast<double>(fills);
      char hg[16] = "";
      char ag[16] = "";
      if (last_history > 0) std::snprintf(hg, sizeof hg, "(x%.2f)", h / last_history);
      if (last_orders > 0) std::snprintf(ag, sizeof ag, "(x%.2f)", a / last_orders);
      std::printf("%8lld %12.1f %-9s %12.1f %-9s\n", static_cast<long long>(fills), h, hg, a, ag);
      last_history = h;
      last_orders = a;
    }
  } catch (...) {
    if (!keep) fs::remove_all(work);
    throw;
  }
  if (!keep) fs::remove_all(work);
  return 0;
}

void usage() {
  std::cerr << "usage: fidelity_bench all [--rows N] [--orders N] [--tickers T] [--busy N,N,...] [--repeat R] [--work DIR]\n"
               "       fidelity_bench generate --history FILE --orders-file FILE [--rows N] [--orders N] [--tickers T]\n"
               "       fidelity_bench history --history FILE --db FILE --results FILE --save-dir DIR\n"
               "       fidelity_bench baseline --from-db FILE --db FILE --results FILE\n"
               "       fidelity_bench atp --orders-file FILE --db FILE --results FILE --save-dir DIR\n"
               "       fidelity_bench busy --fills N --db FILE --results FILE --save-dir DIR\n";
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
    if (mode == "history") return run_history(o);
    if (mode == "baseline") return run_baseline(o);
    if (mode == "atp") return run_atp(o);
    if (mode == "busy") return run_busy(o);
    usage();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "fidelity_bench " << mode << ": " << e.what() << std::endl;
    return 1;
  }
}
