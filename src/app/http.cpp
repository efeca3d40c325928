#include "app/http.hpp"

#include <algorithm>

namespace lw::http {

Reply detail_reply(int status, std::string_view detail) {
  JsonWriter w(64 + detail.size());
  w.begin_object();
  w.key("detail");
  w.string(detail);
  w.end_object();
  Reply r;
  r.status = status;
  r.body = w.take();
  return r;
}

Reply stream_reply(BodyProducer producer, std::string content_type) {
  Reply r;
  r.producer = std::move(producer);
  r.content_type = std::move(content_type);
  return r;
}

void produce_body(Reply& reply, ReplyStream& out) {
  const BodyProducer producer = std::move(reply.producer);
  reply.producer = nullptr;
  JsonWriter w(kStreamChunkBytes + 4096);
  w.drain_into(
      [&](std::string& text) {
        if (!out.begun()) {
          Reply head;
          head.status = reply.status;
          head.content_type = reply.content_type;
          head.headers = reply.headers;
          out.begin(head);
        }
        out.write(text);
        text.clear();
      },
      kStreamChunkBytes);
  producer(w);
  if (!out.begun()) {
    reply.body = w.take();
    return;
  }
  if (!w.buffer().empty()) out.write(w.buffer());
  out.end(/*complete=*/true);
  reply.streamed = true;
}

void RequestGate::lock_shared() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return !m_exclusive && m_waiting_exclusive == 0; });
  ++m_shared;
}

void RequestGate::unlock_shared() {
  std::lock_guard lock(m_mutex);
  if (--m_shared == 0) m_cv.notify_all();
}

void RequestGate::lock() {
  std::unique_lock lock(m_mutex);
  ++m_waiting_exclusive;
  m_cv.wait(lock, [&] { return !m_exclusive && m_shared == 0; });
  --m_waiting_exclusive;
  m_exclusive = true;
}

void RequestGate::unlock() {
  std::lock_guard lock(m_mutex);
  m_exclusive = false;
  m_cv.notify_all();
}

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

}  // namespace

RouteDocs& RouteDocs::summary(std::string text) {
  doc().summary = std::move(text);
  return *this;
}

RouteDocs& RouteDocs::description(std::string text) {
  doc().description = std::move(text);
  return *this;
}

RouteDocs& RouteDocs::answers_file(std::string media_type, std::string what) {
  doc().file_media_type = std::move(media_type);
  doc().file_description = std::move(what);
  return *this;
}

RouteDoc& RouteDocs::doc() { return m_router.route(m_index).doc; }

RouteDocs Router::add(std::string method, std::string pattern, Handler h, Access access) {
  Compiled c;
  for (auto part : split_path(pattern)) {
    Segment seg;
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string_view name = part.substr(1, part.size() - 2);
      seg.param = true;
      if (auto colon = name.find(':'); colon != std::string_view::npos) {
        seg.rest = name.substr(colon + 1) == "path";
        name = name.substr(0, colon);
      }
      seg.text = std::string(name);
    } else {
      seg.text = std::string(part);
    }
    c.segments.push_back(std::move(seg));
  }
  m_routes.push_back(Route{std::move(method), std::move(pattern), std::move(h), access, {}});
  m_compiled.push_back(std::move(c));
  return RouteDocs(*this, m_routes.size() - 1);
}

bool Router::match_pattern(const Compiled& c, const std::vector<std::string_view>& parts,
                           std::map<std::string, std::string>* params) {
  size_t i = 0;
  for (; i < c.segments.size(); ++i) {
    const Segment& seg = c.segments[i];
    if (seg.rest) {
      if (i >= parts.size()) return false;
      if (params) {
        std::string rest;
        for (size_t k = i; k < parts.size(); ++k) {
          if (k > i) rest.push_back('/');
          rest.append(parts[k]);
        }
        (*params)[seg.text] = std::move(rest);
      }
      return true;
    }
    if (i >= parts.size()) return false;
    if (seg.param) {
      if (params) (*params)[seg.text] = std::string(parts[i]);
    } else if (seg.text != parts[i]) {
      return false;
    }
  }
  return i == parts.size();
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  const auto parts = split_path(path);
  // HEAD is answered by the GET route of the same path.
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  for (size_t i = 0; i < m_routes.size(); ++i) {
    if (!match_pattern(m_compiled[i], parts, nullptr)) continue;
    if (m_routes[i].method == wanted) {
      m.route = &m_routes[i];
      match_pattern(m_compiled[i], parts, &m.params);
      return m;
    }
    if (std::find(m.allowed.begin(), m.allowed.end(), m_routes[i].method) == m.allowed.end()) {
      m.allowed.push_back(m_routes[i].method);
    }
  }
  return m;
}

}  // namespace lw::http
