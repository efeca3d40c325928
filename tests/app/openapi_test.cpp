// The API description: every registered route is in it with the methods it answers, each
// route's handler reads exactly the inputs its description states, and real answers satisfy the
// schemas the description gives them (checked by a JSON Schema validator).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/openapi.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// The description keys its methods in lower case, while routes hold them as registered. The lambda
// takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// With a start position of 0, rfind can match at the front only, which makes this a prefix test.
bool is_api(const std::string& pattern) { return pattern.rfind("/api/", 0) == 0; }

// A concrete path for a pattern: every parameter becomes "1".
std::string example_path(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      // Jumps to the closing brace, and the loop's increment then steps past it:
      // "/api/trades/{trade_id}/stops" becomes "/api/trades/1/stops".
      i = pattern.find('}', i);
      out += "1";
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// The path parameters of a pattern, each "1".
std::map<std::string, std::string> example_params(const std::string& pattern) {
  std::map<std::string, std::string> params;
  for (size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
    std::string name = pattern.substr(open + 1, pattern.find('}', open) - open - 1);
    // Cuts the name at a colon if there is one, so "{id:x}" would yield "id". Without a colon,
    // find returns npos and substr keeps the whole name.
    params[name.substr(0, name.find(':'))] = "1";
  }
  return params;
}

// A server whose route table the test can read; market data points at a closed loopback port.
struct DescribedServer {
  // Set by the callback while server is being constructed. It has to be declared before server:
  // members initialise in declaration order, so a later nullptr initialiser would wipe the
  // pointer. It doesn't own the App.
  App* app = nullptr;
  TestServer server{{{"LW_MARKET_DATA_URL", "http://127.0.0.1:9"}, {"LW_MARKET_COOKIE_URL", "http://127.0.0.1:9"}},
                    [this](App& a) { app = &a; }};
  // Fetches the description over HTTP, as a client would get it. The checks are EXPECT because
  // gtest's fatal ASSERT macros can't be used in a function that returns a value.
  json document() const {
    auto res = server.get("/api/openapi.json");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return json_of(res);
  }
};

// Compares routes and description in both directions. The first loop looks up each API route in
// the document and records its path and method; the second walks the document and requires every
// entry to be among those records and to resolve in the router.
TEST(OpenApiDescription, EveryRegisteredApiRouteIsDescribedWithTheMethodsItAnswers) {
  DescribedServer s;
  const json doc = s.document();
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"]["title"], s.server.paths().app_name);
  EXPECT_EQ(doc["info"]["version"], s.server.paths().app_version);

  const auto& routes = s.app->router().routes();
  std::set<std::pair<std::string, std::string>> registered;
  size_t api_routes = 0;
  for (const auto& route : routes) {
    if (!is_api(route.pattern)) continue;
    ++api_routes;
    // Route patterns and described paths are matched through path_of and lower-case methods. Both
    // conversions have to happen before the lookup, and the same pair goes into registered for the
    // reverse check.
    const std::string path = openapi::path_of(route.pattern);
    const std::string method = lower(route.method);
    registered.emplace(path, method);
    SCOPED_TRACE(route.method + " " + route.pattern);
    // These two are ASSERT because doc is const: indexing a const json object with a missing key
    // is undefined, so the test must stop before the line that takes op.
    ASSERT_TRUE(doc["paths"].contains(path)) << "path missing from the description";
    ASSERT_TRUE(doc["paths"][path].contains(method)) << "method missing from the description";
    const json& op = doc["paths"][path][method];
    EXPECT_FALSE(op["summary"].get<std::string>().empty());
    EXPECT_TRUE(op["responses"].contains("200"));
    const bool exclusive = route.access == http::Access::Exclusive;
    // An absent flag reads as false, so an ordinary route may leave x-exclusive out, but an
    // exclusive one has to carry it and also say "Runs alone" in its description.
    EXPECT_EQ(op.value("x-exclusive", false), exclusive);
    if (exclusive) {
      EXPECT_NE(op["description"].get<std::string>().find("Runs alone"), std::string::npos);
    }
  }
  // Keeps the loop from passing without having checked anything, for instance if is_api stopped
  // matching the patterns.
  EXPECT_GT(api_routes, 100u);

  // Nothing is described that the server does not answer with that method.
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      SCOPED_TRACE(method + " " + path);
      EXPECT_TRUE(registered.count({path, method})) << "described but not registered";
      ASSERT_TRUE(op.is_object());
      // Document keys are lower case, while the router is asked with the upper-case method, so the
      // key is converted back first.
      std::string upper = method;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      const auto match = s.app->router().match(upper, example_path(path));
      ASSERT_NE(match.route, nullptr) << "the described method is not answered";
      // Finding a route for the path isn't enough; it has to be one registered for the described
      // method.
      EXPECT_EQ(lower(match.route->method), method);
    }
  }

  // The flag the front end's build reads prints the same description.
  EXPECT_EQ(json::parse(api_description(s.server.paths().app_name, s.server.paths().app_version)), doc);
}

