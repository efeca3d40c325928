// The declared request inputs: a JSON body and a query string read through schemas that use every
// kind of member and rule the routers use. The input is "query string\nJSON body". Reading either
// answers values or a list of field errors (a 422), never anything else.
#include <httplib.h>

#include "app/errors.hpp"
#include "app/request.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace lw::http;


struct Leg {
  double price = 0;
  double shares = 0;
};
const Schema<Leg> kLeg{field("price", &Leg::price).ge(0), field("shares", &Leg::shares).gt(0)};
// The tag argument only selects the overload by type. It ties Leg to kLeg for the Body members
// that hold legs, whose field entries name no schema themselves.
const Schema<Leg>& request_schema(SchemaTag<Leg>) { return kLeg; }

struct Body {
  std::string name;
  std::optional<std::string> broker;
  Given<std::string> notes;
  int64_t account_id = 0;
  int count = 0;
  double fees = 0;
  bool rebuild = true;
  std::string side;
  std::string day;
  std::string since;
  std::vector<int64_t> ids;
  std::vector<std::string> tickers;
  std::optional<Leg> first;
  std::vector<Leg> legs;
  std::optional<double> limit;
  Json extra;
};
// The default of count lies within its own limits, 5 between 1 and 500, so the range check in the
// target holds for a body that leaves it out.
const Schema<Body> kBody{
    field("name", &Body::name).min_length(1),
    field("broker", &Body::broker),
    field("notes", &Body::notes),
    field("account_id", &Body::account_id).gt(0),
    field("count", &Body::count).default_value(5).ge(1).le(500),
    field("fees", &Body::fees).default_value(0.0),
    field("rebuild", &Body::rebuild).default_value(true),
    field("side", &Body::side).default_value("Buy").one_of({"Buy", "Sell", "Sell Short", "Buy to Cover"}),
    field("day", &Body::day).default_value("").date(),
    field("since", &Body::since).default_value("").date_or_datetime(),
    field("ids", &Body::ids).default_value({}),
    field("tickers", &Body::tickers).default_value({}),
    field("first", &Body::first),
    field("legs", &Body::legs).default_value({}),
    field("limit", &Body::limit).not_null(),
    field("extra", &Body::extra).default_value(Json()),
};

struct Query {
  std::optional<int64_t> account_id;
  std::string interval;
  int padding_minutes = 0;
  bool include_open = false;
  std::vector<std::string> status;
  std::string start;
};
const Schema<Query> kQuery{
    field("account_id", &Query::account_id),
    field("interval", &Query::interval).default_value("5m"),
    field("padding_minutes", &Query::padding_minutes).default_value(60).ge(0).le(1440),
    field("include_open", &Query::include_open).default_value(false),
    field("status", &Query::status).default_value({}),
    field("start", &Query::start).default_value("").date(),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lw::fuzz::as_text(data, size);
  // Only the first newline divides the input; later ones stay in the JSON body. For example,
  // "interval=1m", a newline and "{}" give one query parameter and an empty object. Without a
  // newline everything is body and the query stays empty.
  const size_t nl = text.find('\n');
  httplib::Request raw;
  raw.method = "POST";
  raw.path = "/api/things/7";
  if (nl != std::string_view::npos) {
    httplib::detail::parse_query_text(std::string(text.substr(0, nl)), raw.params);
    raw.body = std::string(text.substr(nl + 1));
  } else {
    raw.body = std::string(text);
  }
  raw.set_header("Content-Type", "application/json");
  // The ticker is the first 8 bytes at most, and stops at the newline: "AB", a newline and "{}"
  // give "AB". Without a newline nl is the largest size_t, so the minimum is 8, and substr
  // shortens that for smaller inputs.
  Request req(raw, {{"trade_id", "7"}, {"ticker", std::string(text.substr(0, std::min<size_t>(nl, 8)))}});
  try {
    auto [trade_id, ticker, query_values, body] =
        req.inputs(path_int("trade_id"), path_text("ticker"), query(kQuery), json_body(kBody));
    // The path value is fixed above, so a successful read can only give 7.
    LW_FUZZ_CHECK(trade_id == 7);
    LW_FUZZ_CHECK(body.account_id > 0 && !body.name.empty());
    LW_FUZZ_CHECK(body.count >= 1 && body.count <= 500);
    // Shows that the rules of the nested schema were applied to each element of the list and not
    // just to the outer body.
    for (const auto& leg : body.legs) LW_FUZZ_CHECK(leg.shares > 0 && leg.price >= 0);
  } catch (const lw::ValidationError& e) {
    // A refusal must name at least one field error. Other exception types are not caught and crash
    // the run.
    LW_FUZZ_CHECK(!e.errors().empty());
  }
  return 0;
}
