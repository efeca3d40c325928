#include "app/http_server.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/text.hpp"

namespace lw::http {

namespace {

// Answers at least this large give their memory back to the system once sent, so a burst of
// large answers does not leave the process at its peak size.
constexpr size_t kTrimAfterBytes = size_t{1} << 20;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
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
};

namespace {

void* on_request_line(void*, const char* uri, MHD_Connection*) {
  auto* exchange = new HttpServer::Exchange;
  exchange->target = uri ? uri : "";
  return exchange;
}

void on_completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<HttpServer::Exchange*>(*con_cls);
  *con_cls = nullptr;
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
    Collected collected;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_field, &collected);
    ex->fields = std::move(collected.fields);
    if (auto refusal = framing_refusal(ex->fields, server->limits())) {
      return queue_reply(connection, detail_reply(refusal->first, refusal->second), true);
    }
    return MHD_YES;
  }
  if (ex->ready) return queue_reply(connection, std::move(ex->reply));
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
  const bool accepted = server->submit([server, ex, connection, method_text, version_text] {
    auto req = build_request(*ex, method_text.c_str(), version_text.c_str(), connection);
    ex->reply = req ? server->handler()(*req) : detail_reply(400, "Malformed multipart body.");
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
    }
    job();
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
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_END);
  bool ok = m_daemon != nullptr;
  if (ok) {
    m_listen_fd = -1;  // the daemon owns and closes it
    m_running = true;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_stop; });
  }
  // Let the workers finish what they hold (each resumes its connection), then close everything.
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
