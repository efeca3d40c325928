#pragma once
// The routing layer every route group registers into: replies, the route table with path
// parameters, and the gate that lets a few routes run alone.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_paths.hpp"
#include "app/database.hpp"
#include "app/json_schema.hpp"
#include "app/json_writer.hpp"
#include "app/request.hpp"

namespace lw::http {

// Writes a body while it is sent (see Reply::producer).
using BodyProducer = std::function<void(JsonWriter&)>;

// What a handler answers.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // A body made while it is sent, for long listings: run once after the handler returns, still
  // inside the request (its gate, its error mapping), with a writer whose text goes to the client
  // in chunks as it grows. An answer that ends before its first chunk is due is sent whole, with
  // Content-Length, like any other; a failure before that point is answered as usual.
  BodyProducer producer;
  // The body has gone out through the stream; nothing is left to send.
  bool streamed = false;
};

// The server's side of an answer sent while it is made.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Sends the status and header fields of `head` and starts a body of unknown length. Once, before
  // any write.
  virtual void begin(const Reply& head) = 0;
  // Hands the bytes to the client, waiting while too many earlier bytes are still unsent. Throws
  // StreamClosed when the client has gone, was cut off as too slow a reader, or the server is
  // stopping.
  virtual void write(std::string_view bytes) = 0;
  // Ends the body: whole when `complete`, else cut off, so the client sees a broken answer.
  virtual void end(bool complete) = 0;
  virtual bool begun() const = 0;
};

// The client of a streamed answer has gone or was cut off as too slow a reader (or the server is
// stopping): the producer stops here.
class StreamClosed : public std::runtime_error {
 public:
  StreamClosed() : std::runtime_error("the client has gone") {}
};

// Bytes a streamed answer gathers before it hands them to the client.
inline constexpr size_t kStreamChunkBytes = size_t{64} << 10;

// A reply whose body `producer` writes while it is sent.
Reply stream_reply(BodyProducer producer, std::string content_type = "application/json");

// A reply that serialises the record `make()` returns while it is sent (the record is still built
// whole; its text is not).
template <typename Make>
Reply json_stream_reply(Make make) {
  return stream_reply([make = std::move(make)](JsonWriter& w) { write_json(w, make()); });
}

// Runs `reply.producer` into `out`: a body that stays under one chunk becomes `reply.body`; a
// longer one goes out through `out` (begun with the reply's status and header fields, then ended
// whole) and `reply.streamed` is set. A failure of the producer propagates; `out.begun()` then
// tells whether the client has already received part of the answer.
void produce_body(Reply& reply, ReplyStream& out);

// Serialises a response record as the JSON answer.
template <typename T>
Reply json_reply(const T& record, int status = 200) {
  Reply r;
  r.status = status;
  r.body = to_json_text(record);
  return r;
}

// {"detail": message} with the given status.
Reply detail_reply(int status, std::string_view detail);

// Fixed for the life of the process and shared by every request.
struct AppContext {
  AppPaths paths;
  db::Database db;
};

using Handler = std::function<Reply(const AppContext&, Request&)>;

// Shared routes run side by side; an exclusive route waits for running requests to finish and
// holds every other request back until it is done. Waiting exclusive routes go first, so a
// stream of reads cannot starve an upload.
class RequestGate {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_shared = 0;
  int m_waiting_exclusive = 0;
  bool m_exclusive = false;
};

enum class Access { Shared, Exclusive };

// How the API description (openapi.hpp) presents one route; stated at registration.
struct RouteDoc {
  std::string summary;
  std::string description;
  InputDoc inputs;
  // The schema of the JSON answer (set by RouteDocs::answers).
  std::function<DocJson(SchemaSet&)> answer;
  // A download instead: its media type and what the file is.
  std::string file_media_type;
  std::string file_description;
};

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  Access access = Access::Shared;
  RouteDoc doc;
};

class Router;

// States what a route reads and answers, right after it is registered:
//
//   router.get("/api/trades", handler)
//       .summary("Trades, newest first")
//       .reads(http::query(schemas::kTradeListQuery))
//       .answers<std::vector<schemas::TradeSummary>>();
//
// `reads` takes the very specs the handler passes to req.inputs (a test checks they agree).
class RouteDocs {
 public:
  RouteDocs(Router& router, size_t index) : m_router(router), m_index(index) {}

  RouteDocs& summary(std::string text);
  RouteDocs& description(std::string text);
  template <typename... Specs>
  RouteDocs& reads(const Specs&... specs) {
    (specs.describe(doc().inputs), ...);
    return *this;
  }
  // A JSON answer of type T (a record, a list of records, ...), as json_reply or the handler's
  // own JsonWriter writes it.
  template <typename T>
  RouteDocs& answers() {
    doc().answer = [](SchemaSet& set) { return json_schema_of<T>(set); };
    return *this;
  }
  // A file download of the given media type.
  RouteDocs& answers_file(std::string media_type, std::string what);

 private:
  RouteDoc& doc();
  Router& m_router;
  size_t m_index;
};

// Route table. Patterns are literal segments, "{name}" (one segment) or a final "{name:path}"
// (the rest of the path). The first matching route wins, in registration order.
class Router {
 public:
  RouteDocs get(std::string pattern, Handler h) { return add("GET", std::move(pattern), std::move(h)); }
  RouteDocs post(std::string pattern, Handler h) { return add("POST", std::move(pattern), std::move(h)); }
  RouteDocs put(std::string pattern, Handler h) { return add("PUT", std::move(pattern), std::move(h)); }
  RouteDocs patch(std::string pattern, Handler h) { return add("PATCH", std::move(pattern), std::move(h)); }
  RouteDocs del(std::string pattern, Handler h) { return add("DELETE", std::move(pattern), std::move(h)); }
  // A route that runs alone (broker uploads, database-file import).
  RouteDocs exclusive(std::string method, std::string pattern, Handler h) {
    return add(std::move(method), std::move(pattern), std::move(h), Access::Exclusive);
  }
  RouteDocs add(std::string method, std::string pattern, Handler h, Access access = Access::Shared);

  struct Match {
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
    // Methods of routes whose pattern matches the path (for 405 answers).
    std::vector<std::string> allowed;
  };
  Match match(std::string_view method, std::string_view path) const;
  const std::vector<Route>& routes() const { return m_routes; }
  Route& route(size_t index) { return m_routes.at(index); }

 private:
  struct Segment {
    std::string text;
    bool param = false;
    bool rest = false;
  };
  struct Compiled {
    std::vector<Segment> segments;
  };
  static bool match_pattern(const Compiled& c, const std::vector<std::string_view>& parts,
                            std::map<std::string, std::string>* params);

  std::vector<Route> m_routes;
  std::vector<Compiled> m_compiled;
};

}  // namespace lw::http
