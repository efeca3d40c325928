// Can a new client still get answers while many other local clients hold connections open?
//
// Opens --clients connections to the server, each of which either sends a keep-alive request
// every --interval seconds (mode "keepalive"), trickles one header line of a request that never
// ends every --interval seconds (mode "trickle"), or asks for a long answer (--target, by default
// the trade list) with a tiny receive buffer and takes --nibble bytes of it every --interval
// seconds, asking again on a new connection whenever the server closes one (mode "slowread", a
// reader that keeps its answer's worker waiting). Once they are all connected, a new client makes
// --probes requests to GET /api/health, one every 2 seconds, each on a fresh connection, and
// counts those answered within --deadline seconds. Raw sockets, so nothing in a client library
// hides what the server does.
//
// Usage: lockout_probe --port N [--clients 500] [--mode keepalive|trickle|slowread] [--interval 3]
//                      [--probes 10] [--deadline 1] [--target /api/trades] [--nibble 64]
// Prints one line: answered, the slowest answer, and how many of the held connections the server
// closed on the way. Exit status 0 when every probe was answered in time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A connection to the server; a positive `receive_buffer` shrinks the client's receive buffer.
int connect_to(int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr std::string_view kHealth = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// One probe: a new connection, one request, the time until the status line and the body's end
// arrive, or a negative number when nothing complete came within the deadline.
double probe(int port, double deadline_s) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(deadline_s);
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  if (!send_all(fd, kHealth)) {
    ::close(fd);
    return -1;
  }
  std::string got;
  char buf[4096];
  double result = -1;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left))) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (got.rfind("HTTP/1.1 200", 0) == 0 && got.find("\"status\":\"ok\"") != std::string::npos) {
      result = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, clients = 500, probes = 10, nibble = 64;
  double interval = 3, deadline = 1;
  std::string mode = "keepalive", target = "/api/trades";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* v = argv[i + 1];
    if (flag == "--port") port = std::atoi(v);
    else if (flag == "--clients") clients = std::atoi(v);
    else if (flag == "--probes") probes = std::atoi(v);
    else if (flag == "--interval") interval = std::atof(v);
    else if (flag == "--deadline") deadline = std::atof(v);
    else if (flag == "--mode") mode = v;
    else if (flag == "--target") target = v;
    else if (flag == "--nibble") nibble = std::max(1, std::atoi(v));
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (port <= 0 || (mode != "keepalive" && mode != "trickle" && mode != "slowread")) {
    std::fprintf(stderr, "usage: lockout_probe --port N [--clients 500] [--mode keepalive|trickle|slowread] "
                         "[--interval 3] [--probes 10] [--deadline 1] [--target /api/trades] [--nibble 64]\n");
    return 2;
  }

  const bool slow_reader = mode == "slowread";
  const std::string long_request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A slow reader's connection with its request sent, or -1.
  auto slow_reader_connection = [&] {
    const int fd = connect_to(port, 1024);
    if (fd >= 0 && !send_all(fd, long_request)) {
      ::close(fd);
      return -1;
    }
    return fd;
  };

  std::vector<int> held;
  int refused = 0;
  for (int i = 0; i < clients; ++i) {
    const int fd = slow_reader ? slow_reader_connection() : connect_to(port);
    if (fd < 0) {
      ++refused;
      continue;
    }
    held.push_back(fd);
    if (mode == "trickle") send_all(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }

  // The held clients: a request (or a header line) every interval; answers are read and dropped.
  std::atomic<bool> done{false};
  std::atomic<int> closed_by_server{0};
  std::thread holder([&] {
    std::vector<bool> open(held.size(), true);
    auto next = Clock::now();
    char buf[65536];
    while (!done && slow_reader) {
      // A few bytes from each reader; one the server closed asks again on a new connection.
      for (size_t i = 0; i < held.size(); ++i) {
        if (held[i] < 0) {
          held[i] = slow_reader_connection();
          continue;
        }
        const ssize_t n = ::recv(held[i], buf, static_cast<size_t>(nibble), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ++closed_by_server;
          ::close(held[i]);
          held[i] = slow_reader_connection();
        }
      }
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
      while (!done && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (!done && !slow_reader) {
      if (Clock::now() >= next) {
        for (size_t i = 0; i < held.size(); ++i) {
          if (!open[i]) continue;
          const bool ok = mode == "keepalive" ? send_all(held[i], kHealth) : send_all(held[i], "X-Slow: 1\r\n");
          if (!ok) {
            open[i] = false;
            ++closed_by_server;
          }
        }
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
      }
      std::vector<pollfd> fds;
      std::vector<size_t> index;
      for (size_t i = 0; i < held.size(); ++i) {
        if (!open[i]) continue;
        fds.push_back({held[i], POLLIN, 0});
        index.push_back(i);
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t k = 0; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          open[index[k]] = false;
          ++closed_by_server;
        }
      }
    }
  });

  // Let every held client make its first move before probing.
  std::this_thread::sleep_for(std::chrono::duration<double>(interval + 1));
  int answered = 0;
  double slowest = 0;
  for (int i = 0; i < probes; ++i) {
    const auto started = Clock::now();
    const double t = probe(port, deadline);
    if (t >= 0) {
      ++answered;
      slowest = std::max(slowest, t);
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(2));
  }
  done = true;
  holder.join();
  for (int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  std::printf("mode=%s clients=%d (refused %d) answered=%d/%d slowest=%.1f ms held-closed-by-server=%d\n",
              mode.c_str(), clients, refused, answered, probes, slowest * 1000, closed_by_server.load());
  return answered == probes ? 0 : 1;
}
