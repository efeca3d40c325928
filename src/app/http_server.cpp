#include "app/http_server.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "app/text.hpp"

namespace lw::http {

namespace {

// Answers at least this large give their memory back to the system once sent, so a burst of
// large answers does not leave the process at its peak size.
constexpr size_t kTrimAfterBytes = size_t{1} << 20;

// Unsent bytes of a streamed answer past which its writer waits for the client.
constexpr size_t kStreamBacklog = size_t{256} << 10;
// Bytes the loop takes from a streamed answer at a time.
constexpr size_t kStreamBlock = size_t{32} << 10;
// How often a writer waiting for room looks whether the server is stopping, and how often the
// header deadlines are checked.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// How often a writer waiting for its client checks the client's drain rate.
constexpr auto kDrainCheckInterval = std::chrono::milliseconds(50);

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of a parameter of a header value ("multipart/form-data; boundary=x", "form-data;
// name=\"file\""), unquoted; nullopt when absent.
std::optional<std::string> header_param(std::string_view value, std::string_view name) {
  size_t i = value.find(';');
  while (i != std::string_view::npos) {
    std::string_view rest = value.substr(i + 1);
    size_t end = 0;
    // Find the end of this parameter, skipping quoted text.
    bool quoted = false;
    for (; end < rest.size(); ++end) {
      if (rest[end] == '"' && (end == 0 || rest[end - 1] != '\\')) quoted = !quoted;
      if (rest[end] == ';' && !quoted) break;
    }
    std::string_view param = trim_view(rest.substr(0, end));
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim_view(param.substr(0, eq))) == ascii_lower(name)) {
      std::string_view v = trim_view(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t k = 1; k + 1 < v.size(); ++k) {
          if (v[k] == '\\' && k + 2 < v.size()) ++k;
          out.push_back(v[k]);
        }
        return out;
      }
      return std::string(v);
    }
    i = end < rest.size() ? i + 1 + end : std::string_view::npos;
  }
  return std::nullopt;
}

struct Collected {
  std::vector<std::pair<std::string, std::string>> fields;
};

