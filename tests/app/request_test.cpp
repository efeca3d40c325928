/*
 * Checks how request inputs are read into plain structs and how bad input is reported. Schemas tie
 * field names to struct members and add rules such as bounds, choices and defaults; readers for
 * path, query, JSON body, form and upload are handed to Request::inputs, which returns the values
 * or throws a ValidationError listing every fault. Most tests build an httplib request in memory
 * and compare the values or the exact error list. The last ones register routes on a test server,
 * to see the 422 answer and that the handler's work is not reached.
 */
#include "app/request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "support/test_server.hpp"

namespace lw::request_test {

using http::field;
using http::Given;
using http::Schema;
using http::SchemaTag;
using nlohmann::json;

// ---- records under test ----

struct Leg {
  std::string code;
  double size = 0;
};
// Order's leg and legs fields name no schema, so the one for Leg is supplied by this overload; the
// tag argument carries nothing but the type. The function-local static is built on first use,
// whatever order the namespace-scope schemas are initialised in.
inline const Schema<Leg>& request_schema(SchemaTag<Leg>) {
  static const Schema<Leg> schema{field("code", &Leg::code), field("size", &Leg::size).gt(0)};
  return schema;
}

// The member types carry part of the rules: a plain member has to be sent unless its field has a
// default, while optional and Given members may be left out.
struct Order {
  std::string name;
  std::string side;
  int64_t qty = 0;
  std::optional<std::string> note;
  // Given separates three states that std::optional folds into two: absent (given is false), null
  // (given is true, value is empty) and a value.
  Given<double> stop;
  std::vector<int64_t> xs;
  std::optional<Leg> leg;
  std::vector<Leg> legs;
  std::string mode;
};
// Errors come out in the order of these fields, which the expected lists below rely on. name, side
// and qty are the required ones.
inline const Schema<Order> kOrder{
    field("name", &Order::name).min_length(1),
    field("side", &Order::side).one_of({"Buy", "Sell", "Sell Short", "Buy to Cover"}),
    field("qty", &Order::qty).gt(0),
    field("note", &Order::note),
    field("stop", &Order::stop),
    field("xs", &Order::xs).default_value({}),
    field("leg", &Order::leg),
    field("legs", &Order::legs).default_value({}),
    field("mode", &Order::mode).default_value("auto"),
};

// Every scalar kind, all optional, so one case sends one field.
struct Scalars {
  std::optional<std::string> s;
  std::optional<int64_t> i;
  // The narrower type has its own range: 2147483647 is accepted, and 2147483648 is an int_type
  // error although it would fit the int64_t member.
  std::optional<int> i32;
  std::optional<double> d;
  std::optional<bool> b;
};
inline const Schema<Scalars> kScalars{field("s", &Scalars::s), field("i", &Scalars::i), field("i32", &Scalars::i32),
                                      field("d", &Scalars::d), field("b", &Scalars::b)};

struct Bounded {
  std::optional<double> gt0, ge1, lt100, le2_5;
  std::optional<int64_t> ge_neg;
  std::optional<std::string> ab;
};
// One rule per field, so a failing case points to a single check. gt and lt exclude the limit
// itself, ge and le include it.
inline const Schema<Bounded> kBounded{
    field("gt0", &Bounded::gt0).gt(0),       field("ge1", &Bounded::ge1).ge(1),
    field("lt100", &Bounded::lt100).lt(100), field("le2_5", &Bounded::le2_5).le(2.5),
    field("ge_neg", &Bounded::ge_neg).ge(-5), field("ab", &Bounded::ab).one_of({"a", "b"}),
};

struct Filter {
  // An absent tickers becomes an empty list through its default, whereas an absent ids stays
  // nullopt, so a reader of ids can tell "not sent" from "sent".
  std::vector<std::string> tickers;
  std::optional<std::vector<int64_t>> ids;
  std::optional<int64_t> limit;
  bool open_only = false;
  int64_t account_id = 0;
};
// Used for query strings and, in one test, for a JSON body: a schema isn't bound to one source.
// account_id is the only required field.
inline const Schema<Filter> kFilter{
    field("tickers", &Filter::tickers).default_value({}),
    field("ids", &Filter::ids),
    field("limit", &Filter::limit).ge(1),
    field("open_only", &Filter::open_only).default_value(false),
    field("account_id", &Filter::account_id),
};

struct UploadForm {
  std::string timezone;
  std::optional<std::string> account;
};
// Read from multipart parts as well as from url-encoded bodies, with the same default.
inline const Schema<UploadForm> kUploadForm{field("timezone", &UploadForm::timezone).default_value("America/Denver"),
                                            field("account", &UploadForm::account)};

namespace {

// ---- helpers ----

json errors_json(const http::Errors& errors) {
  json out = json::array();
  for (const auto& e : errors) {
    json loc = json::array();
    for (const auto& part : e.loc) {
      // A location part is either a name or a list index. Indexes stay numbers in the JSON, so an
      // expected {"body", "xs", 1} doesn't match the text "1".
      if (const auto* s = std::get_if<std::string>(&part)) {
        loc.push_back(*s);
      } else {
        loc.push_back(std::get<int64_t>(part));
      }
    }
    out.push_back({{"loc", loc}, {"msg", e.msg}, {"type", e.type}});
  }
  return out;
}

httplib::Request json_request(std::string body) {
  httplib::Request raw;
  raw.method = "POST";
  raw.body = std::move(body);
  raw.set_header("Content-Type", "application/json");
  return raw;
}

// Runs the read and returns the errors it raised (none when it succeeded).
template <typename F>
json errors_of(F&& read) {
  // Only ValidationError is caught. Another exception escapes and fails the test instead of
  // passing for "no errors".
  try {
    read();
  } catch (const ValidationError& e) {
    return errors_json(e.errors());
  }
  // An empty array and not a null json, because the tests compare with json::array() and the two
  // are unequal.
  return json::array();
}

template <typename Rec>
json body_errors(const Schema<Rec>& schema, const std::string& body) {
  const httplib::Request raw = json_request(body);
  http::Request req(raw, {});
  // The values read are dropped; what counts is the error list, which is empty for a valid body.
  return errors_of([&] { req.inputs(http::json_body(schema)); });
}

template <typename Rec>
Rec body_value(const Schema<Rec>& schema, const std::string& body) {
  const httplib::Request raw = json_request(body);
  http::Request req(raw, {});
  // inputs returns one value per reader passed, hence the binding with a single name. An invalid
  // body throws through here and fails the calling test.
  auto [value] = req.inputs(http::json_body(schema));
  return value;
}

// A braced list such as {"body", "xs", 1} turns into a JSON array because its elements aren't
// pairs, while the returned list of pairs turns into an object. Objects compare by key, so the
// order of loc, msg and type doesn't matter here.
json err(json loc, std::string msg, std::string type) { return {{"loc", loc}, {"msg", msg}, {"type", type}}; }

// Holds just the three required fields, so tests use it to see what absent fields turn into.
const char* kValidOrder = R"({"name":"AAPL","side":"Buy","qty":10})";

// ---- JSON bodies ----

TEST(RequestValidation, MissingRequiredFieldNamesItsLocation) {
  // Exactly one error: the other absent fields are optional or have defaults and add nothing.
  EXPECT_EQ(body_errors(kOrder, R"({"side":"Buy","qty":1})"),
            json::array({err({"body", "name"}, "Field required", "missing")}));
}

TEST(RequestValidation, ValidBodyFillsEveryMember) {
  // Mixes forms that convert without loss: 5.0 becomes 5, [1,"2",3.0] becomes 1, 2, 3 and "2.5"
  // becomes 2.5. The unknown key is ignored, not refused.
  const Order o = body_value(
      kOrder, R"({"name":"AAPL","side":"Sell Short","qty":5.0,"note":"n","stop":9.5,"xs":[1,"2",3.0],)"
              R"("leg":{"code":"L1","size":"2.5"},"legs":[{"code":"A","size":1}],"unknown":[1,2]})");
  EXPECT_EQ(o.name, "AAPL");
  EXPECT_EQ(o.side, "Sell Short");
  EXPECT_EQ(o.qty, 5);
  EXPECT_EQ(o.note, "n");
  EXPECT_TRUE(o.stop.given);
  EXPECT_EQ(o.stop.value, 9.5);
  EXPECT_EQ(o.xs, (std::vector<int64_t>{1, 2, 3}));
  ASSERT_TRUE(o.leg);
  EXPECT_EQ(o.leg->code, "L1");
  EXPECT_EQ(o.leg->size, 2.5);
  ASSERT_EQ(o.legs.size(), 1u);
  EXPECT_EQ(o.legs[0].code, "A");
  // The body doesn't send mode, so this is the schema's default.
  EXPECT_EQ(o.mode, "auto");
}

// The error type tells how far a value got. The string "abc" for an integer is int_parsing, a
// boolean is int_type, and 5.5 is int_from_float. "nan" does parse as a number but then fails as
// finite_number. For booleans the integer 0 passes, while 1.0 is bool_type.
TEST(RequestValidation, ScalarTypes) {
  const struct {
    const char* body;
    const char* error_type;  // "" when the value is accepted
  } cases[] = {
      {R"({"s":"abc"})", ""},
      {R"({"s":""})", ""},
      {R"({"s":5})", "string_type"},
      {R"({"s":true})", "string_type"},
      {R"({"s":["a"]})", "string_type"},
      {R"({"s":{"a":1}})", "string_type"},
      {R"({"i":5})", ""},
      {R"({"i":-3})", ""},
      {R"({"i":5.0})", ""},
      {R"({"i":"7"})", ""},
      {R"({"i":" -8 "})", ""},
      {R"({"i":5.5})", "int_from_float"},
      {R"({"i":"7.5"})", "int_parsing"},
      {R"({"i":"abc"})", "int_parsing"},
      {R"({"i":""})", "int_parsing"},
      {R"({"i":true})", "int_type"},
      {R"({"i":[1]})", "int_type"},
      {R"({"i":18446744073709551615})", "int_type"},
      {R"({"i32":2147483647})", ""},
      {R"({"i32":2147483648})", "int_type"},
      {R"({"d":1})", ""},
      {R"({"d":-2.5e3})", ""},
      {R"({"d":"3.25"})", ""},
      {R"({"d":"abc"})", "float_parsing"},
      {R"({"d":"nan"})", "finite_number"},
      {R"({"d":"inf"})", "finite_number"},
      {R"({"d":true})", "float_type"},
      {R"({"d":[]})", "float_type"},
      {R"({"b":true})", ""},
      {R"({"b":0})", ""},
      {R"({"b":"yes"})", ""},
      {R"({"b":"Off"})", ""},
      {R"({"b":2})", "bool_parsing"},
      {R"({"b":"maybe"})", "bool_parsing"},
      {R"({"b":1.0})", "bool_type"},
      {R"({"b":{}})", "bool_type"},
      {R"({"s":null,"i":null,"i32":null,"d":null,"b":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const json errors = body_errors(kScalars, c.body);
    if (*c.error_type == '\0') {
      EXPECT_EQ(errors, json::array());
    } else {
      // Stops the test before errors[0] is read if the list is empty, and prints the list when
      // there is more than one error.
      ASSERT_EQ(errors.size(), 1u) << errors.dump();
      EXPECT_EQ(errors[0]["type"], c.error_type);
      // The body's first key is the expected location. That works because each rejected row sends
      // a single field; the row with five nulls is accepted and never gets here.
      const std::string name = json::parse(c.body).begin().key();
      EXPECT_EQ(errors[0]["loc"], json({"body", name}));
    }
  }
}

TEST(RequestValidation, ScalarValuesAreConverted) {
  const Scalars a = body_value(kScalars, R"({"s":"x","i":"42","i32":-7.0,"d":"1e-3","b":"t"})");
  EXPECT_EQ(a.s, "x");
  EXPECT_EQ(a.i, 42);
  EXPECT_EQ(a.i32, -7);
  EXPECT_EQ(a.d, 0.001);
  EXPECT_EQ(a.b, true);
  // 9007199254740993 is 2^53 + 1, which a double can't hold. Read by way of a double it would come
  // back as 9007199254740992, so this shows that large integers keep their digits.
  const Scalars b = body_value(kScalars, R"({"i":9007199254740993,"d":7,"b":0})");
  EXPECT_EQ(b.i, 9007199254740993);
  EXPECT_EQ(b.d, 7.0);
  EXPECT_EQ(b.b, false);
  EXPECT_FALSE(b.s.has_value());
}

TEST(RequestValidation, MessagesOfTypeErrors) {
  // Four faults in one body are reported together, in the order of the fields in kScalars.
  EXPECT_EQ(body_errors(kScalars, R"({"s":1,"i":1.5,"d":"x","b":"x"})"),
            json::array({
                err({"body", "s"}, "Input should be a valid string", "string_type"),
                err({"body", "i"}, "Input should be a valid integer, got a number with a fractional part",
                    "int_from_float"),
                err({"body", "d"}, "Input should be a valid number, unable to parse string as a number",
                    "float_parsing"),
                err({"body", "b"}, "Input should be a valid boolean, unable to interpret input", "bool_parsing"),
            }));
}

TEST(RequestValidation, NullForARequiredFieldIsATypeError) {
  // A null counts as sent, so the error is the one for a wrong type and not "missing".
  EXPECT_EQ(body_errors(kOrder, R"({"name":null,"side":"Buy","qty":null})"),
            json::array({err({"body", "name"}, "Input should be a valid string", "string_type"),
                         err({"body", "qty"}, "Input should be a valid integer", "int_type")}));
}

// A default stands in for an absent field only; a null where the field may not be null is the
// type error any other wrong value gets.
TEST(RequestValidation, NullIsNeverTheDefault) {
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"xs":null,"legs":null,"mode":null})"),
            json::array({err({"body", "xs"}, "Input should be a valid list", "list_type"),
                         err({"body", "legs"}, "Input should be a valid list", "list_type"),
                         err({"body", "mode"}, "Input should be a valid string", "string_type")}));
  EXPECT_EQ(body_errors(kFilter, R"({"account_id":1,"open_only":null})"),
            json::array({err({"body", "open_only"}, "Input should be a valid boolean", "bool_type")}));
  // The counterpart to the cases above: with the same fields absent instead of null, the defaults
  // apply.
  const Order absent = body_value(kOrder, kValidOrder);
  EXPECT_EQ(absent.mode, "auto");
  EXPECT_TRUE(absent.xs.empty());
}

