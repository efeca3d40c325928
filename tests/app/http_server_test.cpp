// The server under the frame, through real sockets: many held connections do not lock a new
// client out, and requests that are too large or badly framed are refused before any route runs.

#include "app/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/main.hpp"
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
