// Runs the real backend program as the desktop shell does: a clean environment, --port, and a
// stop by SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/taken_port.hpp"
#include "support/test_server.hpp"

namespace lw::desktop_entry_test {
namespace {

using nlohmann::json;
using testing::TakenPort;
using testing::TempDir;
using namespace std::chrono_literals;

// A port that was free a moment ago (bound to port 0 and released).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose, and getsockname then overwrites addr with the chosen
  // port in network byte order. A result of 0 means one of the calls failed; callers check for it
  // with ASSERT_GT.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tells whether somebody listens on the loopback port, by trying a TCP connection to it. The tests
// use it after the backend has ended, to show that its listening socket is gone.
bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The environment a shell would hand over when it sets nothing: HOME and PATH only.
std::vector<std::string> clean_env(const fs::path& home) {
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset PATH, and a std::string must not be built from null, hence the
  // fallback.
  return {"HOME=" + home.string(), std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

// The backend program running as a child process, with its standard output and error collected.
class Backend {
 public:
  // Starts the program with its two output streams redirected into pipes, then gives each pipe a
  // reader thread. Reading both streams all the time matters: a child whose pipe is full blocks in
  // write and would never reach its exit. If the program can't be started the constructor throws
  // before any thread exists.
  Backend(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The read ends are for the parent alone, so the child closes its inherited copies.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);

    std::vector<std::string> argv_text{LW_BACKEND_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // argv and envp hold bare pointers into argv_text and env_text. Those vectors must be complete
    // before the pointers are taken and must stay alive until posix_spawn returns; both pointer
    // lists end with a null.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Passing envp instead of the test's own environ keeps variables of the developer's shell,
    // such as a set LW_DATA_DIR, from reaching the backend.
    const int rc = posix_spawn(&m_pid, LW_BACKEND_BINARY, &actions, nullptr, argv.data(), envp.data());
    // The parent must also drop its write ends below. A pipe reports end of file only when no
    // write end is open, so otherwise the reader threads would never finish and joining them would
    // hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      throw std::runtime_error("could not start " + std::string(LW_BACKEND_BINARY));
    }
    // The descriptor is copied into the lambda because the array goes out of scope when the
    // constructor returns.
    m_out_reader = std::thread([this, fd = out[0]] { collect(fd, m_out); });
    m_err_reader = std::thread([this, fd = err[0]] { collect(fd, m_err); });
  }

  // A test that leaves early through a failed ASSERT may still have a live child, so it is killed
  // and reaped here. Its death closes the write ends of the pipes, which lets the readers finish
  // and the joins return. Destroying a thread that is still joinable would terminate the test
  // program.
  ~Backend() {
    if (!m_status) {
      ::kill(m_pid, SIGKILL);
      wait_exit(60s);
    }
    if (m_out_reader.joinable()) m_out_reader.join();
    if (m_err_reader.joinable()) m_err_reader.join();
  }

  // The reader threads keep a pointer to this object, so it must neither be copied nor moved.
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Call this only while the child has not been reaped; afterwards the system may give the same
  // process id to another process.
  void signal(int sig) const { ::kill(m_pid, sig); }

  // The wait status once the process has ended within `limit`, else nullopt.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // Polls every 10 ms without blocking. The deadline is checked after waitpid, so even a limit
    // of zero looks once. A child can be reaped only once, which is why the status is stored and
    // later calls return it without asking the system again.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status) {
      int status = 0;
      const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_status = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return m_status;
  }

  // Also reaps a child that has just ended and keeps its status, so a later wait_exit returns at
  // once.
  bool running() {
    if (m_status) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    return !m_status;
  }

  // Waits (bounded) until standard output contains `text`; false when the process ended first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    // The wait ends on the text, on the end of the output or at the limit. Since the first two
    // look the same to wait_for, the text is searched again: output that closes without it gives
    // false immediately, while text written just before the close still counts.
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_out.find(text) != std::string::npos || m_out_closed; }) &&
           m_out.find(text) != std::string::npos;
  }

  // Standard output and error; complete once the process has ended.
  std::string out() {
    // Before the exit status is known this is a locked copy of what has arrived so far. Afterwards
    // the reader is joined first, so the last bytes in the pipe are included and m_out can be read
    // without the lock.
    if (!m_status) return snapshot(m_out);
    if (m_out_reader.joinable()) m_out_reader.join();
    return m_out;
  }
  std::string err() {
    if (!m_status) return snapshot(m_err);
    if (m_err_reader.joinable()) m_err_reader.join();
    return m_err;
  }

 private:
  // Runs on a reader thread until read returns 0 at end of file, or a negative value on an error.
  // The lock is taken only to append, not during the blocking read, so snapshot and
  // wait_for_output don't have to wait for the child to write.
  void collect(int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(m_mutex);
      into.append(buf, static_cast<size_t>(n));
      m_cv.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    // The address tells which stream this thread serves. Only the end of standard output is
    // recorded, because wait_for_output looks at that stream alone.
    if (&into == &m_out) m_out_closed = true;
    m_cv.notify_all();
  }
  std::string snapshot(const std::string& s) {
    std::lock_guard lock(m_mutex);
    return s;
  }

  pid_t m_pid = -1;
  // Raw status from waitpid, empty until the child is reaped. The reader threads don't touch it,
  // so it needs no lock.
  std::optional<int> m_status;
  // Guards m_out, m_err and m_out_closed while the readers run.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_out, m_err;
  bool m_out_closed = false;
  std::thread m_out_reader, m_err_reader;
};