struct Settings {
  std::optional<double> pct;
  std::optional<Leg> leg;
  Given<std::string> label;
  std::optional<std::string> day;
  std::optional<std::string> since;
};
// not_null forbids an explicit null but doesn't make a field required; leaving it out is still
// valid. The date rules check text, and the members remain strings.
inline const Schema<Settings> kSettings{
    field("pct", &Settings::pct).not_null(),
    field("leg", &Settings::leg).not_null(),
    field("label", &Settings::label).not_null(),
    field("day", &Settings::day).date(),
    field("since", &Settings::since).date_or_datetime(),
};

TEST(RequestValidation, NotNullRefusesNullOnAnOptionalMember) {
  EXPECT_EQ(body_errors(kSettings, R"({"pct":null,"leg":null,"label":null})"),
            json::array({err({"body", "pct"}, "Input should be a valid number", "float_type"),
                         err({"body", "leg"}, "Input should be a valid dictionary or object to extract fields from",
                             "model_attributes_type"),
                         err({"body", "label"}, "Input should be a valid string", "string_type")}));
  // An empty object passes, and the members show that nothing was sent.
  const Settings absent = body_value(kSettings, "{}");
  EXPECT_FALSE(absent.pct.has_value());
  EXPECT_FALSE(absent.label.given);
  EXPECT_EQ(body_value(kSettings, R"({"pct":0.5,"label":"x"})").pct, 0.5);
}

