/*
 * Runs the server inside the test process and checks what surrounds the routes: how exceptions
 * become responses, unknown paths, front-end files, cross-origin headers, loopback checks,
 * exclusive routes, and start and stop. Fixtures hand TestServer a lambda that adds small test
 * routes to the App; the tests then send HTTP requests and compare status, headers and body. Where
 * the exact request target matters, raw_get writes the request straight to a socket. State that
 * handlers share with a test body lives in the fixture and is declared before the server, so it
 * exists before the first request and outlives the handlers.
 */
#include "app/main.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "support/taken_port.hpp"
#include "support/test_server.hpp"

namespace lw::main_test {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestServer;
using Env = std::map<std::string, std::string>;

// ---- a raw HTTP/1.1 exchange, so the request target reaches the server byte for byte ----

struct RawResponse {
  // Stays 0 when the exchange fails, which matches no expected status.
  int status = 0;
  std::string head;
  std::string body;
  // The leading line break in the key keeps a name from matching the tail of a longer header name.
  // The comparison is case-sensitive, and a missing header gives an empty string.
  std::string header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    // The head ends without a line break, so for the last header find() returns npos. The length
    // is then huge and substr() cuts it at the end of the text.
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// A failure is recorded without throwing and the partly filled response is returned, so a loop
// over targets goes on to its next case.
RawResponse raw_get(int port, const std::string& target) {
  RawResponse out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket failed";
    return out;
  }
  // A server that never answers makes recv() fail after 30 seconds instead of hanging the test.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect failed";
    ::close(fd);
    return out;
  }
  // The Host header has to name a loopback host, or the server answers 403 before it looks at the
  // path. "Connection: close" makes the server end the connection after its answer, which is what
  // ends the read loop below.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buf[4096];
  // Zero means the server closed the connection and a negative value means an error or timeout;
  // both end the loop, and the checks below judge whatever arrived.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const auto split = data.find("\r\n\r\n");
  if (data.rfind("HTTP/1.1 ", 0) != 0 || split == std::string::npos) {
    ADD_FAILURE() << "no HTTP answer for " << target << ": " << data;
    return out;
  }
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 404 Not Found" yields "404".
  out.status = std::stoi(data.substr(9, 3));
  out.head = data.substr(0, split);
  out.body = data.substr(split + 4);
  return out;
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the content is written out
  // before the caller goes on.
  std::ofstream(p, std::ios::binary) << text;
}

// Uses a connection of its own, so it does not look through the transaction of a handler. A query
// without a value gives -1, which equals neither of the counts the tests expect.
int64_t count_accounts(const TestServer& server, const std::string& name) {
  auto conn = server.db().connect();
  return conn.query_int("SELECT COUNT(*) FROM accounts WHERE name = ?", name).value_or(-1);
}

// ---- error convention ----

const char* const kRequestErrorMessages[] = {
    "Trade 12 not found.", "Not Found", "Account NOT FOUND", "nOt FoUnD anywhere",
    "Invalid side.",       "notfound",  "not  found",         "Nothing was found",
};

// Adds one route per way a handler can fail, plus an insert route that fails or commits depending
// on its path. The handlers run inside the real server, so the tests see the finished HTTP answer
// and not the exception.
class FrameErrors : public ::testing::Test {
 protected:
  FrameErrors()
      : m_server({}, [](App& app) {
          auto& r = app.router();
          // Handler and test share the message table, and the path carries an index because the
          // messages contain spaces. The index is used as it comes, so callers must stay within
          // the table.
          r.get("/api/test/request-error/{i}", [](const http::AppContext&, http::Request& req) -> http::Reply {
            auto [i] = req.inputs(http::path_int("i"));
            throw RequestError(kRequestErrorMessages[i]);
          });
          r.get("/api/test/http-error", [](const http::AppContext&, http::Request&) -> http::Reply {
            throw HttpError(409, "Backup already exists.");
          });
          r.get("/api/test/crash", [](const http::AppContext&, http::Request&) -> http::Reply {
            throw std::runtime_error("secret internals");
          });
          // An int does not derive from std::exception, so a handler for that type alone would
          // miss it.
          r.get("/api/test/crash-non-std", [](const http::AppContext&, http::Request&) -> http::Reply { throw 42; });
          r.post("/api/test/insert/{mode}", [](const http::AppContext& ctx, http::Request& req) -> http::Reply {
            auto [mode] = req.inputs(http::path_text("mode"));
            auto conn = ctx.db.connect();
            // Declared after conn and therefore destroyed before it, so the transaction ends while
            // its connection is still open.
            db::Transaction tx(conn);
            conn.execute("INSERT INTO accounts (name) VALUES (?)", "Account " + mode);
            // Both throws come after the INSERT and before commit(), so the row exists only inside
            // the open transaction when the handler is left.
            if (mode == "crash") throw std::runtime_error("after the insert");
            if (mode == "refuse") throw RequestError("Refused after the insert.");
            tx.commit();
            return http::detail_reply(200, "committed");
          });
        }) {}