MHD_Result collect_field(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<Collected*>(cls)->fields.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result queue_reply(MHD_Connection* connection, Reply reply, bool close = false) {
  auto* body = new std::string(std::move(reply.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(),
      [](void* cls) {
        auto* text = static_cast<std::string*>(cls);
        const bool large = text->capacity() >= kTrimAfterBytes;
        delete text;
        if (large) malloc_trim(0);
      },
      body);
  if (!response) {
    delete body;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

namespace {
class ChunkStream;
}

// One request on its way through the server: created when its request line arrives, freed when
// its answer has been sent or the connection is gone.
struct HttpServer::Exchange {
  std::string target;
  bool started = false;
  bool too_large = false;
  bool ready = false;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  Reply reply;
  // Set when the reply's body is streamed: the loop sends it from here.
  std::shared_ptr<ChunkStream> stream;
  // The length of a streamed body answered to HEAD (written, counted and dropped).
  std::optional<uint64_t> head_length;
};

struct HttpServer::Peer {
  int fd = -1;
  // When the connection became ready for a request head, and whether it waits for one.
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool awaiting_head = true;
  bool cut = false;
};

namespace {

// The hand-off of a streamed answer between the worker that writes it and the loop that sends
// it. At most about kStreamBacklog bytes wait unsent: the writer waits for room, and the loop
// suspends the connection while there is nothing to send (the writer resumes it). Every
// MHD_resume_connection answers one suspension the loop announced under the lock, so the
// connection is alive whenever it is resumed; a resume that overtakes its suspension cancels it.
//
// A writer that waits for its client watches how much the client takes (ServerLimits::
// min_drain_bytes): a client too slow is cut off by shutting its socket down, which the loop sees
// as a broken connection. The socket is still open then: the loop closes it only after
// consumer_gone(), which waits for the lock the writer holds.
class ChunkStream final : public ReplyStream, public std::enable_shared_from_this<ChunkStream> {
 public:
  ChunkStream(HttpServer::Exchange* exchange, MHD_Connection* connection, int fd, const HttpServer& server,
              bool discard_body)
      : m_exchange(exchange), m_connection(connection), m_fd(fd), m_server(server),
        m_closing(server.closing()), m_discard(discard_body) {}

  // ---- the writer's side (a worker) ----

  void begin(const Reply& head) override {
    m_begun = true;
    if (m_discard) {
      // HEAD: the status and fields go out once the body's length is known (see end()).
      m_exchange->reply = Reply{head.status, {}, head.content_type, head.headers, {}, false};
      return;
    }
    // The last touch of the exchange: once resumed, the loop may finish and free it at any time.
    m_exchange->reply = Reply{head.status, {}, head.content_type, head.headers, {}, false};
    m_exchange->stream = shared_from_this();
    m_exchange->ready = true;
    m_exchange = nullptr;
    MHD_resume_connection(m_connection);
  }

  void write(std::string_view bytes) override {
    if (m_discard) {  // HEAD: the status and fields are all the client gets
      m_total += bytes.size();
      return;
    }
    std::unique_lock lock(m_mutex);
    if (unsent() >= kStreamBacklog) wait_for_room(lock);
    if (m_gone || m_closing) throw StreamClosed();
    if (m_offset > 0) {
      m_pending.erase(0, m_offset);
      m_offset = 0;
    }
    m_pending.append(bytes);
    m_total += bytes.size();
    wake_loop(lock);
  }

  void end(bool complete) override {
    if (m_discard) {
      m_exchange->head_length = m_total;
      m_exchange->ready = true;
      m_exchange = nullptr;
      MHD_resume_connection(m_connection);
      return;
    }
    std::unique_lock lock(m_mutex);
    m_done = true;
    m_complete = complete;
    wake_loop(lock);
  }

  bool begun() const override { return m_begun; }

  size_t total() {
    std::lock_guard lock(m_mutex);
    return m_total;
  }

  // ---- the loop's side ----

  ssize_t read(char* buf, size_t max) {
    std::unique_lock lock(m_mutex);
    if (m_offset < m_pending.size()) {
      const size_t n = std::min(max, m_pending.size() - m_offset);
      std::memcpy(buf, m_pending.data() + m_offset, n);
      m_offset += n;
      if (m_offset == m_pending.size()) {
        m_pending.clear();
        m_offset = 0;
      }
      m_room.notify_one();
      return static_cast<ssize_t>(n);
    }
    if (m_done) return m_complete ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
    m_suspended = true;
    lock.unlock();
    MHD_suspend_connection(m_connection);
    return 0;
  }

  // The answer has been sent, or the connection is gone: the writer stops at its next write.
  void consumer_gone() {
    std::lock_guard lock(m_mutex);
    m_gone = true;
    m_suspended = false;
    m_room.notify_all();
  }

 private:
  size_t unsent() const { return m_pending.size() - m_offset; }

  // Waits until the backlog has room, the client has gone, or the server stops; cuts the client
  // off when it takes fewer than min_drain_bytes within a drain window while the writer waits.
  void wait_for_room(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const ServerLimits& limits = m_server.limits();
    auto window_start = Clock::now();
    size_t taken_at_start = m_total - unsent();
    while (!m_gone && !m_closing && unsent() >= kStreamBacklog) {
      m_room.wait_for(lock, kDrainCheckInterval);
      if (m_gone || m_closing || unsent() < kStreamBacklog) return;
      // The window in force now: a writer that has waited past the short one when requests
      // start to queue is judged at once, over all the time it has waited.
      const auto window = std::chrono::milliseconds(m_server.waiting_jobs() > 0 ? limits.busy_drain_window_ms
                                                                                 : limits.drain_window_ms);
      const auto now = Clock::now();
      if (now - window_start < window) continue;
      const size_t taken = m_total - unsent();
      if (taken - taken_at_start < limits.min_drain_bytes) {
        // Too slow: the loop sees the socket fail and closes the connection, resetting it so that
        // the text still queued in the system is dropped and the client learns at once; the
        // writer stops.
        m_gone = true;
        std::string().swap(m_pending);
        m_offset = 0;
        if (m_fd >= 0) {
          const linger reset{1, 0};
          ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          ::shutdown(m_fd, SHUT_RDWR);
        }
        return;
      }
      window_start = now;
      taken_at_start = taken;
    }
  }

  void wake_loop(std::unique_lock<std::mutex>& lock) {
    const bool resume = std::exchange(m_suspended, false);
    lock.unlock();
    if (resume) MHD_resume_connection(m_connection);
  }

  HttpServer::Exchange* m_exchange;
  MHD_Connection* m_connection;
  const int m_fd;
  const HttpServer& m_server;
  const std::atomic<bool>& m_closing;
  const bool m_discard;
  bool m_begun = false;

  std::mutex m_mutex;
  std::condition_variable m_room;
  std::string m_pending;
  size_t m_offset = 0;
  size_t m_total = 0;
  bool m_done = false;
  bool m_complete = false;
  bool m_gone = false;
  bool m_suspended = false;
};

ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
  return (*static_cast<std::shared_ptr<ChunkStream>*>(cls))->read(buf, max);
}

void release_stream(void* cls) {
  auto* stream = static_cast<std::shared_ptr<ChunkStream>*>(cls);
  (*stream)->consumer_gone();
  delete stream;
}

MHD_Result queue_stream(MHD_Connection* connection, const Reply& head, const std::shared_ptr<ChunkStream>& stream) {
  auto* cls = new std::shared_ptr<ChunkStream>(stream);
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &read_stream, cls,
                                                              &release_stream);
  if (!response) {
    release_stream(cls);
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, head.content_type.c_str());
  for (const auto& [name, value] : head.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(head.status), response);
  MHD_destroy_response(response);
  return queued;
}

ssize_t read_nothing(void*, uint64_t, char*, size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

// The status and fields of a streamed answer to HEAD, with the length its body had.
MHD_Result queue_head(MHD_Connection* connection, const Reply& head, uint64_t length) {
  MHD_Response* response = MHD_create_response_from_callback(length, 1024, &read_nothing, nullptr, nullptr);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, head.content_type.c_str());
  for (const auto& [name, value] : head.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(head.status), response);
  MHD_destroy_response(response);
  return queued;
}

HttpServer::Peer* peer_of(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<HttpServer::Peer*>(info->socket_context) : nullptr;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HttpServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* peer = new HttpServer::Peer;
    if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      peer->fd = info->connect_fd;
    }
    *socket_context = peer;
    server->peer_started(peer);
  } else if (auto* peer = static_cast<HttpServer::Peer*>(*socket_context)) {
    // Called before the socket is closed, so the deadline never cuts off a reused descriptor.
    server->peer_closed(peer);
    delete peer;
    *socket_context = nullptr;
  }
}

void* on_request_line(void*, const char* uri, MHD_Connection*) {
  auto* exchange = new HttpServer::Exchange;
  exchange->target = uri ? uri : "";
  return exchange;
}

void on_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode) {
  auto* ex = static_cast<HttpServer::Exchange*>(*con_cls);
  if (ex && ex->stream) ex->stream->consumer_gone();
  delete ex;
  *con_cls = nullptr;
  // The next request's head is due from now.
  if (auto* peer = peer_of(connection)) {
    std::lock_guard lock(static_cast<HttpServer*>(cls)->peers_mutex());
    peer->awaiting_head = true;
    peer->since = std::chrono::steady_clock::now();
  }
}