// Each text goes to both rules. 2000 is a leap year and 1900 isn't, since a century has to be
// divisible by 400. date() takes the ten-character day alone, so a trailing space fails it, while
// date_or_datetime() accepts more text after a valid day and doesn't range-check it: hour 25
// passes. An empty string passes both.
TEST(RequestValidation, DatesAreCalendarDays) {
  const struct {
    const char* text;
    bool date;      // as .date() reads it
    bool datetime;  // as .date_or_datetime() reads it
  } cases[] = {
      {"2024-02-29", true, true},           {"2000-02-29", true, true},
      {"1900-02-29", false, false},         {"2023-02-29", false, false},
      {"2025-04-31", false, false},         {"2024-12-31", true, true},
      {"2024-13-01", false, false},         {"0000-01-01", false, false},
      {"2024-1-05", false, false},          {"20240105", false, false},
      {"2024-01-05 ", false, true},         {"2024-01-05T09:30:00", false, true},
      {"2024-01-05 09:30", false, true},    {"2024-01-05T09:30:00.5+01:00", false, true},
      {"2024-01-05T25:00", false, true},    {"garbage", false, false},
      {"", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json body = {{"day", c.text}, {"since", c.text}};
    json expected = json::array();
    const char* msg = "Input should be a valid date or datetime, invalid date format";
    // The expected list is built in schema order, day before since, because the comparison is
    // sensitive to order.
    if (!c.date) expected.push_back(err({"body", "day"}, msg, "date_from_datetime_parsing"));
    if (!c.datetime) expected.push_back(err({"body", "since"}, msg, "date_from_datetime_parsing"));
    EXPECT_EQ(body_errors(kSettings, body.dump()), expected);
  }
  // An accepted day is stored as the text that was sent, and a null leaves the member empty.
  EXPECT_EQ(body_value(kSettings, R"({"day":"2024-02-29"})").day, "2024-02-29");
  EXPECT_EQ(body_value(kSettings, R"({"day":null})").day, std::nullopt);
}

TEST(RequestValidation, ChoicesListEveryAllowedValue) {
  // The message quotes each choice, with commas between them and "or" before the last. With two
  // choices there is no comma, as in 'a' or 'b' below.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Hold","qty":1})"),
            json::array({err({"body", "side"}, "Input should be 'Buy', 'Sell', 'Sell Short' or 'Buy to Cover'",
                             "literal_error")}));
  EXPECT_EQ(body_errors(kBounded, R"({"ab":"c"})"),
            json::array({err({"body", "ab"}, "Input should be 'a' or 'b'", "literal_error")}));
  // Choices compare exactly.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"buy","qty":1})").size(), 1u);
  EXPECT_EQ(body_errors(kBounded, R"({"ab":"b"})"), json::array());
}

