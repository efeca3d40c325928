// The server under the frame, through real sockets: many held connections do not lock a new
// client out, requests that are too large, badly framed or too slow are refused before any route
// runs, and long answers are streamed without holding a worker past the client's stay.

#include "app/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/errors.hpp"
#include "app/main.hpp"
#include "app/services/matching.hpp"
#include "app/services/trades.hpp"
#include "support/test_server.hpp"

namespace lw::http_server_test {
namespace {

using testing::TempDir;
using testing::TestServer;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early (a refused body); the answer tells
    sent += static_cast<size_t>(n);
  }
}

// Sends the bytes and reads until the server closes the connection (or 30 s pass).
std::string round_trip(int port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) {
    ADD_FAILURE() << "connect failed";
    return {};
  }
  send_text(fd, request);
  std::string data;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string body_of(const std::string& answer) {
  const auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

std::string head_of(const std::string& answer) {
  const auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? answer : answer.substr(0, split + 2);
}

// The body of a chunked answer, and whether its last (empty) chunk arrived.
struct Dechunked {
  std::string body;
  bool complete = false;
};

Dechunked dechunk(const std::string& body) {
  Dechunked out;
  size_t pos = 0;
  for (;;) {
    const size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) return out;
    const size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    if (size == 0) {
      out.complete = body.compare(eol, 4, "\r\n\r\n") == 0;
      return out;
    }
    if (eol + 2 + size + 2 > body.size()) {
      out.body += body.substr(eol + 2);
      return out;
    }
    out.body += body.substr(eol + 2, size);
    pos = eol + 2 + size + 2;
  }
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string get_request(const std::string& target, const std::string& extra_fields = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_fields + "Connection: close\r\n\r\n";
}

// ---- no lock-out ----

TEST(ServerCapacity, HeldAndTricklingConnectionsDoNotLockOutANewClient) {
  TestServer server;
  // Keep-alive clients that made one request and stay connected, and clients that send part of a
  // request and then nothing: each of these held a worker of the former thread-per-connection
  // server, and 64 of them locked everyone else out.
  std::vector<int> held;
  for (int i = 0; i < 150; ++i) {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    send_text(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char buf[1024];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    held.push_back(fd);
  }
  for (int i = 0; i < 50; ++i) {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    send_text(fd, "POST /api/lookups/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n");
    held.push_back(fd);
  }
  const int upload = connect_to(server.port());
  send_text(upload, "POST /api/lookups/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{");
  held.push_back(upload);

  for (int i = 0; i < 3; ++i) {
    const std::string answer = round_trip(server.port(), get_request("/api/health"));
    EXPECT_EQ(status_of(answer), 200) << answer;
  }
  for (int fd : held) ::close(fd);
}

// ---- bounded requests ----

TEST(ServerLimitsTest, OversizedHeadersAreRefusedAndTheServerGoesOn) {
  TestServer server;
  std::string many_fields;
  for (int i = 0; i < 101; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  std::string few_fields;
  for (int i = 0; i < 90; ++i) few_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  const struct {
    const char* name;
    std::string fields;
    int status;
  } cases[] = {
      {"101 fields", many_fields, 431},
      {"90 fields", few_fields, 200},
      {"one field of 200 KB", "X-Big: " + std::string(200 * 1024, 'a') + "\r\n", 431},
      {"a 200 KB request target", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.status == 0 ? "/api/health?x=" + std::string(200 * 1024, 'a') : "/api/health";
    const std::string answer = round_trip(server.port(), get_request(target, c.fields));
    if (c.status == 0) {
      EXPECT_GE(status_of(answer), 400) << answer.substr(0, 200);
      EXPECT_LT(status_of(answer), 500) << answer.substr(0, 200);
    } else {
      EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    }
    EXPECT_EQ(status_of(round_trip(server.port(), get_request("/api/health"))), 200);
  }
}

TEST(ServerLimitsTest, UploadsOverTheLimitAre413BeforeTheBodyIsRead) {
  TestServer server(std::map<std::string, std::string>{{"LW_MAX_UPLOAD_MB", "1"}});
  const std::string head = "POST /api/lookups/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Connection: close\r\n";
  // Declared too large: answered from the header fields alone (no body is ever sent here).
  std::string answer = round_trip(server.port(), head + "Content-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n");
  EXPECT_EQ(status_of(answer), 413) << answer;
  EXPECT_EQ(body_of(answer), R"({"detail":"Request body too large."})");

  // A chunked body is counted as it arrives.
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(64 * 1024, ' ');
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  answer = round_trip(server.port(), chunked);
  EXPECT_EQ(status_of(answer), 413) << answer.substr(0, 200);

  // At the limit the route reads it (and its own rules answer).
  std::string body = R"({"name": "Big)" + std::string((1 << 20) - 100, 'x') + "\"}";
  answer = round_trip(server.port(), head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_NE(status_of(answer), 413);
  EXPECT_LT(status_of(answer), 500) << answer.substr(0, 300);
}

TEST(ServerLimitsTest, UploadLimitSettingMustBeAWholeNumber) {
  for (const char* bad : {"abc", "0", "-5", "1.5", "12345678"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    EXPECT_THROW(testing::test_paths(dir.path(), {{"LW_MAX_UPLOAD_MB", bad}}), std::invalid_argument);
  }
  TempDir dir;
  EXPECT_EQ(testing::test_paths(dir.path()).max_upload_mb, 256u);
  EXPECT_EQ(testing::test_paths(dir.path(), {{"LW_MAX_UPLOAD_MB", "12"}}).max_upload_mb, 12u);
}

TEST(ServerLimitsTest, RangeRequestsGetTheWholeAnswerOnce) {
  TestServer server;
  const std::string whole = body_of(round_trip(server.port(), get_request("/api/health")));
  ASSERT_FALSE(whole.empty());
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 40; ++i) ranges += ",0-";
  for (const std::string& range : {ranges, std::string("bytes=0-3")}) {
    SCOPED_TRACE(range);
    const std::string answer = round_trip(server.port(), get_request("/api/health", "Range: " + range + "\r\n"));
    EXPECT_EQ(status_of(answer), 200);
    EXPECT_EQ(body_of(answer), whole);
  }
}

// ---- strict framing ----

TEST(ServerFraming, MalformedOrConflictingFramingIs400) {
  TestServer server;
  const std::string body = R"({"name":"Framed"})";  // 17 bytes
  const struct {
    const char* name;
    std::string fields;
    int status;
  } cases[] = {
      {"digits and letters", "Content-Length: 17abc\r\n", 400},
      {"a plus sign", "Content-Length: +17\r\n", 400},
      {"a negative length", "Content-Length: -17\r\n", 400},
      {"two different lengths", "Content-Length: 17\r\nContent-Length: 18\r\n", 400},
      {"length and chunked", "Content-Length: 17\r\nTransfer-Encoding: chunked\r\n", 400},
      {"an unknown transfer coding", "Transfer-Encoding: gzip\r\n", 400},
      {"a plain length", "Content-Length: 17\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        round_trip(server.port(), "POST /api/lookups/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                    c.fields + "Connection: close\r\n\r\n" + body);
    EXPECT_EQ(status_of(answer), c.status) << answer;
  }
  // Only the well-framed request reached the route.
  auto accounts = testing::json_of(server.get("/api/lookups/accounts"));
  int framed = 0;
  for (const auto& a : accounts) framed += a.value("name", "") == "Framed";
  EXPECT_EQ(framed, 1) << accounts.dump();
}

TEST(ServerFraming, HostHeaderIsReadStrictly) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  const struct {
    std::string fields;
    bool served;
  } cases[] = {
      {"Host : evil.com\r\n", false},
      {"Host:\r\n", false},
      {"Host: [::1]evil.com\r\n", false},
      {"Host: localhost:1@evil.com\r\n", false},
      {"Host: localhost:" + port + "x\r\n", false},
      {"Host: local host\r\n", false},
      {"Host: 127.0.0.1\r\nHost: evil.com\r\n", false},
      {"Host: localhost:" + port + "\r\n", true},
      {"Host: [::1]:" + port + "\r\n", true},
      {"Host: [::1]\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string answer = round_trip(server.port(), "GET /api/health HTTP/1.1\r\n" + c.fields + "Connection: close\r\n\r\n");
    if (c.served) {
      EXPECT_EQ(status_of(answer), 200) << answer;
    } else {
      EXPECT_GE(status_of(answer), 400) << answer;
      EXPECT_LT(status_of(answer), 500) << answer;
    }
  }
}

TEST(ServerFraming, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server;
  const std::string answer = round_trip(server.port(),
                                      "GET /api/system/first-run HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                      "GET /api/nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const auto first = answer.find("\"is_empty\"");
  const auto second = answer.find("\"detail\":\"Not Found\"");
  const auto third = answer.find("\"status\":\"ok\"");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  ASSERT_NE(third, std::string::npos) << answer;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST(ServerFraming, HeadAnswersTheHeaderFieldsWithoutABody) {
  TestServer server;
  const std::string answer = round_trip(server.port(), "HEAD /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_EQ(body_of(answer), "");
}

TEST(ServerFraming, MalformedMultipartBodiesAre400) {
  TestServer server;
  const struct {
    const char* name;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"no boundary", "multipart/form-data", "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--x--\r\n"},
      {"no closing delimiter", "multipart/form-data; boundary=x", "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"},
      {"a part without a name", "multipart/form-data; boundary=x", "--x\r\nContent-Type: text/plain\r\n\r\n1\r\n--x--\r\n"},
      {"no delimiter at all", "multipart/form-data; boundary=x", "just text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = server.send("POST", "/api/import/tos", c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
  }
}

TEST(ServerFraming, MultipartPartsKeepTheirNamesFilesAndBytes) {
  const std::string body =
      "preamble\r\n--b0undary\r\nContent-Disposition: form-data; name=\"timestamp_timezone\"\r\n\r\nAmerica/Chicago\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".csv\"\r\n"
      "Content-Type: text/csv\r\n\r\nx,y\r\n--b0und\r\n1,2\r\n--b0undary--\r\n";
  auto parts = http::parse_multipart("multipart/form-data; boundary=\"b0undary\"", body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ(parts->find("timestamp_timezone")->second.content, "America/Chicago");
  EXPECT_EQ(parts->find("timestamp_timezone")->second.filename, "");
  const auto& file = parts->find("file")->second;
  EXPECT_EQ(file.filename, "a \"b\".csv");
  EXPECT_EQ(file.content_type, "text/csv");
  EXPECT_EQ(file.content, "x,y\r\n--b0und\r\n1,2");
}

// ---- header deadline ----

// A bare server with the given limits whose every answer is {} (the frame's own rules only).
class BareServer {
 public:
  explicit BareServer(http::ServerLimits limits)
      : BareServer(limits, [](const httplib::Request&, http::ReplyStream&) { return http::detail_reply(200, "ok"); }) {}
  BareServer(http::ServerLimits limits, http::RequestHandler handler) : m_server(limits, std::move(handler)) {
    m_port = m_server.bind("127.0.0.1", 0);
    m_thread = std::thread([this] { m_server.serve(); });
    wait_for([&] { return m_server.is_running(); });
  }
  ~BareServer() {
    m_server.stop();
    m_thread.join();
  }
  int port() const { return m_port; }

 private:
  http::HttpServer m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Sends `text` a byte at a time with `gap` between bytes; true when the server closed the
// connection before all of it was sent (what was answered, if anything, goes to `answer`).
bool trickle_is_cut_off(int fd, const std::string& text, std::chrono::milliseconds gap, std::string* answer = nullptr) {
  for (char c : text) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return true;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0 && answer) answer->append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(gap);
  }
  return false;
}

TEST(ServerHeaderDeadline, AHeadTrickledPastTheDeadlineIsCutOff) {
  http::ServerLimits limits;
  limits.header_deadline_ms = 1500;
  limits.idle_timeout_s = 60;  // only the deadline can end these connections
  BareServer server(limits);
  const std::string head = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(40, 'a') + "\r\n\r\n";

  // A byte every 100 ms: well within the silence time-out, but the head would take 6 s.
  const auto start = std::chrono::steady_clock::now();
  int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(trickle_is_cut_off(fd, head, std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  ::close(fd);

  // The deadline counts again from each answer: a keep-alive client is served, then cut off when
  // its next head trickles.
  fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  std::string answer;
  EXPECT_FALSE(trickle_is_cut_off(fd, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::milliseconds(0), &answer));
  ASSERT_TRUE(wait_for([&] {
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
    return answer.find("\"ok\"}") != std::string::npos;
  }));
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_TRUE(trickle_is_cut_off(fd, head, std::chrono::milliseconds(100)));
  ::close(fd);

  // A head that arrives in time, even in pieces, is answered.
  fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  answer.clear();
  EXPECT_FALSE(trickle_is_cut_off(fd, "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                  std::chrono::milliseconds(5), &answer));
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(status_of(answer), 200) << answer;
  ::close(fd);
}

// ---- streamed answers ----

// A journal of `count` closed trades, one ticker each (enough for a trade list of several chunks).
void add_closed_trades(const db::Database& db, int count) {
  db::Connection conn = db.connect();
  conn.execute("INSERT INTO accounts (name, display_name) VALUES ('Main', 'Main account')");
  const int64_t account = conn.last_insert_rowid();
  std::vector<std::string> tickers;
  for (int i = 0; i < count; ++i) {
    const std::string ticker = "T" + std::to_string(i);
    const std::string day = "2024-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    const char* sql =
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 'TOS', ?)";
    conn.execute(sql, account, ticker, day + "T09:31:00", day, "Buy", 100.0, 10.0 + i * 0.01, ticker + "-b");
    conn.execute(sql, account, ticker, day + "T15:59:00", day, "Sell", 100.0, 10.5 + i * 0.01, ticker + "-s");
    tickers.push_back(ticker);
  }
  matching::rebuild_assignments_for_account_tickers(db, account, tickers);
}

TEST(ServerStreaming, LongAnswersArriveWholeInChunksAndShortOnesKeepTheirLength) {
  TestServer server;
  add_closed_trades(server.db(), 800);
  // The bodies as they were made before streaming: the whole list in one string.
  JsonWriter whole;
  whole.begin_array();
  trades::for_each_trade_summary(server.db(), {}, [&](schemas::TradeSummary&& s) { write_json(whole, s); });
  whole.end_array();
  const std::string list = whole.take();
  const std::string csv = trades::export_trades_csv(server.db(), {});
  ASSERT_GT(list.size(), 4 * http::kStreamChunkBytes);  // several chunks, and more than the unsent backlog
  ASSERT_GT(csv.size(), http::kStreamChunkBytes);

  const struct {
    const char* target;
    const std::string& expected;
  } cases[] = {{"/api/trades", list}, {"/api/trades/export.csv", csv}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer = round_trip(server.port(), get_request(c.target));
    EXPECT_EQ(status_of(answer), 200) << head_of(answer);
    EXPECT_NE(head_of(answer).find("Transfer-Encoding: chunked"), std::string::npos) << head_of(answer);
    const Dechunked body = dechunk(body_of(answer));
    EXPECT_TRUE(body.complete);
    EXPECT_EQ(body.body, c.expected);
    // A real client reads the same bytes.
    auto res = server.get(c.target);
    EXPECT_EQ(res->body, c.expected);
  }
  auto res = server.get("/api/trades/export.csv");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"trades.csv\"");

  // One page fits in a chunk: sent whole with its length, as before.
  const std::string page = round_trip(server.port(), get_request("/api/trades?limit=2"));
  EXPECT_NE(head_of(page).find("Content-Length: "), std::string::npos) << head_of(page);
  EXPECT_EQ(head_of(page).find("chunked"), std::string::npos) << head_of(page);
  EXPECT_EQ(testing::json_of(server.get("/api/trades?limit=2")).size(), 2u);

  // HEAD gets the status and fields only, with the length of the whole list, and the server goes on.
  const std::string head = round_trip(server.port(), "HEAD /api/trades HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(head), 200) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(list.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(server.get("/api/health")->status, 200);
}

TEST(ServerStreaming, AClientLeavingMidAnswerFreesTheWorkerAndItsTransaction) {
  std::atomic<int> started{0}, ended{0}, closed{0};
  TestServer server({}, [&](App& app) {
    // An answer with no end that holds the write lock while it is sent: a leak of either the
    // worker or the transaction shows in the requests that follow.
    app.router().get("/api/test/endless", [&](const http::AppContext& ctx, http::Request&) {
      return http::stream_reply([&](JsonWriter& w) {
        ++started;
        db::Connection conn = ctx.db.connect();
        db::Transaction tx(conn, db::TxnMode::Immediate);
        try {
          w.begin_array();
          for (int i = 0; i < 2'000'000; ++i) {
            w.string(std::string(1000, 'x'));
            w.checkpoint();
          }
          w.end_array();
        } catch (const http::StreamClosed&) {
          ++closed;
          ++ended;
          throw;
        }
        ++ended;
      });
    });
  });
  // More abandoned answers than there are workers.
  const int clients = static_cast<int>(http::ServerLimits{}.workers) + 4;
  for (int i = 0; i < clients; ++i) {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    send_text(fd, get_request("/api/test/endless"));
    std::string first;
    char buf[8192];
    while (first.size() < 100'000) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      first.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(status_of(first), 200);
    ::close(fd);
  }
  EXPECT_TRUE(wait_for([&] { return ended == clients; })) << ended << " of " << clients << " ended";
  EXPECT_EQ(closed, clients);
  EXPECT_EQ(server.get("/api/health")->status, 200);
  // The write lock and transaction were given back: a write goes through.
  auto res = server.post_json("/api/lookups/accounts", {{"name", "After"}});
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST(ServerStreaming, AFailureMidAnswerBreaksItAndOneBeforeTheFirstChunkIsAnsweredAsUsual) {
  TestServer server({}, [](App& app) {
    // Fails once `after` bytes are written.
    auto failing = [](size_t after, auto fail) {
      return [after, fail](const http::AppContext&, http::Request&) {
        return http::stream_reply([after, fail](JsonWriter& w) {
          w.begin_array();
          for (size_t written = 0; written < after; written += 1000) {
            w.string(std::string(998, 'x'));
            w.checkpoint();
          }
          fail();
        });
      };
    };
    app.router().get("/api/test/late-failure", failing(5 * http::kStreamChunkBytes, [] { throw std::runtime_error("disk gone"); }));
    app.router().get("/api/test/early-failure", failing(1000, [] { throw std::runtime_error("disk gone"); }));
    app.router().get("/api/test/early-refusal", failing(1000, [] { throw RequestError("Account not found."); }));
  });
  const std::string answer = round_trip(server.port(), get_request("/api/test/late-failure"));
  EXPECT_EQ(status_of(answer), 200) << head_of(answer);
  const Dechunked body = dechunk(body_of(answer));
  EXPECT_FALSE(body.complete);
  EXPECT_GE(body.body.size(), http::kStreamChunkBytes);
  auto client = server.client();
  EXPECT_FALSE(client.Get("/api/test/late-failure")) << "a cut-off answer must not read as whole";

  testing::expect_detail(server.get("/api/test/early-failure"), 500, "Internal Server Error");
  testing::expect_detail(server.get("/api/test/early-refusal"), 404, "Account not found.");
  EXPECT_EQ(server.get("/api/health")->status, 200);
}

// ---- slow readers ----

// Clients with a tiny receive buffer that ask for `target` and then take a few bytes every 20 ms
// (about 800 bytes a second), as a stalled or hostile reader does, until the server closes them.
class SlowReaders {
 public:
  SlowReaders(int port, const std::string& target, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int small = 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      send_text(fd, get_request(target));
      m_fds.push_back(fd);
    }
    m_thread = std::thread([this] { pump(); });
  }
  ~SlowReaders() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_fds) ::close(fd);
  }
  // Readers the server has closed.
  int closed() const { return m_closed; }

 private:
  void pump() {
    std::vector<bool> open(m_fds.size(), true);
    while (!m_stop && m_closed < static_cast<int>(m_fds.size())) {
      for (size_t i = 0; i < m_fds.size(); ++i) {
        if (!open[i]) continue;
        char buf[16];
        const ssize_t n = ::recv(m_fds[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          open[i] = false;
          ++m_closed;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::vector<int> m_fds;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_closed{0};
  std::thread m_thread;
};

// A bare server's answers: /endless never ends (/endless-writing also holds a write transaction
// while it is sent), /long is what write_long writes, and any other is {"detail":"ok"}.
struct EndlessAnswers {
  explicit EndlessAnswers(const db::Database& db) : db(db) {}
  http::RequestHandler handler() {
    return [this](const httplib::Request& req, http::ReplyStream&) {
      if (req.path == "/long") return http::stream_reply(write_long);
      if (req.path != "/endless" && req.path != "/endless-writing") return http::detail_reply(200, "ok");
      const bool writing = req.path == "/endless-writing";
      return http::stream_reply([this, writing](JsonWriter& w) {
        ++started;
        db::Connection conn = this->db.connect();
        std::optional<db::Transaction> tx;
        if (writing) tx.emplace(conn, db::TxnMode::Immediate);
        try {
          w.begin_array();
          for (;;) {
            w.string(std::string(998, 'x'));
            w.checkpoint();
          }
        } catch (const http::StreamClosed&) {
          ++stopped;
          throw;
        }
      });
    };
  }
  static void write_long(JsonWriter& w) {
    w.begin_array();
    for (int i = 0; i < 8000; ++i) {
      w.string(std::to_string(i) + std::string(990, 'y'));
      w.checkpoint();
    }
    w.end_array();
  }

  const db::Database& db;
  std::atomic<int> started{0}, stopped{0};
};

TEST(ServerSlowReaders, ASlowReaderIsCutOffAndItsWorkerAndTransactionAreFreed) {
  TempDir dir;
  db::Database db((dir.path() / "journal.db").string());
  db.connect().execute("CREATE TABLE t (x INTEGER)");
  EndlessAnswers answers(db);
  http::ServerLimits limits;
  limits.workers = 1;
  limits.idle_timeout_s = 60;  // only the drain rule can end the reader
  limits.drain_window_ms = limits.busy_drain_window_ms = 1000;
  BareServer server(limits, answers.handler());

  const auto start = std::chrono::steady_clock::now();
  SlowReaders reader(server.port(), "/endless-writing", 1);
  ASSERT_TRUE(wait_for([&] { return reader.closed() == 1; })) << "the slow reader was never cut off";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "cut before its window";
  ASSERT_TRUE(wait_for([&] { return answers.stopped == 1; })) << "the producer went on after the cut";

  // Its transaction was rolled back (a write goes through) and its worker, the only one, is free.
  db::Connection conn = db.connect();
  db::Transaction tx(conn, db::TxnMode::Immediate);
  conn.execute("INSERT INTO t (x) VALUES (1)");
  tx.commit();
  EXPECT_EQ(status_of(round_trip(server.port(), get_request("/health"))), 200);
}

TEST(ServerSlowReaders, MoreSlowReadersThanWorkersDoNotLockOutANewClientNorCutAFastOne) {
  TempDir dir;
  db::Database db((dir.path() / "journal.db").string());
  EndlessAnswers answers(db);
  http::ServerLimits limits;
  limits.workers = 2;
  limits.idle_timeout_s = 60;
  // Only the rule for a crowded server can free a worker within the test.
  limits.drain_window_ms = 60'000;
  limits.busy_drain_window_ms = 1000;
  BareServer server(limits, answers.handler());
  JsonWriter whole;
  EndlessAnswers::write_long(whole);
  const std::string expected = whole.take();

  // Each worker waits on a slow reader, and more readers wait for a worker.
  SlowReaders readers(server.port(), "/endless", 5);
  ASSERT_TRUE(wait_for([&] { return answers.started >= 2; }));

  // A fast reader of a long answer, and a new client's health check, queue behind them.
  std::string long_answer;
  std::thread fast([&] { long_answer = round_trip(server.port(), get_request("/long")); });
  const std::string health = round_trip(server.port(), get_request("/health"));
  fast.join();
  EXPECT_EQ(status_of(health), 200) << health;
  EXPECT_EQ(status_of(long_answer), 200) << head_of(long_answer);
  const Dechunked body = dechunk(body_of(long_answer));
  EXPECT_TRUE(body.complete);
  EXPECT_EQ(body.body.size(), expected.size());
  EXPECT_TRUE(body.body == expected);
  EXPECT_GE(readers.closed(), 1);
}

// ---- origin check off loopback ----

TEST(ServerOrigin, WritesFromForeignPagesAreRefusedOnANonLoopbackAddressToo) {
  TempDir dir;
  // Bound for the network ("0.0.0.0"); the test reaches it through loopback.
  App app(testing::test_paths(dir.path()), "0.0.0.0");
  std::atomic<int> writes{0};
  app.router().post("/api/test/write", [&](const http::AppContext&, http::Request&) {
    ++writes;
    return http::detail_reply(200, "written");
  });
  const int port = app.bind_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { app.listen_after_bind(); });
  ASSERT_TRUE(app.wait_until_ready());

  const std::string post = "POST /api/test/write HTTP/1.1\r\nHost: 192.168.1.10:8000\r\nContent-Length: 2\r\n"
                           "Content-Type: application/json\r\nConnection: close\r\n";
  EXPECT_EQ(status_of(round_trip(port, post + "Origin: http://evil.example\r\n\r\n{}")), 403);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(status_of(round_trip(port, post + "Origin: http://192.168.1.10:8000\r\n\r\n{}")), 200);
  EXPECT_EQ(status_of(round_trip(port, post + "\r\n{}")), 200);
  EXPECT_EQ(writes, 2);
  // Any host name addresses a server bound for the network.
  EXPECT_EQ(status_of(round_trip(port, "GET /api/health HTTP/1.1\r\nHost: journal.lan\r\nConnection: close\r\n\r\n")), 200);

  app.stop();
  serving.join();
}

}  // namespace
}  // namespace lw::http_server_test