// The request as the handlers see it; nullopt when its multipart body is not well formed.
std::optional<httplib::Request> build_request(HttpServer::Exchange& ex, const char* method, const char* version,
                               MHD_Connection* connection) {
  httplib::Request req;
  req.method = method;
  req.version = version;
  req.target = ex.target;
  const auto question = ex.target.find('?');
  req.path = httplib::detail::decode_url(ex.target.substr(0, question), false);
  if (question != std::string::npos) httplib::detail::parse_query_text(ex.target.substr(question + 1), req.params);
  for (auto& [name, value] : ex.fields) req.headers.emplace(std::move(name), std::move(value));
  req.body = std::move(ex.body);
  if (req.get_header_value("Content-Type").rfind("multipart/form-data", 0) == 0) {
    // The parts replace the body they were cut from, so an upload is held once, not twice.
    auto parts = parse_multipart(req.get_header_value("Content-Type"), req.body);
    if (!parts) return std::nullopt;
    req.files = std::move(*parts);
    std::string().swap(req.body);
  }
  if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    } else if (addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    }
    req.remote_addr = text;
  }
  return req;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload_data, size_t* upload_data_size, void** con_cls) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* ex = static_cast<HttpServer::Exchange*>(*con_cls);
  if (!ex) {
    ex = new HttpServer::Exchange;
    ex->target = url ? url : "";
    *con_cls = ex;
  }
  if (!ex->started) {
    // Header fields are complete; the body (if any) has not been read yet.
    ex->started = true;
    if (auto* peer = peer_of(connection)) {
      std::lock_guard lock(server->peers_mutex());
      peer->awaiting_head = false;
    }
    Collected collected;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_field, &collected);
    ex->fields = std::move(collected.fields);
    if (auto refusal = framing_refusal(ex->fields, server->limits())) {
      return queue_reply(connection, detail_reply(refusal->first, refusal->second), true);
    }
    return MHD_YES;
  }
  if (ex->ready) {
    if (ex->stream) return queue_stream(connection, ex->reply, ex->stream);
    if (ex->head_length) return queue_head(connection, ex->reply, *ex->head_length);
    return queue_reply(connection, std::move(ex->reply));
  }
  if (*upload_data_size > 0) {
    // A chunked body has no declared size; it is counted as it arrives and dropped past the limit.
    if (ex->too_large || ex->body.size() + *upload_data_size > server->limits().max_body_bytes) {
      ex->too_large = true;
      std::string().swap(ex->body);
    } else {
      ex->body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (ex->too_large) {
    return queue_reply(connection, detail_reply(413, "Request body too large."), true);
  }

  // The request is complete: a worker runs the handler while the connection waits, and the loop
  // goes on serving every other connection.
  MHD_suspend_connection(connection);
  const std::string method_text = method, version_text = version;
  const auto* fd_info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const int fd = fd_info ? fd_info->connect_fd : -1;
  const bool accepted = server->submit([server, ex, connection, fd, method_text, version_text] {
    auto stream = std::make_shared<ChunkStream>(ex, connection, fd, *server, method_text == "HEAD");
    auto req = build_request(*ex, method_text.c_str(), version_text.c_str(), connection);
    Reply reply = req ? server->handler()(*req, *stream) : detail_reply(400, "Malformed multipart body.");
    if (reply.producer) {
      try {
        produce_body(reply, *stream);
      } catch (...) {
        if (stream->begun()) {
          stream->end(/*complete=*/false);
        } else {
          reply = detail_reply(500, "Internal Server Error");
        }
      }
    }
    if (stream->begun()) {
      // The exchange belongs to the loop now; only the stream is shared.
      if (stream->total() >= kTrimAfterBytes) malloc_trim(0);
      return;
    }
    ex->reply = std::move(reply);
    ex->ready = true;
    MHD_resume_connection(connection);
  });
  if (!accepted) {
    MHD_resume_connection(connection);
    ex->reply = detail_reply(503, "Server is stopping.");
    ex->ready = true;
  }
  return MHD_YES;
}

}  // namespace

