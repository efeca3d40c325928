#pragma once
// A stand-in for the Yahoo Finance API on an ephemeral loopback port, for the market-data client's
// tests. It answers the chart, quoteSummary, quote, crumb and cookie paths the way the service
// does: per-symbol answers set by the test (recorded real bodies or built ones), error envelopes
// for unknown symbols, a session cookie and a crumb that the information paths check (401 with
// the service's "finance" envelope otherwise). Every request is recorded. Handlers told to hang
// are released when the fake is destroyed.

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/market_data/yahoo_client.hpp"

namespace lw::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json;charset=utf-8";
};

// A recorded real answer from the shared fixtures: the body of `file` (relative to the yahoo
// folder) with the status and content type that index.json lists for it.
// REQUIRES: the shared fixtures are present (check with LW_SKIP_WITHOUT_SHARED_FIXTURES()).
FakeReply recorded_reply(std::string_view file);

// One request as the fake saw it.
struct SeenRequest {
  std::string path;  // decoded
  std::multimap<std::string, std::string> params;
  std::string user_agent;
  std::string cookie;

  std::string param(const std::string& name) const;
};

class FakeYahoo {
 public:
  using Handler = std::function<FakeReply(const httplib::Request&)>;

  FakeYahoo();
  ~FakeYahoo();
  FakeYahoo(const FakeYahoo&) = delete;
  FakeYahoo& operator=(const FakeYahoo&) = delete;

  // The endpoints a client under test uses: the API base and the cookie page of this fake.
  market_data::YahooEndpoints endpoints() const;

  // The chart answer for `symbol`; a symbol without one answers the service's 404 envelope.
  void set_chart(const std::string& symbol, FakeReply reply);
  void set_chart_handler(const std::string& symbol, Handler handler);
  // The chart request for `symbol` gets no answer until the fake is destroyed.
  void hang_chart(const std::string& symbol);

  // The quoteSummary answer for `symbol` (the fake checks cookie and crumb first); a symbol
  // without one answers 404 "Quote not found for symbol: {symbol}".
  void set_summary(const std::string& symbol, FakeReply reply);
  // The /v7 quote answer for `symbol`; by default an empty result list.
  void set_quote(const std::string& symbol, FakeReply reply);
  // Replaces the answer of the crumb path (e.g. a 429) for every later crumb request.
  void set_crumb_reply(FakeReply reply);
  // Mints a new crumb: the one a client holds is refused from now on (401 Invalid Crumb).
  void expire_crumb();
  // Refuses every crumb, old or new.
  void refuse_all_crumbs();
  // The crumb currently accepted.
  std::string crumb() const;

  std::vector<SeenRequest> requests() const;
  // The recorded requests whose path starts with `prefix`.
  std::vector<SeenRequest> requests_to(std::string_view prefix) const;

 private:
  void record(const httplib::Request& req);
  bool authorized(const httplib::Request& req) const;  // REQUIRES: m_mutex held
  static void write(httplib::Response& res, const FakeReply& reply);

  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;

  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_stopping = false;
  std::map<std::string, Handler> m_charts;
  std::map<std::string, FakeReply> m_summaries;
  std::map<std::string, FakeReply> m_quotes;
  std::optional<FakeReply> m_crumb_reply;
  int m_crumb_generation = 1;
  bool m_refuse_crumbs = false;
  std::vector<SeenRequest> m_requests;
};

// The settings that point a test server's market data at `fake`.
std::map<std::string, std::string> market_env(const FakeYahoo& fake);

}  // namespace lw::testing