// Rows sit on and beside each limit: 0 fails gt(0) while 0.0001 passes, and 2.5 passes le(2.5)
// while 2.51 fails. Strings are converted before the bound is checked, so "-5" meets ge(-5).
// Messages print the limit in short form, 100 and 2.5.
TEST(RequestValidation, NumericBounds) {
  const struct {
    const char* body;
    json expected;
  } cases[] = {
      {R"({"gt0":0})", json::array({err({"body", "gt0"}, "Input should be greater than 0", "greater_than")})},
      {R"({"gt0":-0.5})", json::array({err({"body", "gt0"}, "Input should be greater than 0", "greater_than")})},
      {R"({"gt0":0.0001})", json::array()},
      {R"({"ge1":0.99})",
       json::array({err({"body", "ge1"}, "Input should be greater than or equal to 1", "greater_than_equal")})},
      {R"({"ge1":1})", json::array()},
      {R"({"lt100":100})", json::array({err({"body", "lt100"}, "Input should be less than 100", "less_than")})},
      {R"({"lt100":99.9})", json::array()},
      {R"({"le2_5":2.51})",
       json::array({err({"body", "le2_5"}, "Input should be less than or equal to 2.5", "less_than_equal")})},
      {R"({"le2_5":2.5})", json::array()},
      {R"({"ge_neg":-6})",
       json::array({err({"body", "ge_neg"}, "Input should be greater than or equal to -5", "greater_than_equal")})},
      {R"({"ge_neg":"-5"})", json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(body_errors(kBounded, c.body), c.expected);
  }
  // An empty string is a present value, so it fails on length and is not reported as missing.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"","side":"Buy","qty":1})"),
            json::array({err({"body", "name"}, "String should have at least 1 character", "string_too_short")}));
}