  TestServer m_server;
};

// The first four messages contain "not found" in some mix of upper and lower case. The others come
// close but lack it: "notfound" has no space, "not  found" has two, and "Nothing was found" has a
// word in between.
TEST_F(FrameErrors, RequestErrorIs404WhenTheMessageSaysNotFoundElse400) {
  const int expected[] = {404, 404, 404, 404, 400, 400, 400, 400};
  for (size_t i = 0; i < std::size(kRequestErrorMessages); ++i) {
    SCOPED_TRACE(kRequestErrorMessages[i]);
    auto res = m_server.get("/api/test/request-error/" + std::to_string(i));
    // A result without a response converts to false, and the assertion leaves the test before
    // res-> is used on it.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, expected[i]);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(res->body), json({{"detail", kRequestErrorMessages[i]}}));
  }
}

TEST_F(FrameErrors, HttpErrorKeepsItsStatus) {
  auto res = m_server.get("/api/test/http-error");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(res->body, R"({"detail":"Backup already exists."})");
}

TEST_F(FrameErrors, UnexpectedFailuresAre500WithoutInternals) {
  for (const char* path : {"/api/test/crash", "/api/test/crash-non-std"}) {
    SCOPED_TRACE(path);
    auto res = m_server.get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // Comparing the whole body also proves that the text of the exception does not leak into the
    // answer.
    EXPECT_EQ(res->body, R"({"detail":"Internal Server Error"})");
  }
  // The server keeps serving.
  auto health = m_server.get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(FrameErrors, FailedRequestRollsBackWhatItHadNotCommitted) {
  auto crash = m_server.send("POST", "/api/test/insert/crash", "{}", "application/json");
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->status, 500);
  EXPECT_EQ(count_accounts(m_server, "Account crash"), 0);

  auto refuse = m_server.send("POST", "/api/test/insert/refuse", "{}", "application/json");
  ASSERT_TRUE(refuse);
  EXPECT_EQ(refuse->status, 400);
  EXPECT_EQ(refuse->body, R"({"detail":"Refused after the insert."})");
  EXPECT_EQ(count_accounts(m_server, "Account refuse"), 0);

  // The committed insert is the control: it shows that the two zero counts come from the rollback
  // and not from an insert that has no effect.
  auto ok = m_server.send("POST", "/api/test/insert/ok", "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(count_accounts(m_server, "Account ok"), 1);
}

// ---- unknown paths and methods ----

TEST(FrameRouting, UnknownApiPathsAre404ForEveryMethod) {
  TestServer server;
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    // Covers an unknown name, a known path with one segment too many, and the bare prefix with and
    // without a slash. The answer must be 404 and not 405, whatever the method.
    for (const char* path : {"/api/unknown", "/api/system/info/extra", "/api", "/api/"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      auto res = server.send(method, path, "{}", "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 404);
      EXPECT_EQ(res->body, R"({"detail":"Not Found"})");
    }
  }
}

// These paths exist for GET, so the answer names the permitted method in Allow instead of denying
// that the path exists.
TEST(FrameRouting, KnownPathWithWrongMethodIs405) {
  TestServer server;
  const struct {
    const char* method;
    const char* path;
  } cases[] = {{"DELETE", "/api/health"}, {"POST", "/api/system/info"}, {"PUT", "/api/system/first-run"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = server.send(c.method, c.path, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->get_header_value("Allow"), "GET");
    EXPECT_EQ(res->body, R"({"detail":"Method Not Allowed"})");
  }
}

TEST(FrameRouting, WithoutFrontEndFolderOtherPathsAre404) {
  // The folder does not exist, so there is no index.html to fall back on, and even "/" gets the
  // JSON error.
  TestServer server(Env{{"LW_FRONTEND_DIST", "/nonexistent/lw-frontend"}});
  for (const char* path : {"/", "/trades", "/assets/app.js"}) {
    SCOPED_TRACE(path);
    auto res = server.get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, R"({"detail":"Not Found"})");
  }
}

// ---- front-end fallback ----

constexpr const char* kIndex = "<!doctype html><title>front end</title>";
// The containment test searches bodies for the first two words, so this text has to keep starting
// with them.
constexpr const char* kSecret = "TOP SECRET OUTSIDE THE FRONT END";

class FrontendFallback : public ::testing::Test {
 protected:
  FrontendFallback() : m_dist(make_site(m_tmp.path())), m_server(Env{{"LW_FRONTEND_DIST", m_dist.string()}}) {}

  // tmp/secret.txt lies beside the front-end folder tmp/dist.
  static fs::path make_site(const fs::path& tmp) {
    const fs::path dist = tmp / "dist";
    write_file(dist / "index.html", kIndex);
    write_file(dist / "robots.txt", "User-agent: *");
    // The upper-case extension checks that the content type is found regardless of letter case.
    write_file(dist / "logo.SVG", "<svg/>");
    write_file(dist / "nested" / "page.json", R"({"page":1})");
    write_file(dist / "assets" / "app.js", "console.log(1);");
    write_file(dist / "assets" / "app.css", "body{}");
    write_file(tmp / "secret.txt", kSecret);
    write_file(tmp / "outside" / "secret.txt", kSecret);
    // Three of these links lead out of dist and must not be served. alias.txt points to a file
    // inside it and is served, so the decision rests on where a link ends and not on its being a
    // link.
    fs::create_symlink(tmp / "secret.txt", dist / "leak.txt");
    fs::create_directory_symlink(tmp / "outside", dist / "linked_dir");
    fs::create_symlink(tmp / "secret.txt", dist / "assets" / "leak.js");
    fs::create_symlink(dist / "robots.txt", dist / "alias.txt");
    return dist;
  }

  // Members are built in this order: the folder must exist before make_site fills it, and the site
  // before the server gets its path. Destruction runs the other way, so the server is gone before
  // its files are.
  TempDir m_tmp;
  fs::path m_dist;
  TestServer m_server;
};

// An existing file is served as itself. Another path, such as /trades/42 or the folder /nested,
// gets index.html with status 200, so that a route handled in the browser can be opened directly.
// Under /assets/ and /api/ a miss stays a 404, so a script request is not answered with an HTML
// page.
TEST_F(FrontendFallback, ServesFilesRoutesAndFolders) {
  const struct {
    std::string target;
    int status;
    std::string body;
    std::string content_type;
  } cases[] = {
      {"/", 200, kIndex, "text/html; charset=utf-8"},
      {"/index.html", 200, kIndex, "text/html; charset=utf-8"},
      {"/robots.txt", 200, "User-agent: *", "text/plain; charset=utf-8"},
      {"/logo.SVG", 200, "<svg/>", "image/svg+xml"},
      {"/nested/page.json", 200, R"({"page":1})", "application/json"},
      {"/alias.txt", 200, "User-agent: *", "text/plain; charset=utf-8"},
      {"/trades/42", 200, kIndex, "text/html; charset=utf-8"},
      {"/reports?tab=symbols", 200, kIndex, "text/html; charset=utf-8"},
      {"/nested", 200, kIndex, "text/html; charset=utf-8"},
      {"/nested/", 200, kIndex, "text/html; charset=utf-8"},
      {"/nested/missing.json", 200, kIndex, "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "console.log(1);", "text/javascript; charset=utf-8"},
      {"/assets/app.css", 200, "body{}", "text/css; charset=utf-8"},
      {"/assets/missing.js", 404, R"({"detail":"Not Found"})", "application/json"},
      {"/api/unknown", 404, R"({"detail":"Not Found"})", "application/json"},
      {"/api/", 404, R"({"detail":"Not Found"})", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse res = raw_get(m_server.port(), c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.header("Content-Type"), c.content_type);
  }
}

// The targets try to leave the folder by dot segments, percent-encoded dots and slashes, absolute
// paths, symbolic links and an encoded zero byte. Outside /assets/ they are treated as unknown
// routes and get index.html, so a 200 here does not mean that the file was found.
TEST_F(FrontendFallback, NeverServesAFileOutsideTheFolder) {
  // The path is absolute and starts with a slash. substr(1) drops it where the target already
  // supplies one, plain or as %2f.
  const std::string secret = (m_tmp.path() / "secret.txt").string();
  const struct {
    std::string target;
    int status;  // 200 = index.html
  } cases[] = {
      {"/../secret.txt", 200},
      {"/../../../../../../.." + secret, 200},
      {"/nested/../../secret.txt", 200},
      {"/%2e%2e/secret.txt", 200},
      {"/%2E%2E/secret.txt", 200},
      {"/%2e%2e%2fsecret.txt", 200},
      {"/..%2f..%2f..%2f..%2f..%2f..%2f..%2f.." + secret, 200},
      {"/nested%2f%2e%2e%2f%2e%2e%2fsecret.txt", 200},
      {"/" + secret, 200},
      {"//" + secret.substr(1), 200},
      {"/%2f" + secret.substr(1), 200},
      {"/leak.txt", 200},
      {"/linked_dir/secret.txt", 200},
      {"/index.html%00/../../secret.txt", 200},
      {"/assets/../../secret.txt", 404},
      {"/assets/%2e%2e/%2e%2e/secret.txt", 404},
      {"/assets/..%2f..%2fsecret.txt", 404},
      {"/assets/leak.js", 404},
      {"/assets//" + secret.substr(1), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse res = raw_get(m_server.port(), c.target);
    EXPECT_EQ(res.status, c.status);
    // Searched for in every answer, because the status alone cannot tell index.html from a leaked
    // file.
    EXPECT_EQ(res.body.find("TOP SECRET"), std::string::npos);
    if (c.status == 200) {
      EXPECT_EQ(res.body, kIndex);
    }
  }
}

TEST(FrontendContainment, ServeContainedFileChecksTheResolvedPath) {
  TempDir tmp;
  write_file(tmp.path() / "root" / "a.txt", "a");
  write_file(tmp.path() / "rootx" / "b.txt", "b");
  const fs::path root = tmp.path() / "root";
  EXPECT_TRUE(serve_contained_file(root, "a.txt"));
  // A root with a trailing slash must give the same answer as one without.
  EXPECT_TRUE(serve_contained_file(root.string() + "/", "a.txt"));
  // A sibling whose name starts with the root's name is still outside.
  EXPECT_FALSE(serve_contained_file(root, "../rootx/b.txt"));
  // An empty name resolves to the root folder itself, which is not a file.
  EXPECT_FALSE(serve_contained_file(root, ""));
  EXPECT_FALSE(serve_contained_file(root, "missing.txt"));
  // The length of 7 keeps the zero byte and the x after it. A name cut at the zero byte would be
  // a.txt, which exists, so the call has to refuse the name as a whole.
  EXPECT_FALSE(serve_contained_file(root, std::string("a.txt\0x", 7)));
}

// ---- cross-origin access ----

TEST(FrameCors, AllowedOriginsGetCredentialedAccess) {
  // The list holds blanks around its entries and one empty entry. Trimming and skipping leave
  // exactly the two origins tried below.
  TestServer server(Env{{"LW_CORS_ORIGINS", " http://app.test:3000 , ,http://other.test "}});
  for (const char* origin : {"http://app.test:3000", "http://other.test"}) {
    SCOPED_TRACE(origin);
    auto res = server.get("/api/health", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The origin is echoed back rather than answered with "*", because browsers reject the
    // wildcard for requests with credentials.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true");
  }
  // The default development origins are replaced by the setting.
  auto dev = server.get("/api/health", {{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(dev);
  EXPECT_FALSE(dev->has_header("Access-Control-Allow-Origin"));
}

TEST(FrameCors, DefaultOriginsAreTheDevelopmentServer) {
  TestServer server;
  // An origin matches as a whole: another port (5174) or another scheme (https) makes it a
  // different one.
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {{"http://127.0.0.1:5173", true},
               {"http://localhost:5173", true},
               {"http://localhost:5174", false},
               {"https://localhost:5173", false},
               {"http://evil.example", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto res = server.get("/api/health", {{"Origin", c.origin}});
    ASSERT_TRUE(res);
    // A foreign origin still gets its answer; the missing headers are what make the browser
    // withhold it from the page.
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->has_header("Access-Control-Allow-Origin"), c.allowed);
    EXPECT_EQ(res->has_header("Access-Control-Allow-Credentials"), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.origin);
    }
  }
}

TEST(FrameCors, PreflightFromAnAllowedOrigin) {
  TestServer server;
  auto c = server.client();
  auto res = c.Options("/api/lookups/accounts", {{"Origin", "http://localhost:5173"},
                                                 {"Access-Control-Request-Method", "PATCH"},
                                                 {"Access-Control-Request-Headers", "content-type,x-trace"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true");
  const std::string methods = res->get_header_value("Access-Control-Allow-Methods");
  // Looks for each method by itself, so the order and separators of the list are left open.
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) EXPECT_NE(methods.find(m), std::string::npos) << m;
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "content-type,x-trace");
}

TEST(FrameCors, PreflightFromAForeignOriginGetsNoAccess) {
  TestServer server;
  auto c = server.client();
  auto res = c.Options("/api/health", {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(res);
  // Leaves the exact refusal code open; what counts is that no permission is given.
  EXPECT_NE(res->status, 200);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Methods"));
}

// ---- loopback protection ----

TEST(FrameLoopback, IsLoopbackHost) {
  // Accepted are localhost in any letter case, names ending in .localhost, four-part addresses
  // starting with 127, and ::1, also in brackets or written out. The refused entries sit close to
  // those: a loopback name used as a prefix, a missing, extra or empty part, a part above 255 or
  // with too many digits, and a byte beyond ASCII, which is negative where char is signed.
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},        {"LocalHost", true},         {"app.localhost", true},
      {"127.0.0.1", true},        {"127.255.255.254", true},   {"127.1.2.3", true},
      {"::1", true},              {"[::1]", true},             {"0:0:0:0:0:0:0:1", true},
      {"", false},                {"evil.example", false},     {"localhost.evil.example", false},
      {"xlocalhost", false},      {".localhost", false},       {"127.0.0.256", false},
      {"127.0.0", false},         {"127.0.0.1.5", false},      {"127..0.1", false},
      {"127.0.0.1a", false},      {"127.0.0.1.evil.example", false}, {"128.0.0.1", false},
      {"0.0.0.0", false},         {"10.0.0.1", false},         {"::2", false},
      {"1127.0.0.1", false},      {"127.0.0.01234", false},    {"127.0.0.\xB9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_loopback_host(c.host), c.loopback);
  }
}

// Counts the runs of the writing handler, so a test can tell a request stopped before the handler
// from one that is answered 403 after the write has happened.
class FrameLoopbackServer : public ::testing::Test {
 protected:
  FrameLoopbackServer()
      : m_server({}, [this](App& app) {
          app.router().post("/api/test/write", [this](const http::AppContext&, http::Request&) {
            ++m_writes;
            return http::detail_reply(200, "written");
          });
        }) {}

  // The port is part of an origin and is known only once the server runs, so the string is built
  // on demand.
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(m_server.port()); }

  // Atomic because the handler increments it on a server thread while the test body reads it.
  std::atomic<int> m_writes{0};
  TestServer m_server;
};

TEST_F(FrameLoopbackServer, OnlyLoopbackHostNamesAreServed) {
  const std::string port = std::to_string(m_server.port());
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"evil.example:8000", 403},         {"evil.example", 403},
      {"127.0.0.1.evil.example:" + port, 403}, {"192.168.1.10:" + port, 403},
      {"localhost:" + port, 200},         {"127.0.0.1:" + port, 200},
      {"[::1]:" + port, 200},             {"LOCALHOST:" + port, 200},
      {"localhost", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto res = m_server.get("/api/health", {{"Host", c.host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(res->body, R"({"detail":"Host not allowed."})");
    }
  }
}

TEST_F(FrameLoopbackServer, WritesFromForeignPagesAreRefused) {
  const struct {
    std::string method;
    std::string origin;  // "" = no Origin header
    int status;
  } cases[] = {
      {"POST", "http://evil.example", 403},
      {"POST", "null", 403},
      {"POST", "http://127.0.0.1:1", 403},
      {"POST", "", 200},
      {"POST", own_origin(), 200},
      {"POST", "http://localhost:5173", 200},
      {"POST", "http://127.0.0.1:5173", 200},
  };
  int expected_writes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " origin=" + c.origin);
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    auto res = m_server.send(c.method, "/api/test/write", "{}", "application/json", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(res->body, R"({"detail":"Cross-origin request refused."})");
    } else {
      ++expected_writes;
    }
    // Checked after each request, so a handler that runs despite a refusal is caught at that case.
    // The count goes 0, 0, 0, 1, 2, 3, 4.
    EXPECT_EQ(m_writes, expected_writes);
  }
  // Other writing methods are refused the same way before routing.
  for (const char* method : {"PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    auto res = m_server.send(method, "/api/test/write", "{}", "application/json", {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
}

TEST_F(FrameLoopbackServer, ReadsFromForeignPagesPassWithoutCorsHeaders) {
  auto res = m_server.get("/api/health", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Credentials"));
}

// ---- exclusive routes ----

class FrameExclusive : public ::testing::Test {
 protected:
  // The two gated handlers first report that they have been entered and then block until the test
  // releases them, which lets a test fix the order of events without guessing at timing. A promise
  // can be set only once, so a test may call each gated route once.
  FrameExclusive()
      : m_server({}, [this](App& app) {
          app.router().exclusive("POST", "/api/test/exclusive", [this](const http::AppContext&, http::Request&) {
            m_exclusive_entered.set_value();
            m_release_exclusive.wait();
            return http::detail_reply(200, "exclusive done");
          });
          app.router().get("/api/test/slow-shared", [this](const http::AppContext&, http::Request&) {
            m_shared_entered.set_value();
            m_release_shared.wait();
            return http::detail_reply(200, "slow shared done");
          });
          // Has no gate of its own, so when this request waits, the server is holding it back.
          app.router().get("/api/test/shared", [](const http::AppContext&, http::Request&) {
            return http::detail_reply(200, "shared done");
          });
        }) {}

  // The body runs before the members are destroyed, so both gates are open by the time m_pending
  // waits for its requests and m_server shuts down.
  ~FrameExclusive() override {
    // Never leave a handler blocked when an assertion failed half-way.
    release(m_release_exclusive_promise);
    release(m_release_shared_promise);
  }

  // Setting a promise twice throws future_error. Swallowing it lets the destructor release again
  // what the test body has already released.
  static void release(std::promise<void>& p) {
    try {
      p.set_value();
    } catch (const std::future_error&) {
    }
  }

  // Sends the request from another thread. The fixture keeps the future, so a failed assertion
  // does not block the test body on a request that is still waiting for its release.
  std::shared_future<httplib::Result> start(const std::string& method, const std::string& path) {
    // The async policy forces a thread of its own; a deferred call would send nothing until get().
    // Method and path are captured by value because the thread outlives this call.
    m_pending.push_back(std::async(std::launch::async, [this, method, path] {
                          return m_server.send(method, path, method == "GET" ? "" : "{}", "application/json");
                        }).share());
    return m_pending.back();
  }

  // A blocked request costs the full wait, while an answered one returns false at once. The
  // default of 300 ms is thus the price of each successful check.
  static bool still_waiting(const std::shared_future<httplib::Result>& f,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
    return f.wait_for(wait) == std::future_status::timeout;
  }

  std::promise<void> m_exclusive_entered;
  std::promise<void> m_shared_entered;
  std::promise<void> m_release_exclusive_promise;
  std::promise<void> m_release_shared_promise;
  // Taken from the promises above, so these two must stay declared after them.
  std::shared_future<void> m_release_exclusive = m_release_exclusive_promise.get_future().share();
  std::shared_future<void> m_release_shared = m_release_shared_promise.get_future().share();
  TestServer m_server;
  // Declared after the server and so destroyed first. Dropping the last copy of a future from
  // std::async waits for its thread, so the requests finish while the server still exists.
  std::vector<std::shared_future<httplib::Result>> m_pending;
};

TEST_F(FrameExclusive, SharedRequestsWaitWhileAnExclusiveOneRuns) {
  auto exclusive = start("POST", "/api/test/exclusive");
  // Only once the handler has been entered is the exclusive request known to be running; requests
  // sent earlier could overtake it. The 30-second limit turns a stuck server into a failure.
  ASSERT_EQ(m_exclusive_entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  auto shared = start("GET", "/api/test/shared");
  // A built-in route is held back too, so the gate covers more than the routes added by the
  // fixture.
  auto health = start("GET", "/api/health");
  EXPECT_TRUE(still_waiting(shared));
  EXPECT_TRUE(still_waiting(health));

  release(m_release_exclusive_promise);
  const auto& exclusive_res = exclusive.get();
  ASSERT_TRUE(exclusive_res);
  EXPECT_EQ(exclusive_res->status, 200);
  const auto& shared_res = shared.get();
  ASSERT_TRUE(shared_res);
  EXPECT_EQ(shared_res->status, 200);
  EXPECT_EQ(shared_res->body, R"({"detail":"shared done"})");
  const auto& health_res = health.get();
  ASSERT_TRUE(health_res);
  EXPECT_EQ(health_res->status, 200);
}

TEST_F(FrameExclusive, ExclusiveRequestWaitsForRunningRequestsAndHoldsNewOnesBack) {
  // The slow shared request occupies the server first, so that the exclusive one has something to
  // wait for.
  auto slow = start("GET", "/api/test/slow-shared");
  ASSERT_EQ(m_shared_entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  auto exclusive = start("POST", "/api/test/exclusive");
  // The long wait also gives the exclusive request ample time to queue at the gate.
  EXPECT_TRUE(still_waiting(exclusive, std::chrono::seconds(1)));
  // A waiting exclusive request goes before shared requests that arrive after it.
  auto later = start("GET", "/api/test/shared");
  // Only shared requests are running at this point, so this one waits because of the exclusive
  // request queued ahead of it. Otherwise a steady flow of reads could keep an exclusive request
  // out for good.
  EXPECT_TRUE(still_waiting(later));

  release(m_release_shared_promise);
  ASSERT_EQ(m_exclusive_entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Now the exclusive handler is inside, and the later request stays blocked until that one is
  // released as well.
  EXPECT_TRUE(still_waiting(later));
  release(m_release_exclusive_promise);

  for (auto* f : {&slow, &exclusive, &later}) {
    const auto& res = f->get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

// ---- serving lifecycle ----

TEST(FrameLifecycle, WaitUntilReadyReportsServingOrAFailedListen) {
  TempDir dir;
  const testing::TakenPort held;

  // Listening fails on the taken port and the waiter is told so.
  App taken(testing::test_paths(dir.path()), "127.0.0.1");
  // Listening and waiting each get a thread, because either call may block and the test body has
  // to stay free to time them.
  std::thread listener([&] { EXPECT_FALSE(taken.listen("127.0.0.1", held.port())); });
  auto ready = std::async(std::launch::async, [&] { return taken.wait_until_ready(); });
  const bool ended = ready.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // If the waiter hangs, stop() is called to end both calls, so that the join below and the
  // destructor of the future do not block.
  if (!ended) taken.stop();
  // Joined before the assertion, which returns on failure: destroying a thread that is still
  // joinable would terminate the whole test program.
  listener.join();
  ASSERT_TRUE(ended) << "waits forever";
  EXPECT_FALSE(ready.get());

  // A stop that comes before listening also ends the wait.
  App stopped(testing::test_paths(dir.path()), "127.0.0.1");
  stopped.stop();
  // The earlier stop is remembered, so listen() returns instead of serving. It returns true here,
  // as opposed to false for the taken port. Port 0 lets the system choose a free one.
  EXPECT_TRUE(stopped.listen("127.0.0.1", 0));
  EXPECT_FALSE(stopped.wait_until_ready());
}

}  // namespace
}  // namespace lw::main_test