// Runs every API handler in probe mode with a bare request. The handler's own call for its inputs
// records what it wanted in read and leaves by InputsProbed, so the record comes from the
// handler's code and can be compared with the route's stated inputs.
TEST(OpenApiDescription, EachHandlerReadsExactlyTheInputsItsRouteStates) {
  DescribedServer s;
  size_t probed = 0;
  for (const auto& route : s.app->router().routes()) {
    if (!is_api(route.pattern)) continue;
    SCOPED_TRACE(route.method + " " + route.pattern);
    httplib::Request raw;
    raw.method = route.method;
    raw.path = example_path(route.pattern);
    http::Request req(raw, example_params(route.pattern));
    http::InputDoc read;
    // Has to come before the handler call, since it switches the request from reading inputs to
    // recording them.
    req.probe_inputs(&read);
    try {
      // A handler that reads no inputs runs to the end against the empty test journal.
      route.handler(s.app->context(), req);
    } catch (const http::InputsProbed&) {
      ++probed;
    } catch (const std::exception&) {
    }
    // Reached whether the handler was probed, returned or threw something else. In the last two
    // cases read is normally still empty, so the route passes only if it states no inputs either.
    EXPECT_EQ(read.parameters, route.doc.inputs.parameters);
    EXPECT_EQ(read.json_body, route.doc.inputs.json_body);
    EXPECT_EQ(read.multipart, route.doc.inputs.multipart);
    EXPECT_EQ(read.form, route.doc.inputs.form);
  }
  // A floor on handlers that really stopped at the probe, so a run that recorded next to nothing
  // can't pass.
  EXPECT_GT(probed, 80u);
}