TEST(RequestValidation, ListElementsAreCheckedOneByOne) {
  // Checking goes on after a bad element, and the zero-based index ends the location: of
  // [1,"x",3,null,2.5], positions 1, 3 and 4 are reported. A null element has its own type,
  // none_forbidden, unlike a null field.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"xs":[1,"x",3,null,2.5]})"),
            json::array({
                err({"body", "xs", 1}, "Input should be a valid integer, unable to parse string as an integer",
                    "int_parsing"),
                err({"body", "xs", 3}, "Input should not be null", "none_forbidden"),
                err({"body", "xs", 4}, "Input should be a valid integer, got a number with a fractional part",
                    "int_from_float"),
            }));
  // A comma-separated string isn't split, and an object with numeric keys isn't taken for a list.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"xs":"1,2"})"),
            json::array({err({"body", "xs"}, "Input should be a valid list", "list_type")}));
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"xs":{"0":1}})"),
            json::array({err({"body", "xs"}, "Input should be a valid list", "list_type")}));
  EXPECT_EQ(body_value(kOrder, R"({"name":"A","side":"Buy","qty":1,"xs":[]})").xs, std::vector<int64_t>{});
}

TEST(RequestValidation, NestedRecordsReportInnerLocations) {
  // Inner locations extend the outer one, with the index between list name and field. legs[0] is
  // valid and adds nothing, legs[1] yields two errors because a missing code doesn't stop the
  // check of size, and legs[2] isn't an object, so its error ends at the index.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"leg":{"code":5,"size":0},)"
                                R"("legs":[{"code":"a","size":1},{"size":-1},"x"]})"),
            json::array({
                err({"body", "leg", "code"}, "Input should be a valid string", "string_type"),
                err({"body", "leg", "size"}, "Input should be greater than 0", "greater_than"),
                err({"body", "legs", 1, "code"}, "Field required", "missing"),
                err({"body", "legs", 1, "size"}, "Input should be greater than 0", "greater_than"),
                err({"body", "legs", 2}, "Input should be a valid dictionary or object to extract fields from",
                    "model_attributes_type"),
            }));
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"leg":[1]})"),
            json::array({err({"body", "leg"}, "Input should be a valid dictionary or object to extract fields from",
                             "model_attributes_type")}));
  // leg is optional without not_null, so null is accepted and leaves it empty.
  EXPECT_FALSE(body_value(kOrder, R"({"name":"A","side":"Buy","qty":1,"leg":null})").leg.has_value());
}

TEST(RequestValidation, OptionalAndGivenTellAbsentNullAndValueApart) {
  const Order absent = body_value(kOrder, kValidOrder);
  EXPECT_FALSE(absent.note.has_value());
  EXPECT_FALSE(absent.stop.given);
  EXPECT_FALSE(absent.stop.value.has_value());

  // For note, null looks the same as absent; for stop, given is now true while value is still
  // empty.
  const Order null = body_value(kOrder, R"({"name":"A","side":"Buy","qty":1,"note":null,"stop":null})");
  EXPECT_FALSE(null.note.has_value());
  EXPECT_TRUE(null.stop.given);
  EXPECT_FALSE(null.stop.value.has_value());

  // An empty string and "0" are values, not absence: note holds "" and stop is converted to 0.0.
  const Order value = body_value(kOrder, R"({"name":"A","side":"Buy","qty":1,"note":"","stop":"0"})");
  EXPECT_EQ(value.note, "");
  EXPECT_TRUE(value.stop.given);
  EXPECT_EQ(value.stop.value, 0.0);

  // A present optional still has to have the right type.
  EXPECT_EQ(body_errors(kOrder, R"({"name":"A","side":"Buy","qty":1,"note":3,"stop":"x"})"),
            json::array({err({"body", "note"}, "Input should be a valid string", "string_type"),
                         err({"body", "stop"}, "Input should be a valid number, unable to parse string as a number",
                             "float_parsing")}));
}

