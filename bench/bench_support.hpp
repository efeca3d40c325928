/*
 * Times pieces of work and carries the figures between processes through a results file. A parent
 * starts one child per scenario with run_child, the child wraps its work in timed and appends the
 * Measure through Results, and the parent then loads the file with read_results and reduces the
 * repeats with best_of. That file is the only channel back, and it is opened for appending, so a
 * run that wants fresh figures must remove the old one first.
 */
#pragma once
// What the benchmark programs share: timing with the peak resident memory of each phase, the
// tab-separated results file that child processes append to and the parent reads, the command
// line, an empty database, and the bare SQLite insert of prepared rows that the imports are
// measured against.

#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"

extern char** environ;

namespace lw::bench {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Measuring

// Peak resident memory in KiB since the last reset: VmHWM, else the process's ru_maxrss.
inline int64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 6 skips "VmHWM:"; strtoll then passes over the blanks and stops before the unit, so
    // "VmHWM:   2048 kB" gives 2048.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Lowers the high-water mark to the current resident size (Linux 4.0 and later; where that is
// refused, the figures are peaks since the process started).
inline void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The pair (scenario, phase) is the key best_of groups by. timed leaves rows and note for its
// caller to fill. A text field must hold no newline, and scenario and phase no tab, or
// read_results would split the line wrongly.
struct Measure {
  std::string scenario;
  std::string phase;
  double seconds = 0;
  int64_t rows = 0;
  int64_t peak_kib = 0;
  std::string note;
};

// Appends one measure per line: scenario, phase, seconds, rows, peak KiB, note (tab-separated).
class Results {
 public:
  explicit Results(const std::string& path) : m_out(path, std::ios::app) {
    if (!m_out) throw std::runtime_error("cannot write " + path);
  }
  void add(const Measure& m) {
    m_out << m.scenario << '\t' << m.phase << '\t' << m.seconds << '\t' << m.rows << '\t' << m.peak_kib << '\t'
          << m.note << '\n';
    // Flushed per line, so figures already taken stay readable if a later phase ends the process.
    m_out.flush();
  }

 private:
  std::ofstream m_out;
};

// Times `work` with the high-water mark reset before it.
template <typename F>
Measure timed(std::string scenario, std::string phase, F&& work) {
  // The reset comes before the clock starts, and the clock is read again before the peak is, so
  // neither /proc access counts as work. Memory the caller already holds still counts in the peak.
  reset_peak_rss();
  const auto start = Clock::now();
  work();
  Measure m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_kib = peak_rss_kib();
  m.scenario = std::move(scenario);
  m.phase = std::move(phase);
  return m;
}

// ---------------------------------------------------------------------------------------------
// Command line

struct Options {
  std::map<std::string, std::string> values;

  std::string get(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) throw std::runtime_error("missing --" + name);
    return it->second;
  }
  std::string get(const std::string& name, const std::string& fallback) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  // The whole value must be digits that fit: "12x" uses 2 of its 3 characters and throws, as does
  // -1; stoll itself throws on text without a number or out of range.
  int64_t number(const std::string& name, int64_t fallback) const {
    const auto it = values.find(name);
    if (it == values.end()) return fallback;
    std::size_t used = 0;
    const long long v = std::stoll(it->second, &used);
    if (used != it->second.size() || v < 0) throw std::runtime_error("--" + name + " needs a whole number >= 0");
    return v;
  }
};

// Takes flag and value pairs from argv[first] on and stores names without the dashes. A repeated
// flag keeps its last value, and unknown names are accepted here.
inline Options parse_options(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag.substr(0, 2) != "--" || i + 1 >= argc) throw std::runtime_error("bad option " + std::string(flag));
    o.values[std::string(flag.substr(2))] = argv[i + 1];
  }
  return o;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

inline lw::db::Database empty_database(const std::string& path) {
  // The side files go too, since a leftover write-ahead log belongs to the deleted database.
  // Removing a file that does not exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  lw::db::Database db(path);
  lw::db::init_db(db);
  return db;
}

