// A bare cpp-httplib server for the HTTP load run: GET /api/health answers a fixed JSON body
// with nothing of our frame (no pre-routing checks, no route table, no gate). It uses the same
// server options as App::install_frame, so the measured difference is our frame's overhead.
//
// Usage: bare_httplib_server --port N [--host H] [--body JSON]

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "app/main.hpp"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string body = R"({"status":"ok","database_path":""})";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--host") {
      host = argv[i + 1];
    } else if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (flag == "--body") {
      body = argv[i + 1];
    } else {
      std::cerr << "unknown option " << flag << std::endl;
      return 2;
    }
  }
  if (port <= 0 || argc % 2 == 0) {
    std::cerr << "usage: bare_httplib_server --port N [--host H] [--body JSON]" << std::endl;
    return 2;
  }

  httplib::Server server;
  // The same options as App::install_frame.
  server.new_task_queue = [] { return new httplib::ThreadPool(lw::kWorkerThreads); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(lw::kKeepAliveMaxCount);
  server.set_keep_alive_timeout(5);

  server.Get("/api/health", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });

  // Stop cleanly on SIGINT/SIGTERM.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  }).detach();

  std::printf("bare httplib server on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  if (!server.listen(host, port)) {
    std::cerr << "Could not listen on " << host << ":" << port << std::endl;
    return 1;
  }
  return 0;
}