// Polls /api/health until the server answers (bounded); the answer, or nullopt.
std::optional<json> wait_for_health(Backend& backend, int port) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Asking running() in the loop ends the wait early when the backend fails during start-up,
  // instead of using up the 60 seconds.
  while (std::chrono::steady_clock::now() < deadline && backend.running()) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1, 0);
    // A refused connection gives an empty result and counts as not ready yet, like a status other
    // than 200.
    if (auto res = c.Get("/api/health"); res && res->status == 200) return json::parse(res->body);
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Gives nullopt when there is no answer or the status is not 200. A body that is not JSON makes
// parse throw, which fails the test.
std::optional<json> get_json(int port, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  auto res = c.Get(path);
  if (!res || res->status != 200) return std::nullopt;
  return json::parse(res->body);
}

// A final newline adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// False for a missing status and also for a process killed by a signal, since WEXITSTATUS has a
// meaning only when WIFEXITED holds.
bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class DesktopEntry : public ::testing::Test {
 protected:
  // Paths reported by the backend are compared as text, so symbolic links in the temporary
  // folder's path are resolved first. m_tmp has to stay declared before m_home, whose initializer
  // reads it.
  DesktopEntry() : m_home(fs::canonical(m_tmp.path())) {}
  TempDir m_tmp;
  fs::path m_home;
};

TEST_F(DesktopEntry, CleanEnvironmentRunsPackagedInTheApplicationSupportFolder) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  Backend backend({"--port", std::to_string(port)}, clean_env(m_home));

  const auto health = wait_for_health(backend, port);
  ASSERT_TRUE(health) << backend.out() << backend.err();
  const fs::path data = m_home / ".local" / "share" / "Ledgerwick";
  EXPECT_EQ(*health, json({{"status", "ok"}, {"database_path", (data / "journal.db").string()}}));

  const auto info = get_json(port, "/api/system/info");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["app_name"], "Ledgerwick");
  EXPECT_EQ((*info)["runtime_mode"], "packaged");
  EXPECT_EQ((*info)["database_path"], (data / "journal.db").string());
  EXPECT_EQ((*info)["paths"]["data_dir"], data.string());
  EXPECT_EQ((*info)["paths"]["backup_dir"], (data / "backups").string());
  EXPECT_EQ((*info)["paths"]["app_id"], kDefaultAppId);
  for (const char* sub : {"journal.db", "backups", "imports", "exports", "logs"}) {
    EXPECT_TRUE(fs::exists(data / sub)) << sub;
  }

  backend.signal(SIGTERM);
  const auto status = backend.wait_exit(30s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  // Code 0 proves that the program handled SIGTERM itself; death by the signal would not count as
  // an exit.
  EXPECT_TRUE(exited_with(status, 0)) << *status;
  EXPECT_FALSE(port_accepts(port));

  // Milestones: two lines of the entry point around two of the HTTP application.
  const std::vector<std::string> lines = lines_of(backend.out());
  // Matches lines such as "[startup +0.12s] some text".
  const std::regex shape(R"(^\[(startup|backend startup) \+\d+\.\d\ds\] \S.*$)");
  std::vector<std::string> entry, app;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    // This must be an ASSERT, because the split below relies on "] " being present. The text after
    // it goes to entry or app, depending on the tag at the start of the line.
    ASSERT_TRUE(std::regex_match(line, shape));
    (line.rfind("[startup ", 0) == 0 ? entry : app).push_back(line.substr(line.find("] ") + 2));
  }
  ASSERT_EQ(entry.size(), 2u) << backend.out();
  ASSERT_EQ(app.size(), 2u) << backend.out();
  // With two lines in each group, an entry line at the front and one at the back place both app
  // lines between them.
  EXPECT_EQ(lines.front().rfind("[startup ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("[startup ", 0), 0u);
  EXPECT_TRUE(std::regex_match(app[0], std::regex(R"(^database initialized in \d+\.\d\ds: (.*)$)"))) << app[0];
  // The path starts three characters after the "s: " that ends the duration, as in "in 0.05s:
  // /path".
  EXPECT_EQ(app[0].substr(app[0].find("s: ") + 3), (data / "journal.db").string());
  EXPECT_EQ(app[1], "routers registered; backend app ready");
}

TEST_F(DesktopEntry, EnvironmentDefaultsOnlyFillWhatIsUnset) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  auto env = clean_env(m_home);
  env.push_back("LW_API_PORT=" + std::to_string(port));
  env.push_back("LW_PACKAGED=0");
  // The tilde is expected to become the HOME set by clean_env, as the database path below shows.
  env.push_back("LW_DATA_DIR=~/journal-data");
  env.push_back("LW_APP_NAME=Journal Test");
  Backend backend({}, env);

  const auto health = wait_for_health(backend, port);
  ASSERT_TRUE(health) << backend.out() << backend.err();
  EXPECT_EQ((*health)["database_path"], (m_home / "journal-data" / "journal.db").string());
  const auto info = get_json(port, "/api/system/info");
  ASSERT_TRUE(info);
  // LW_PACKAGED=0 is kept; the data mode default still makes it an app-support run.
  EXPECT_EQ((*info)["runtime_mode"], "app_support_dev");
  EXPECT_EQ((*info)["app_name"], "Journal Test");

  backend.signal(SIGTERM);
  EXPECT_TRUE(exited_with(backend.wait_exit(30s), 0));
}

TEST_F(DesktopEntry, HelpDescribesTheProgram) {
  Backend backend({"--help"}, clean_env(m_home));
  const auto status = backend.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exited_with(status, 0)) << *status;
  const std::string out = backend.out();
  EXPECT_NE(out.find("Ledgerwick packaged backend"), std::string::npos) << out;
  EXPECT_NE(out.find("--host"), std::string::npos) << out;
  EXPECT_NE(out.find("--port"), std::string::npos) << out;
}