TEST(OpenApiDescription, StatesTypesDefaultsRangesAndNullableFields) {
  DescribedServer s;
  const json doc = s.document();
  // Finds a GET parameter by name, since the document keeps parameters as a list. If none matches,
  // it records a failure and returns a null json, which then fails the caller's comparison as
  // well.
  auto param = [&](const std::string& path, const std::string& name) {
    for (const auto& p : doc["paths"][path]["get"]["parameters"]) {
      if (p["name"] == name) return p;
    }
    ADD_FAILURE() << "no parameter " << name << " on " << path;
    return json();
  };
  // Query: optional integer at least 0; a bounded default; a path parameter.
  EXPECT_EQ(param("/api/trades", "limit"),
            json::parse(R"({"name":"limit","in":"query","required":false,"schema":{"type":["integer","null"],"minimum":0.0}})"));
  // Compares the schema alone. A default of 5 inside 1 to 100 leaves the type a plain integer,
  // unlike limit above, which has no default and so also allows null.
  EXPECT_EQ(param("/api/reports/sectors", "min_trades")["schema"],
            json::parse(R"({"type":"integer","minimum":1.0,"maximum":100.0,"default":5})"));
  EXPECT_EQ(param("/api/trades/{trade_id}/assignments", "trade_id"),
            json::parse(R"({"name":"trade_id","in":"path","required":true,"schema":{"type":"integer"}})"));

  // A JSON body: required fields, choices, exclusive bounds, defaults.
  const json body = doc["paths"]["/api/manual-executions"]["post"]["requestBody"];
  EXPECT_EQ(body["required"], true);
  const json schema = body["content"]["application/json"]["schema"];
  // An exclusive minimum of 0 means zero shares are refused, not just negative ones.
  EXPECT_EQ(schema["properties"]["shares"]["exclusiveMinimum"], 0.0);
  EXPECT_EQ(schema["properties"]["fees"]["default"], 0.0);
  EXPECT_EQ(schema["properties"]["side"]["enum"], json::array({"Buy", "Sell", "Sell Short", "Buy to Cover"}));
  const auto& required = schema["required"];
  // A field with a default is left out of required: ticker has to be sent, while fees falls back
  // to 0.
  EXPECT_NE(std::find(required.begin(), required.end(), "ticker"), required.end());
  EXPECT_EQ(std::find(required.begin(), required.end(), "fees"), required.end());

  // An upload: a multipart form with the file and its fields.
  const json upload = doc["paths"]["/api/import/tos"]["post"]["requestBody"]["content"]["multipart/form-data"]["schema"];
  // The file alone is required, because the timezone field has a default.
  EXPECT_EQ(upload["required"], json::array({"file"}));
  EXPECT_EQ(upload["properties"]["timestamp_timezone"]["default"], "America/Denver");

  // Answers: a list of shared records, nullable members, the error shapes, a download.
  EXPECT_EQ(doc["paths"]["/api/trades"]["get"]["responses"]["200"]["content"]["application/json"]["schema"],
            json::parse(R"({"type":"array","items":{"$ref":"#/components/schemas/TradeSummary"}})"));
  const json& trade = doc["components"]["schemas"]["TradeSummary"];
  EXPECT_EQ(trade["properties"]["ticker"]["type"], "string");
  // A nullable member is described by a type list that includes "null", in contrast to ticker,
  // whose type is the single string "string".
  EXPECT_EQ(trade["properties"]["close_datetime"]["type"], json::array({"string", "null"}));
  EXPECT_EQ(doc["paths"]["/api/trades"]["get"]["responses"]["422"]["$ref"], "#/components/responses/ValidationFailed");
  EXPECT_TRUE(doc["paths"]["/api/trades/export.csv"]["get"]["responses"]["200"]["content"].contains("text/csv"));
  EXPECT_TRUE(doc["paths"]["/api/backups/{filename}/download"]["get"]["responses"]["200"]["content"].contains(
      "application/octet-stream"));
}

// ABC is bought and sold in equal size and so closes, while XYZ is sold without a prior buy and
// stays open as a short. The balances follow from the amounts: 5,490 + 4,610 = 10,100, and 10,100
// + 2,500 = 12,600.
constexpr const char* kSampleStatement =
    "Account Statement for 987654321 (margin) since 3/1/24 through 3/8/24\n"
    "\n"
    "Cash Balance\n"
    "DATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE\n"
    "3/7/24,07:30:00,TRD,=\"5319801833\",BOT +100 ABC @45.10,-0.01,,\"-4,510.00\",\"5,490.00\"\n"
    "3/7/24,07:45:00,TRD,=\"5319801834\",SOLD -100 ABC @46.10,-0.01,,\"4,610.00\",\"10,100.00\"\n"
    "3/7/24,08:00:00,TRD,=\"5319801835\",SOLD -200 XYZ @12.50,,,\"2,500.00\",\"12,600.00\"\n"
    ",,,,TOTAL,,,,\n";

// The schema the description gives an answer of this status.
json described_answer(const json& doc, const std::string& path, const std::string& method, int status) {
  // Takes a copy, because a shared response is only a reference and gets replaced by its target
  // below. The path must be the described key, such as "/api/trades/{trade_id}/stops", and not the
  // requested URL.
  json response = doc["paths"][path][method]["responses"][std::to_string(status)];
  if (response.contains("$ref")) {
    // Drops the fixed prefix to get the component's name:
    // "#/components/responses/ValidationFailed" leaves "ValidationFailed".
    const std::string name = response["$ref"].get<std::string>().substr(std::string("#/components/responses/").size());
    response = doc["components"]["responses"][name];
  }
  return response["content"]["application/json"]["schema"];
}

// The exit status is 0 only if python3 starts and the import succeeds, so one call covers both
// needs.
bool python_validator_present() { return std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") == 0; }

// Gathers real answers as cases of name, schema and instance, then has an external script validate
// them in one run. A second run with a deliberately broken case shows that the script does report
// violations.
TEST(OpenApiDescription, RealAnswersSatisfyTheirDescribedSchemas) {
  if (!python_validator_present()) GTEST_SKIP() << "python3 with jsonschema absent (scripts/install-deps.sh installs it)";
  DescribedServer s;
  const json doc = s.document();
  json cases = json::array();
  // The status actually returned picks the schema, so an error answer is held against its error
  // shape. ASSERT_TRUE inside the lambda leaves just the lambda; the test itself goes on.
  auto add = [&](const std::string& name, const httplib::Result& res, const std::string& path,
                 const std::string& method) {
    ASSERT_TRUE(res);
    cases.push_back({{"name", name + " (" + std::to_string(res->status) + ")"},
                     {"schema", described_answer(doc, path, method, res->status)},
                     {"instance", json::parse(res->body)}});
  };

  auto client = s.server.client();
  auto imported = client.Post("/api/import/tos", httplib::MultipartFormDataItems{
                                                     {"file", kSampleStatement, "statement.csv", "text/csv"}});
  // Stops here on failure, because the reads below, including those for trade 1, rely on the
  // imported trades.
  ASSERT_EQ(imported->status, 200) << imported->body;
  add("tos import", imported, "/api/import/tos", "post");

  // One closed trade, one open (a short sale), and the screens built from them.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"/api/trades", "/api/trades"},
      {"/api/dashboard/bootstrap", "/api/dashboard/bootstrap"},
      {"/api/review/trades", "/api/review/trades"},
      {"/api/reports/mae-mfe", "/api/reports/mae-mfe"},
      {"/api/reports/r-distribution", "/api/reports/r-distribution"},
      {"/api/reports/symbols", "/api/reports/symbols"},
      {"/api/repair/summary", "/api/repair/summary"},
      {"/api/calendar/month?year=2024&month=3", "/api/calendar/month"},
      {"/api/ticker-metadata?include_untraded=true", "/api/ticker-metadata"},
      {"/api/system/info", "/api/system/info"},
      {"/api/trades/1/assignments", "/api/trades/{trade_id}/assignments"},
      {"/api/review/trades/1/chart-context", "/api/review/trades/{trade_id}/chart-context"},
  };
  // The URL carries query values and real ids, while the path is the key under which the
  // description lists the route; that is why the table holds both.
  for (const auto& [url, path] : reads) add("GET " + url, s.server.get(url), path, "get");
  // The error shapes: a field out of range, an unknown id.
  add("GET /api/trades?limit=-1", s.server.get("/api/trades?limit=-1"), "/api/trades", "get");
  add("GET /api/trades/999999/stops", s.server.get("/api/trades/999999/stops"), "/api/trades/{trade_id}/stops", "get");
  // The two error requests were added last, so the limit case sits second from the end. Its name
  // includes the status, which proves that a 422 was validated and not a normal list.
  EXPECT_EQ(cases[cases.size() - 2]["name"], "GET /api/trades?limit=-1 (422)");

  // The validator fails on an answer that breaks its schema (a trade whose ticker is a number).
  ASSERT_GT(cases[1]["instance"].size(), 0u);
  // Index 0 is the import and index 1 the first read, the trade list. This is a copy, so the
  // change below leaves the valid cases intact.
  json broken = cases[1];
  broken["name"] = "broken trade list";
  broken["instance"][0]["ticker"] = 7;

  const TempDir dir;
  auto run = [&](const json& list) {
    const auto file = dir.path() / "cases.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before python opens it. The whole document goes along because schemas may refer to its
    // components.
    std::ofstream(file) << json{{"document", doc}, {"cases", list}}.dump();
    const std::string command = "python3 " + std::string(LW_SOURCE_DIR) + "/tools/openapi/check_answers.py" + " " +
                                file.string() + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose gives 0 only for a normal exit with code 0. If the pipe could not be opened, -1 makes
    // the run count as failed.
    const int status = pipe ? pclose(pipe) : -1;
    return std::make_pair(status, output);
  };
  const auto [status, output] = run(cases);
  EXPECT_EQ(status, 0) << output;
  const auto [broken_status, broken_output] = run(json::array({broken}));
  EXPECT_NE(broken_status, 0);
  // A non-zero status alone could also come from a script that crashed, so the output has to name
  // the broken case and the spot, element 0's ticker.
  EXPECT_NE(broken_output.find("broken trade list: at 0/ticker"), std::string::npos) << broken_output;
}

}  // namespace
}  // namespace lw::testing
