// Entry point of the packaged backend: the desktop shell starts this program with --host and
// --port and its settings in the environment. It settles settings and folders, initialises the
// database, then serves the API and the front end until it is stopped.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/app_paths.hpp"
#include "app/main.hpp"
#include "app/startup_log.hpp"

namespace {

// Settings the shell may leave out; a program started here runs packaged with its data in the
// operating system's application-support folder unless the environment says otherwise.
void set_entry_point_defaults() {
  setenv("LW_PACKAGED", "1", /*overwrite=*/0);
  setenv("LW_APP_DATA_MODE", "app_support", /*overwrite=*/0);
  setenv("LW_APP_NAME", std::string(lw::kDefaultAppName).c_str(), /*overwrite=*/0);
  setenv("LW_APP_ID", std::string(lw::kDefaultAppId).c_str(), /*overwrite=*/0);
}

// Waits on its own thread for SIGINT or SIGTERM (blocked in every thread) and stops the
// application. The destructor wakes a thread that is still waiting and joins it, so the thread
// never outlives the application it stops; declare it after the application.
class StopOnSignal {
 public:
  StopOnSignal(lw::App& app, const sigset_t& signals)
      : m_thread([&app, signals] {
          int sig = 0;
          sigwait(&signals, &sig);
          app.stop();
        }) {}
  ~StopOnSignal() {
    // A signal aimed at this thread alone ends its wait; once the thread has taken a real
    // signal and ended, nothing is sent.
    pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
  const lw::StartupClock clock("startup");
  const auto env = lw::process_env();

  CLI::App cli{"Ledgerwick packaged backend"};
  std::string host = env("LW_HOST").value_or(std::string(lw::kDefaultHost));
  int port = lw::kDefaultPort;
  if (auto port_text = env("LW_API_PORT")) {
    try {
      size_t used = 0;
      port = std::stoi(*port_text, &used);
      if (used != port_text->size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      std::cerr << "Invalid LW_API_PORT: '" << *port_text << "' is not an integer" << std::endl;
      return 2;
    }
    if (port < 1 || port > 65535) {
      std::cerr << "Invalid LW_API_PORT: '" << *port_text << "' is not a port between 1 and 65535" << std::endl;
      return 2;
    }
  }
  cli.add_option("--host", host, "Address to listen on")->capture_default_str();
  cli.add_option("--port", port, "Port to listen on")->capture_default_str()->check(CLI::Range(1, 65535));
  bool print_openapi = false;
  cli.add_flag("--print-openapi", print_openapi, "Print the OpenAPI description of the API and exit");
  CLI11_PARSE(cli, argc, argv);

  set_entry_point_defaults();
  if (print_openapi) {
    // Names only: no folder or database is touched.
    try {
      const lw::Settings settings = lw::load_settings(env);
      std::cout << lw::api_description(settings.app_name, settings.app_version) << std::endl;
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "Could not describe the API: " << e.what() << std::endl;
      return 1;
    }
  }
  clock.milestone("environment configured; loading HTTP server");

  // Stop cleanly on SIGINT/SIGTERM: a dedicated thread waits for the signal and stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    const lw::Settings settings = lw::load_settings(env);
    const lw::AppPaths paths = lw::resolve_paths(settings, lw::current_platform());
    lw::create_folders(paths);
    lw::App app(paths, host, settings.server_access_log);
    clock.milestone("application loaded; starting server on http://" + host + ":" + std::to_string(port));

    const StopOnSignal stopper(app, stop_signals);
    if (!app.listen(host, port)) {
      std::cerr << "Could not listen on " << host << ":" << port << std::endl;
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "Startup failed: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