TEST_F(DesktopEntry, PortsOutsideTheRangeAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env_port;
  };
  // Without a range check 70000 could be cut to 16 bits and become 4464 (70000 - 65536), a usable
  // port, and the backend would listen where nobody looks.
  const std::vector<Case> cases{
      {"--port 70000", {"--port", "70000"}, std::nullopt},
      {"--port 0", {"--port", "0"}, std::nullopt},
      {"--port -1", {"--port", "-1"}, std::nullopt},
      {"LW_API_PORT 70000", {}, "70000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = clean_env(m_home);
    if (c.env_port) env.push_back("LW_API_PORT=" + *c.env_port);
    Backend backend(c.args, env);
    const auto status = backend.wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(exited_with(status, 0));
    // The message may come on either stream, but it must name the upper limit.
    EXPECT_NE((backend.out() + backend.err()).find("65535"), std::string::npos) << backend.out() << backend.err();
  }
}

TEST_F(DesktopEntry, UnwritableDataFolderStopsWithAMessageAndServesNothing) {
  // A regular file as parent makes creating the folder fail even for root, whom missing write
  // permission would not stop. The temporary stream closes at the end of the statement, before the
  // backend starts.
  std::ofstream(m_home / "blocker") << "a file, not a folder";
  const int port = free_port();
  ASSERT_GT(port, 0);
  auto env = clean_env(m_home);
  env.push_back("LW_DATA_DIR=" + (m_home / "blocker" / "data").string());
  Backend backend({"--port", std::to_string(port)}, env);

  const auto status = backend.wait_exit(60s);
  ASSERT_TRUE(status) << "still running with an unusable data folder";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  const std::string err = backend.err();
  EXPECT_NE(err.find("blocker"), std::string::npos) << err;
  // This is the application's last milestone, so its absence shows that start-up stopped before
  // serving.
  EXPECT_EQ(backend.out().find("routers registered"), std::string::npos) << backend.out();
  EXPECT_FALSE(port_accepts(port));
}

TEST_F(DesktopEntry, TakenPortEndsTheProcessWithAMessage) {
  // Declared before the backend and thus destroyed after it, so the port stays taken for the
  // child's whole life.
  const TakenPort held;  // another program listens on the port
  const int port = held.port();

  Backend backend({"--port", std::to_string(port)}, clean_env(m_home));
  const auto status = backend.wait_exit(60s);
  ASSERT_TRUE(status) << "still running on a taken port:\n" << backend.out();
  EXPECT_TRUE(exited_with(status, 1)) << *status;
  EXPECT_NE(backend.err().find("Could not listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << backend.err();
}

TEST_F(DesktopEntry, StopRequestedDuringStartUpEndsTheProcess) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  Backend backend({"--port", std::to_string(port)}, clean_env(m_home));
  // The HTTP application is being built (database initialisation follows); the shell quits now.
  ASSERT_TRUE(backend.wait_for_output("[backend startup ", 60s)) << backend.out() << backend.err();
  // The signal may land in the middle of the database set-up. The exit must still be an orderly
  // one with code 0, not a death by signal.
  backend.signal(SIGTERM);
  const auto status = backend.wait_exit(30s);
  ASSERT_TRUE(status) << "still running after SIGTERM during start-up:\n" << backend.out();
  EXPECT_TRUE(exited_with(status, 0)) << *status;
}

}  // namespace
}  // namespace lw::desktop_entry_test