std::optional<std::pair<int, std::string>> framing_refusal(
    const std::vector<std::pair<std::string, std::string>>& fields, const ServerLimits& limits) {
  if (fields.size() > limits.max_header_fields) return std::pair{431, std::string("Too many header fields.")};
  std::optional<std::string> length;
  bool chunked = false;
  int hosts = 0;
  for (const auto& [name, value] : fields) {
    if (name.find_first_of(" \t") != std::string::npos) return std::pair{400, std::string("Malformed header field.")};
    const std::string key = ascii_lower(name);
    if (key == "content-length") {
      const std::string_view v = trim_view(value);
      if (!all_digits(v) || v.size() > 18 || (length && *length != v)) {
        return std::pair{400, std::string("Malformed Content-Length.")};
      }
      length = std::string(v);
    } else if (key == "transfer-encoding") {
      if (ascii_lower(trim_view(value)) != "chunked" || chunked) {
        return std::pair{400, std::string("Unsupported Transfer-Encoding.")};
      }
      chunked = true;
    } else if (key == "host") {
      ++hosts;
    }
  }
  if (hosts > 1) return std::pair{400, std::string("Invalid Host header.")};
  if (length && chunked) return std::pair{400, std::string("Content-Length and Transfer-Encoding together.")};
  if (length && std::stoull(*length) > limits.max_body_bytes) {
    return std::pair{413, std::string("Request body too large.")};
  }
  return std::nullopt;
}

