// A bare libmicrohttpd server for the HTTP load run: GET /api/health answers a fixed JSON body
// from the connection loop itself, with nothing of our frame (no worker hand-off, no pre-routing
// checks, no route table, no gate). It uses the same daemon options as app/http_server.cpp, so
// the measured difference is our frame's overhead.
//
// Usage: bare_server --port N [--host H] [--body JSON]

#include <arpa/inet.h>
#include <microhttpd.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "app/http_server.hpp"

namespace {

MHD_Result answer(void* cls, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                  size_t* upload_data_size, void** con_cls) {
  if (*con_cls == nullptr) {  // header fields complete: wait for the (empty) body
    *con_cls = connection;
    return MHD_YES;
  }
  *upload_data_size = 0;
  const auto* body = static_cast<const std::string*>(cls);
  MHD_Response* response =
      MHD_create_response_from_buffer(body->size(), const_cast<char*>(body->data()), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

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
    std::cerr << "usage: bare_server --port N [--host H] [--body JSON]" << std::endl;
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const lw::http::ServerLimits limits;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    std::cerr << "bare_server takes an IPv4 address: " << host << std::endl;
    return 2;
  }
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, static_cast<uint16_t>(port), nullptr, nullptr, &answer, &body,
      MHD_OPTION_SOCK_ADDR, &addr,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(limits.listen_queue),
      MHD_OPTION_CONNECTION_LIMIT, limits.max_connections,
      MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_timeout_s,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connection_memory,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  if (!daemon) {
    std::cerr << "Could not listen on " << host << ":" << port << std::endl;
    return 1;
  }
  std::printf("bare server on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  MHD_stop_daemon(daemon);
  return 0;
}