// One SQLite value; type says which member holds it. Types other than integer, float and text
// carry no value and are bound as NULL by insert_all.
struct Cell {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};
using Table = std::vector<std::vector<Cell>>;

inline void check(sqlite3* db, int rc, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

inline Table read_table(sqlite3* db, const std::string& sql, int columns) {
  sqlite3_stmt* st = nullptr;
  check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
  Table rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto& row = rows.emplace_back(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      Cell& cell = row[static_cast<std::size_t>(c)];
      // The type is asked for before the value is fetched, because a fetch may convert the column.
      cell.type = sqlite3_column_type(st, c);
      if (cell.type == SQLITE_INTEGER) cell.i = sqlite3_column_int64(st, c);
      if (cell.type == SQLITE_FLOAT) cell.d = sqlite3_column_double(st, c);
      // Copied into the cell, as SQLite's pointer lasts only until the next step or finalize.
      if (cell.type == SQLITE_TEXT) cell.s = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
    }
  }
  sqlite3_finalize(st);
  return rows;
}

// One prepared statement, one transaction, every row bound and stepped.
inline void insert_all(sqlite3* db, const std::string& sql, const Table& rows) {
  check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  sqlite3_stmt* st = nullptr;
  check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const Cell& cell = row[c];
      // SQLite numbers parameters from 1, so cell 0 binds to the first placeholder.
      const int index = static_cast<int>(c) + 1;
      switch (cell.type) {
        case SQLITE_INTEGER: sqlite3_bind_int64(st, index, cell.i); break;
        case SQLITE_FLOAT: sqlite3_bind_double(st, index, cell.d); break;
        case SQLITE_TEXT:
          // SQLITE_STATIC makes SQLite use the text in place, without a copy; rows outlives every
          // step, so the pointer stays valid.
          sqlite3_bind_text(st, index, cell.s.data(), static_cast<int>(cell.s.size()), SQLITE_STATIC);
          break;
        default: sqlite3_bind_null(st, index); break;
      }
    }
    check(db, sqlite3_step(st), SQLITE_DONE);
    // A stepped statement must be reset before it can be bound again for the next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// All scenarios, each in a child process

inline void run_child(const std::vector<std::string>& args) {
  // args[0] becomes the child's program name and args[1] its mode, which the errors quote, so at
  // least two entries are needed.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Starts this same executable, whatever the working directory or args[0] says.
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args.at(1));
  }
  int status = 0;
  // Waiting here keeps children from overlapping. Death by a signal counts as failure, like a
  // nonzero exit code.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the " + args.at(1) + " scenario failed");
  }
}

// Reads fields in the order Results::add writes them. A file that cannot be opened gives an empty
// list; a malformed number throws.
inline std::vector<Measure> read_results(const std::string& path) {
  std::vector<Measure> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Measure m;
    std::string seconds, rows, peak;
    std::getline(fields, m.scenario, '\t');
    std::getline(fields, m.phase, '\t');
    std::getline(fields, seconds, '\t');
    std::getline(fields, rows, '\t');
    std::getline(fields, peak, '\t');
    std::getline(fields, m.note);
    m.seconds = std::stod(seconds);
    m.rows = std::stoll(rows);
    m.peak_kib = std::stoll(peak);
    out.push_back(std::move(m));
  }
  return out;
}

// The fastest of the repeats of each (scenario, phase), in first-seen order.
inline std::vector<Measure> best_of(const std::vector<Measure>& all) {
  std::vector<Measure> best;
  for (const Measure& m : all) {
    // The whole measure is replaced, so peak and note come from the fastest run: 3.1, 2.9 and 2.9
    // seconds keep the second, as a tie does not replace.
    auto it = std::find_if(best.begin(), best.end(),
                           [&](const Measure& b) { return b.scenario == m.scenario && b.phase == m.phase; });
    if (it == best.end()) {
      best.push_back(m);
    } else if (m.seconds < it->seconds) {
      *it = m;
    }
  }
  return best;
}

// The first three fields are the averages over 1, 5 and 15 minutes.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace lw::bench