// Whatever breaks the syntax, the answer is one error located at the body itself, with no field
// errors beside it. The bodies include text after the closing brace, a trailing comma and a byte
// that isn't valid UTF-8.
TEST(RequestValidation, MalformedJsonIsJsonInvalid) {
  const char* bodies[] = {
      "{",
      R"({"name":})",
      "nul",
      "{'name':'A'}",
      R"({"name":"A"} trailing)",
      "{\"name\":\"\xff\"}",
      R"({"name":"A",})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(body_errors(kOrder, body), json::array({err({"body"}, "JSON decode error", "json_invalid")}));
  }
}

TEST(RequestValidation, BodyMustBeAnObject) {
  // These parse as JSON, so they get a type error at the body instead of json_invalid. The literal
  // null belongs here too: it is neither a missing body nor an empty object.
  for (const char* body : {"[]", R"([{"name":"A","side":"Buy","qty":1}])", R"("text")", "12", "null"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(body_errors(kOrder, body),
              json::array({err({"body"}, "Input should be a valid dictionary or object to extract fields from",
                               "model_attributes_type")}));
  }
}

TEST(RequestValidation, EmptyBodyIsMissingUnlessOptional) {
  // A body of nothing but spaces and line breaks is treated as empty, and the error names the
  // body, not its fields.
  for (const char* body : {"", "  \r\n"}) {
    SCOPED_TRACE(std::string("'") + body + "'");
    EXPECT_EQ(body_errors(kOrder, body), json::array({err({"body"}, "Field required", "missing")}));
  }
  const httplib::Request raw = json_request("");
  http::Request req(raw, {});
  // An optional body that is empty is read like an object without fields. Optional therefore
  // doesn't lift the field rules, and kOrder still reports its three required fields.
  EXPECT_EQ(errors_of([&] { req.inputs(http::optional_json_body(kOrder)); }),
            json::array({err({"body", "name"}, "Field required", "missing"),
                         err({"body", "side"}, "Field required", "missing"),
                         err({"body", "qty"}, "Field required", "missing")}));
}

TEST(RequestValidation, EveryOffendingFieldIsListedInOneAnswer) {
  httplib::Request raw = json_request(R"({"side":"Hold","qty":0,"xs":[1,"a"]})");
  raw.params.emplace("limit", "0");
  http::Request req(raw, {{"id", "abc"}});
  // All readers run before anything is thrown, so faults in the path don't hide those in the query
  // or body. The list follows the order of the readers here, then the field order of each schema.
  EXPECT_EQ(errors_of([&] { req.inputs(http::path_int("id"), http::query(kFilter), http::json_body(kOrder)); }),
            json::array({
                err({"path", "id"}, "Input should be a valid integer, unable to parse string as an integer",
                    "int_parsing"),
                err({"query", "limit"}, "Input should be greater than or equal to 1", "greater_than_equal"),
                err({"query", "account_id"}, "Field required", "missing"),
                err({"body", "name"}, "Field required", "missing"),
                err({"body", "side"}, "Input should be 'Buy', 'Sell', 'Sell Short' or 'Buy to Cover'",
                    "literal_error"),
                err({"body", "qty"}, "Input should be greater than 0", "greater_than"),
                err({"body", "xs", 1}, "Input should be a valid integer, unable to parse string as an integer",
                    "int_parsing"),
            }));
}

// ---- path and query ----

TEST(RequestValidation, PathIntegers) {
  // A path segment has to be a whole integer as text: "4.0" is refused, although a JSON body may
  // send 5.0 for an integer. A number of twenty digits overflows int64_t and is reported as
  // int_parsing.
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {{"42", 42}, {"-1", -1}, {"0", 0}, {"abc", std::nullopt}, {"4.0", std::nullopt},
               {"", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    httplib::Request raw;
    http::Request req(raw, {{"id", c.text}, {"name", "AB C"}});
    if (c.value) {
      // Path text is passed on unchanged, space included, and the values come back in the order of
      // the readers.
      auto [id, name] = req.inputs(http::path_int("id"), http::path_text("name"));
      EXPECT_EQ(id, *c.value);
      EXPECT_EQ(name, "AB C");
    } else {
      EXPECT_EQ(errors_of([&] { req.inputs(http::path_int("id")); }),
                json::array({err({"path", "id"},
                                 "Input should be a valid integer, unable to parse string as an integer",
                                 "int_parsing")}));
    }
  }
}

TEST(RequestValidation, QueryParametersWithRepeatedKeysForLists) {
  httplib::Request raw;
  // Repeated keys form a list. params is a multimap, which keeps equal keys in insertion order, so
  // AAPL stays before MSFT although other keys were added between them. The unknown key is
  // ignored.
  raw.params = {{"tickers", "AAPL"}, {"account_id", "3"}, {"tickers", "MSFT"}, {"ids", "1"},
                {"ids", "2"},        {"open_only", "true"}, {"other", "x"}};
  http::Request req(raw, {});
  auto [f] = req.inputs(http::query(kFilter));
  EXPECT_EQ(f.tickers, (std::vector<std::string>{"AAPL", "MSFT"}));
  ASSERT_TRUE(f.ids);
  EXPECT_EQ(*f.ids, (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(f.limit.has_value());
  EXPECT_TRUE(f.open_only);
  EXPECT_EQ(f.account_id, 3);

  httplib::Request single;
  // A key sent once still gives a list of one element. The absent ids stays nullopt, and open_only
  // falls back to false.
  single.params = {{"tickers", "AAPL"}, {"account_id", "3"}};
  http::Request single_req(single, {});
  auto [g] = single_req.inputs(http::query(kFilter));
  EXPECT_EQ(g.tickers, std::vector<std::string>{"AAPL"});
  EXPECT_FALSE(g.ids.has_value());
  EXPECT_FALSE(g.open_only);

  httplib::Request bad;
  // The bad ids element is reported with its index among the repeated values, 1, since the first
  // value was fine. tickers isn't sent and has a default, so it adds no error.
  bad.params = {{"ids", "1"}, {"ids", "x"}, {"account_id", "a"}, {"open_only", "sometimes"}};
  http::Request bad_req(bad, {});
  EXPECT_EQ(errors_of([&] { bad_req.inputs(http::query(kFilter)); }),
            json::array({
                err({"query", "ids", 1}, "Input should be a valid integer, unable to parse string as an integer",
                    "int_parsing"),
                err({"query", "open_only"}, "Input should be a valid boolean, unable to interpret input",
                    "bool_parsing"),
                err({"query", "account_id"}, "Input should be a valid integer, unable to parse string as an integer",
                    "int_parsing"),
            }));
}

// ---- forms and uploads ----

TEST(RequestValidation, MultipartFieldsAndUploadedFile) {
  httplib::Request raw;
  raw.method = "POST";
  raw.set_header("Content-Type", "multipart/form-data; boundary=x");
  // The third member is the filename, and a part that has one counts as a file. The account part
  // below leaves it empty and is read as an ordinary form field.
  raw.files.emplace("file", httplib::MultipartFormData{"file", "a,b\n1,2\n", "statement.csv", "text/csv"});
  raw.files.emplace("account", httplib::MultipartFormData{"account", "Main", "", ""});
  http::Request req(raw, {});
  auto [file, form] = req.inputs(http::upload("file"), http::form(kUploadForm));
  EXPECT_EQ(file.filename, "statement.csv");
  EXPECT_EQ(file.content_type, "text/csv");
  EXPECT_EQ(file.content, "a,b\n1,2\n");
  // No timezone part was sent, so the schema's default is used.
  EXPECT_EQ(form.timezone, "America/Denver");
  EXPECT_EQ(form.account, "Main");
}

TEST(RequestValidation, UploadMustBeAFile) {
  httplib::Request missing;
  http::Request missing_req(missing, {});
  EXPECT_EQ(errors_of([&] { missing_req.inputs(http::upload("file")); }),
            json::array({err({"body", "file"}, "Field required", "missing")}));

  httplib::Request text;
  // A part with the right name but no filename is present, so the error is value_error and not
  // "missing".
  text.files.emplace("file", httplib::MultipartFormData{"file", "just text", "", ""});
  http::Request text_req(text, {});
  EXPECT_EQ(errors_of([&] { text_req.inputs(http::upload("file")); }),
            json::array({err({"body", "file"}, "Input should be an uploaded file", "value_error")}));
}

TEST(RequestValidation, UrlEncodedFormFields) {
  httplib::Request raw;
  raw.method = "POST";
  raw.set_header("Content-Type", "application/x-www-form-urlencoded");
  // Url-encoded text has to be decoded: %2F stands for a slash and + for a space, which the two
  // checks below confirm.
  raw.body = "timezone=America%2FChicago&account=Main+One";
  http::Request req(raw, {});
  auto [form] = req.inputs(http::form(kUploadForm));
  EXPECT_EQ(form.timezone, "America/Chicago");
  EXPECT_EQ(form.account, "Main One");
}

// ---- through the server ----

struct Echo {
  int64_t id = 0;
  std::string name;
  int64_t qty = 0;
  std::vector<std::string> tickers;
};
// The members listed here appear in the reply in this order, which the exact body comparisons
// below depend on.
LW_JSON_RECORD(Echo, id, name, qty, tickers)

struct UploadEcho {
  std::string filename;
  std::string content;
  std::string timezone;
  std::optional<std::string> account;
};
// An empty optional is written as null and not left out, as the upload reply below shows with
// account.
LW_JSON_RECORD(UploadEcho, filename, content, timezone, account)

class RequestValidationServer : public ::testing::Test {
 protected:
  // Registers two routes that echo what they read. Both handlers call inputs before raising
  // m_handled, so a request that fails validation leaves the counter alone.
  RequestValidationServer()
      : m_server({}, [this](App& app) {
          app.router().post("/api/test/orders/{id}", [this](const http::AppContext&, http::Request& req) {
            auto [id, filter, order] = req.inputs(http::path_int("id"), http::query(kFilter), http::json_body(kOrder));
            ++m_handled;
            return http::json_reply(Echo{id, order.name, order.qty, filter.tickers});
          });
          app.router().post("/api/test/upload", [this](const http::AppContext&, http::Request& req) {
            auto [file, form] = req.inputs(http::upload("file"), http::form(kUploadForm));
            ++m_handled;
            return http::json_reply(UploadEcho{file.filename, file.content, form.timezone, form.account});
          });
        }) {}

  // Atomic because the handlers raise it on the server's threads while the test reads it. It is
  // declared before m_server, so the server, whose handlers use it through this, is destroyed
  // first.
  std::atomic<int> m_handled{0};
  testing::TestServer m_server;
};

TEST_F(RequestValidationServer, ValidRequestReachesTheHandler) {
  auto res = m_server.send("POST", "/api/test/orders/7?account_id=1&tickers=AAPL&tickers=MSFT", kValidOrder,
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compared as raw text and not as parsed JSON, so the key order and the absence of spaces are
  // checked too.
  EXPECT_EQ(res->body, R"({"id":7,"name":"AAPL","qty":10,"tickers":["AAPL","MSFT"]})");
  EXPECT_EQ(m_handled, 1);
}

TEST_F(RequestValidationServer, InvalidRequestIs422AndNeverReachesTheHandler) {
  auto missing = m_server.send("POST", "/api/test/orders/7?account_id=1", R"({"side":"Buy","qty":1})",
                               "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(missing->get_header_value("Content-Type"), "application/json");
  // The error list sits under "detail", and here the order of loc, msg and type is fixed as well.
  EXPECT_EQ(missing->body, R"({"detail":[{"loc":["body","name"],"msg":"Field required","type":"missing"}]})");

  // One fault per source: "abc" in the path, no account_id in the query, and a qty that isn't a
  // number.
  auto many = m_server.send("POST", "/api/test/orders/abc", R"({"name":"A","side":"Buy","qty":"x"})",
                            "application/json");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 422);
  const json detail = json::parse(many->body)["detail"];
  // Stops here if the count is wrong, before the elements are read by index.
  ASSERT_EQ(detail.size(), 3u) << many->body;
  EXPECT_EQ(detail[0]["loc"], json({"path", "id"}));
  EXPECT_EQ(detail[1]["loc"], json({"query", "account_id"}));
  EXPECT_EQ(detail[2]["loc"], json({"body", "qty"}));

  for (const char* body : {"{not json", "[1,2]", "\"s\""}) {
    SCOPED_TRACE(body);
    auto res = m_server.send("POST", "/api/test/orders/1?account_id=1", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422);
    // Broken JSON and JSON that isn't an object are both located at the body, without a field
    // name.
    EXPECT_EQ(json::parse(res->body)["detail"][0]["loc"], json({"body"}));
  }
  // None of the five requests above got past inputs.
  EXPECT_EQ(m_handled, 0);
}

TEST_F(RequestValidationServer, MultipartUploadWithFormFields) {
  auto c = m_server.client();
  // The four values are name, content, filename and content type. The timezone item has no
  // filename, so it arrives as a form field beside the file.
  const httplib::MultipartFormDataItems items{
      {"file", "Account Trade History\n1,2\n", "statement.csv", "text/csv"},
      {"timezone", "America/Chicago", "", ""},
  };
  auto res = c.Post("/api/test/upload", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Inside the raw string \n is a backslash and an n, the JSON escape for the line breaks that
  // were uploaded.
  EXPECT_EQ(res->body, R"({"filename":"statement.csv","content":"Account Trade History\n1,2\n",)"
                       R"("timezone":"America/Chicago","account":null})");

  const httplib::MultipartFormDataItems no_file{{"file", "plain text", "", ""}};
  auto bad = c.Post("/api/test/upload", no_file);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 422);
  EXPECT_EQ(bad->body,
            R"({"detail":[{"loc":["body","file"],"msg":"Input should be an uploaded file","type":"value_error"}]})");
  // The first upload was counted; the second, sent without a filename, was refused before the
  // handler could count it.
  EXPECT_EQ(m_handled, 1);
}

}  // namespace
}  // namespace lw::request_test