std::optional<httplib::MultipartFormDataMap> parse_multipart(std::string_view content_type, std::string_view body) {
  const auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  httplib::MultipartFormDataMap parts;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return parts;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    httplib::MultipartFormData part;
    bool has_name = false;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      const size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string key = ascii_lower(trim_view(line.substr(0, colon)));
      const std::string_view value = trim_view(line.substr(colon + 1));
      if (key == "content-disposition") {
        if (auto name = header_param(value, "name")) {
          part.name = *name;
          has_name = true;
        }
        if (auto filename = header_param(value, "filename")) part.filename = *filename;
      } else if (key == "content-type") {
        part.content_type = std::string(value);
      }
    }
    if (!has_name) return std::nullopt;
    const size_t content_start = head_end + 4;
    const size_t next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(content_start, next - content_start));
    std::string name = part.name;
    parts.emplace(std::move(name), std::move(part));
    pos = next + 2 + delimiter.size();
  }
}

HttpServer::HttpServer(ServerLimits limits, RequestHandler handler)
    : m_limits(limits), m_handler(std::move(handler)) {}

HttpServer::~HttpServer() {
  stop();
  if (m_listen_fd >= 0) ::close(m_listen_fd);
}

int HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, m_limits.listen_queue) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  m_listen_fd = fd;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

bool HttpServer::submit(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_pool_closed) return false;
    m_jobs.push_back(std::move(job));
    ++m_waiting_jobs;
  }
  m_jobs_cv.notify_one();
  return true;
}

void HttpServer::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_jobs_cv.wait(lock, [&] { return !m_jobs.empty() || m_pool_closed; });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
      --m_waiting_jobs;
    }
    job();
  }
}

void HttpServer::peer_started(Peer* peer) {
  std::lock_guard lock(m_peers_mutex);
  m_peers.push_back(peer);
}

void HttpServer::peer_closed(Peer* peer) {
  std::lock_guard lock(m_peers_mutex);
  m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), peer), m_peers.end());
}

void HttpServer::watch_header_deadlines() {
  const auto deadline = std::chrono::milliseconds(m_limits.header_deadline_ms);
  std::unique_lock lock(m_peers_mutex);
  while (!m_watchdog_stop) {
    m_watchdog_cv.wait_for(lock, kPollInterval);
    const auto now = std::chrono::steady_clock::now();
    for (Peer* peer : m_peers) {
      if (!peer->awaiting_head || peer->cut || peer->fd < 0 || now - peer->since < deadline) continue;
      // The loop sees the end of the stream and closes the connection the usual way.
      ::shutdown(peer->fd, SHUT_RDWR);
      peer->cut = true;
    }
  }
}

bool HttpServer::serve() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return true;
    if (m_listen_fd < 0 || m_daemon) return false;
    m_pool_closed = false;
  }
  for (unsigned i = 0; i < m_limits.workers; ++i) m_workers.emplace_back([this] { work(); });
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  m_daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request, this,
      MHD_OPTION_LISTEN_SOCKET, m_listen_fd,
      MHD_OPTION_CONNECTION_LIMIT, m_limits.max_connections,
      MHD_OPTION_CONNECTION_TIMEOUT, m_limits.idle_timeout_s,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.connection_memory,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_URI_LOG_CALLBACK, &on_request_line, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this,
      MHD_OPTION_END);
  bool ok = m_daemon != nullptr;
  if (ok) {
    m_listen_fd = -1;  // the daemon owns and closes it
    m_watchdog = std::thread([this] { watch_header_deadlines(); });
    m_running = true;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_stop; });
  }
  if (m_watchdog.joinable()) {
    {
      std::lock_guard lock(m_peers_mutex);
      m_watchdog_stop = true;
    }
    m_watchdog_cv.notify_all();
    m_watchdog.join();
  }
  // Let the workers finish what they hold (each resumes its connection; a streamed answer ends
  // cut off), then close everything.
  m_closing = true;
  {
    std::lock_guard lock(m_mutex);
    m_pool_closed = true;
  }
  m_jobs_cv.notify_all();
  for (auto& t : m_workers) t.join();
  m_workers.clear();
  if (m_daemon) MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
  m_running = false;
  return ok;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
}

}  // namespace lw::http
