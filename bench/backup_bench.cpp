// The backup benchmark: a backup and a restore of a large journal through the backup service,
// beside the sqlite3 shell doing the same work on the same file in the same run.
//
//   backup   create_database_backup (the online backup into a new file, plus its sidecar)
//            against `sqlite3 LIVE ".backup COPY"`.
//   restore  restore_backup (a private copy of the backup, its integrity check, the schema steps
//            on the copy, the automatic pre-restore backup and the copy into the live journal)
//            against the shell's equivalent: `PRAGMA integrity_check` of the backup,
//            `.backup` of the live journal, then `.restore` of the backup into it.
//
// Each figure is the fastest of --repeat runs. Prints seconds, the ratio to the shell's figure
// and whether it is within the goal (1.5 times).
//
// Usage: backup_bench --journal FILE [--repeat R] [--work DIR]
//   FILE is a journal such as the engine benchmark leaves (import_bench all --work DIR keeps it
//   as DIR/phases.db); it is copied, never changed. Without --work a temporary folder is used
//   and removed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/services/backups.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 1.5;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double fastest(int repeat, const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    prepare();
    best = std::min(best, seconds_of(work));
  }
  return best;
}

// Runs the sqlite3 shell with the given arguments (no shell in between); throws unless it succeeds.
void sqlite3_shell(const std::vector<std::string>& args) {
  std::vector<std::string> all{"sqlite3", "-batch", "-bail"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start sqlite3 (install it with scripts/install-deps.sh)");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed: " + args.back());
}

void remove_database(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix);
}

struct Options {
  fs::path journal;
  int repeat = 3;
  fs::path work;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--journal") {
      o.journal = argv[i + 1];
    } else if (flag == "--repeat") {
      o.repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--work") {
      o.work = argv[i + 1];
    } else {
      throw std::runtime_error("unknown option " + flag);
    }
  }
  if (o.journal.empty()) throw std::runtime_error("usage: backup_bench --journal FILE [--repeat R] [--work DIR]");
  return o;
}

void report(const char* what, double ours, const char* baseline_name, double baseline) {
  const double ratio = ours / baseline;
  std::printf("%-8s ours %8.3f s   %-40s %8.3f s   ratio %5.2f  %s\n", what, ours, baseline_name, baseline, ratio,
              ratio <= kGoalRatio ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    const bool keep = !o.work.empty();
    const fs::path work = keep ? o.work : fs::temp_directory_path() / ("lw-backup-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const fs::path live_path = work / "journal.db";
    const fs::path backup_dir = work / "backups";
    const fs::path shell_copy = work / "shell-copy.db";
    remove_database(live_path);
    fs::copy_file(o.journal, live_path, fs::copy_options::overwrite_existing);
    const lw::db::Database live(live_path.string());
    lw::db::init_db(live);
    std::printf("journal %s: %.1f MB, best of %d\n", o.journal.c_str(), fs::file_size(live_path) / 1e6, o.repeat);

    std::string last_backup;
    const double ours_backup = fastest(
        o.repeat, [&] { fs::remove_all(backup_dir); },
        [&] { last_backup = lw::backups::create_database_backup(live, backup_dir).filename; });
    const double shell_backup = fastest(
        o.repeat, [&] { remove_database(shell_copy); },
        [&] { sqlite3_shell({live_path.string(), ".backup '" + shell_copy.string() + "'"}); });
    report("backup", ours_backup, "sqlite3 .backup", shell_backup);

    // The backup to restore sits in its own folder, so the automatic backups can be cleared.
    const fs::path restore_dir = work / "restore";
    fs::create_directories(restore_dir);
    const std::string saved = "manual_bench.db";
    fs::copy_file(backup_dir / last_backup, restore_dir / saved, fs::copy_options::overwrite_existing);
    auto clear_automatic = [&] {
      for (const auto& e : fs::directory_iterator(restore_dir)) {
        if (e.path().filename() != saved) fs::remove(e.path());
      }
    };
    const double ours_restore = fastest(o.repeat, clear_automatic, [&] {
      lw::backups::restore_backup(live, restore_dir, saved, "RESTORE " + saved);
    });
    const std::string saved_path = (restore_dir / saved).string();
    const double shell_restore = fastest(
        o.repeat, [&] { remove_database(shell_copy); },
        [&] {
          sqlite3_shell({saved_path, "PRAGMA integrity_check"});
          sqlite3_shell({live_path.string(), ".backup '" + shell_copy.string() + "'"});
          sqlite3_shell({live_path.string(), ".restore '" + saved_path + "'"});
        });
    report("restore", ours_restore, "sqlite3 integrity_check+.backup+.restore", shell_restore);
    std::printf("restore against one sqlite3 .backup: %.2f times\n", ours_restore / shell_backup);

    if (!keep) fs::remove_all(work);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "backup_bench: " << e.what() << std::endl;
    return 1;
  }
}
