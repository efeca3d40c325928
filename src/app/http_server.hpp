#pragma once
// The HTTP server under the frame: an event-driven loop (libmicrohttpd) that reads requests and
// writes answers for every connection on one thread, and a small pool of workers that run the
// handlers. An idle, slow or stalled connection costs a socket and a bounded buffer, never a
// worker, so no number of local clients can keep a new one from being served.
//
// The server refuses, before any handler runs, what a request may not be: too many or too large
// header fields (431), malformed or conflicting framing (400) and bodies over the upload limit
// (413, before the body is read). Everything else reaches the handler as an httplib::Request
// (the request layer's type), with the query string parsed and a multipart body split into its
// parts.
//
// A long answer is sent while its handler writes it: the worker hands the text over in chunks
// through a bounded buffer that the loop drains to the socket, so each answer in flight holds a
// few hundred kilobytes, not the whole body. The worker, and whatever the handler holds (its
// database snapshot), stays with the answer until it is sent or the client has gone, or until the
// client proves too slow a reader (see ServerLimits::min_drain_bytes).

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/http.hpp"

struct MHD_Daemon;

namespace lw::http {

struct ServerLimits {
  // Open connections at once; a connection past this is closed as soon as it is accepted.
  unsigned max_connections = 1000;
  // A connection that sends or reads nothing for this long is closed (idle keep-alive
  // connections, stalled headers or bodies, clients that stop reading).
  unsigned idle_timeout_s = 15;
  // A request's line and header fields must have arrived within this time from when the
  // connection was ready for them (accepted, or the previous answer sent); a client that trickles
  // them is cut off. The silence time-out alone lets a byte every few seconds hold a connection
  // for as long as the fields fit their limits.
  unsigned header_deadline_ms = 30'000;
  // Bytes of the request line and header fields of one request, and the read buffer.
  size_t connection_memory = 64 * 1024;
  // Header fields of one request.
  size_t max_header_fields = 100;
  // Body of one request.
  size_t max_body_bytes = size_t{256} << 20;
  // Threads that run handlers.
  unsigned workers = 16;
  // A streamed answer keeps its worker (and the handler's database snapshot and place in the
  // request gate) while its client reads. Whenever the worker waits for the client to take the
  // unsent text, the client must take at least `min_drain_bytes` in every `drain_window_ms`, or
  // `busy_drain_window_ms` while other requests wait for a worker; else the answer is cut off
  // (the connection reset, the producer stopped, its transaction rolled back). Without this, a
  // client reading a byte every few seconds is never silent long enough for the idle time-out,
  // and a few such readers of the trade list hold every worker. A browser on loopback takes
  // 64 KB in well under a millisecond, even in a 50 MB answer; one tab opens at most 6
  // connections, so on its own it never makes requests wait for the 16 workers, and the short
  // window applies only when other clients crowd the server: 64 KB in 500 ms (128 KB/s) frees a
  // crowded worker in half a second, so with a few more slow readers than workers a new client's
  // health check still answers within 1 s. Hundreds of them that ask again each time they are
  // cut off still delay it by seconds: it waits in line behind their requests.
  size_t min_drain_bytes = 64 * 1024;
  unsigned drain_window_ms = 10'000;
  unsigned busy_drain_window_ms = 500;
  // Connections the system keeps waiting to be accepted.
  int listen_queue = 128;
};

// Runs one complete request; never throws. A reply with a producer may write its body into the
// stream (see Reply::producer); one the handler leaves unrun is run by the server.
using RequestHandler = std::function<Reply(const httplib::Request&, ReplyStream&)>;

class HttpServer {
 public:
  HttpServer(ServerLimits limits, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port (0: an ephemeral port); returns the port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when nothing is bound. Returns at once after an earlier stop().
  bool serve();
  // Safe from any thread, at any time.
  void stop();
  bool is_running() const { return m_running; }

  // The handler's part of the work, for the connection loop.
  struct Exchange;
  // A connection as the header deadline sees it.
  struct Peer;
  bool submit(std::function<void()> job);
  // Requests waiting for a worker.
  size_t waiting_jobs() const { return m_waiting_jobs; }
  const ServerLimits& limits() const { return m_limits; }
  const RequestHandler& handler() const { return m_handler; }
  // Set while the server stops: streamed answers end at once.
  const std::atomic<bool>& closing() const { return m_closing; }
  void peer_started(Peer* peer);
  void peer_closed(Peer* peer);
  std::mutex& peers_mutex() { return m_peers_mutex; }

 private:
  void work();
  // Cuts off connections whose request head is overdue, until the server stops.
  void watch_header_deadlines();

  ServerLimits m_limits;
  RequestHandler m_handler;
  int m_listen_fd = -1;
  MHD_Daemon* m_daemon = nullptr;

  std::mutex m_mutex;
  std::condition_variable m_cv;       // stop requests, for serve()
  std::condition_variable m_jobs_cv;  // jobs, for the workers
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_workers;
  bool m_stop = false;
  bool m_pool_closed = false;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_closing{false};
  std::atomic<size_t> m_waiting_jobs{0};

  std::mutex m_peers_mutex;
  std::vector<Peer*> m_peers;
  std::thread m_watchdog;
  bool m_watchdog_stop = false;
  std::condition_variable m_watchdog_cv;
};

// The parts of a multipart/form-data body, or nullopt when the body is not well formed.
std::optional<httplib::MultipartFormDataMap> parse_multipart(std::string_view content_type, std::string_view body);

// Why a request's framing is refused (status and message), from its header fields as received;
// nullopt when the request may be read. Checks the field count, Content-Length (digits only, one
// value), Transfer-Encoding (chunked only, never beside Content-Length), a single Host, and the
// declared body size against the limit.
std::optional<std::pair<int, std::string>> framing_refusal(
    const std::vector<std::pair<std::string, std::string>>& fields, const ServerLimits& limits);

}  // namespace lw::http
