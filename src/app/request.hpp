#pragma once
// Declared request inputs. A route states what it reads from the path, the query string, the
// JSON body or a multipart form, and gets typed values back, or a 422 answer that names every
// offending field before any operation runs:
//
//   struct LookupCreate { std::string name; std::optional<std::string> broker; };
//   inline const Schema<LookupCreate> kLookupCreate{
//       field("name", &LookupCreate::name),
//       field("broker", &LookupCreate::broker)};
//
//   auto [account_id, body] = req.inputs(path_int("account_id"), json_body(kLookupCreate));
//
// Member types decide the basic rules: a plain member is required, std::optional<T> may be
// missing or null, Given<T> also tells whether the field was sent, std::vector<T> is a list whose
// elements follow T's rules, and a member whose type has its own Schema (declared through
// `request_schema(SchemaTag<T>)`) is a nested object. Field builders add defaults, choices,
// numeric bounds and date rules.
//
// A JSON null is a value like any other: only a field that may be null (std::optional, Given)
// takes it, and `.not_null()` refuses it even there (an optional member whose default the service
// fills in). Anywhere else null is answered like a value of the wrong type. An absent field takes
// its default.

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/errors.hpp"
#include "app/given.hpp"

namespace lw {
// Descriptions keep the order their parts were added in.
using DocJson = nlohmann::ordered_json;
}  // namespace lw

namespace lw::http {

using Json = nlohmann::json;
using Loc = std::vector<LocPart>;
using Errors = std::vector<FieldError>;

// What one route reads, as the API description states it: every input spec describes itself
// (`describe`), from the same schema objects that read the request.
struct InputDoc {
  DocJson parameters = DocJson::array();  // path and query parameters (OpenAPI parameter objects)
  std::optional<DocJson> json_body;       // {"required": bool, "schema": ...}
  bool multipart = false;                 // form fields or files
  DocJson form = {{"type", "object"}, {"properties", DocJson::object()}};
  bool operator==(const InputDoc&) const = default;
};

// Thrown by Request::inputs while the inputs are probed (see Request::probe_inputs).
struct InputsProbed {};

// One input as it arrived: a JSON value, or the text of a path segment, query or form field.
struct RawInput {
  const Json* json = nullptr;
  const std::string* text = nullptr;
  bool present() const { return json != nullptr || text != nullptr; }
  bool is_null() const { return json != nullptr && json->is_null(); }
};

// What a text field must hold to be read as a date. Empty text always passes: it means "no date"
// wherever a date field is read (no filter, today, the default date).
enum class DateRule {
  none,
  // A calendar date YYYY-MM-DD that exists (2025-02-30 does not).
  date,
  // A date, or a date-time as the report filters read it (see report_core::parse_date).
  date_or_datetime,
};

// Rules a field builder adds on top of its type.
struct Constraints {
  std::optional<double> gt, ge, lt, le;
  std::vector<std::string> choices;
  std::optional<size_t> min_length;
  DateRule date = DateRule::none;
};

// True for an ISO calendar date YYYY-MM-DD naming a day that exists.
bool is_calendar_date(std::string_view text);

template <typename T>
struct SchemaTag {};

template <typename T>
concept HasSchema = requires { request_schema(SchemaTag<T>{}); };

// ---- scalar readers: return false after recording an error ----
bool read_value(std::string& out, const RawInput& in, const Loc& loc, Errors& errors);
bool read_value(int64_t& out, const RawInput& in, const Loc& loc, Errors& errors);
bool read_value(int& out, const RawInput& in, const Loc& loc, Errors& errors);
bool read_value(double& out, const RawInput& in, const Loc& loc, Errors& errors);
bool read_value(bool& out, const RawInput& in, const Loc& loc, Errors& errors);
bool read_value(Json& out, const RawInput& in, const Loc& loc, Errors& errors);

bool check_constraints(const std::string& v, const Constraints& c, const Loc& loc, Errors& errors);
bool check_constraints(double v, const Constraints& c, const Loc& loc, Errors& errors);
inline bool check_constraints(int64_t v, const Constraints& c, const Loc& loc, Errors& errors) {
  return check_constraints(static_cast<double>(v), c, loc, errors);
}
inline bool check_constraints(int v, const Constraints& c, const Loc& loc, Errors& errors) {
  return check_constraints(static_cast<double>(v), c, loc, errors);
}
inline bool check_constraints(bool, const Constraints&, const Loc&, Errors&) { return true; }
inline bool check_constraints(const Json&, const Constraints&, const Loc&, Errors&) { return true; }

void add_error(Errors& errors, Loc loc, std::string msg, std::string type);
Loc extend(const Loc& loc, LocPart part);

template <typename Rec>
class Schema;

// Reads a nested record or a list; scalars go through read_value.
template <typename T>
bool read_any(T& out, const RawInput& in, const Loc& loc, Errors& errors, const Constraints& c) {
  if constexpr (HasSchema<T>) {
    if (!in.json || !in.json->is_object()) {
      add_error(errors, loc, "Input should be a valid dictionary or object to extract fields from",
                "model_attributes_type");
      return false;
    }
    const size_t before = errors.size();
    out = request_schema(SchemaTag<T>{}).parse_object(*in.json, loc, errors);
    return errors.size() == before;
  } else {
    if (!read_value(out, in, loc, errors)) return false;
    return check_constraints(out, c, loc, errors);
  }
}

template <typename T>
struct ListReader {
  static bool read(std::vector<T>& out, const RawInput& in, const Loc& loc, Errors& errors, const Constraints& c) {
    if (!in.json || !in.json->is_array()) {
      add_error(errors, loc, "Input should be a valid list", "list_type");
      return false;
    }
    out.clear();
    out.reserve(in.json->size());
    bool ok = true;
    int64_t index = 0;
    for (const auto& item : *in.json) {
      T value{};
      RawInput elem{&item, nullptr};
      const Loc item_loc = extend(loc, index++);
      if (elem.is_null()) {
        add_error(errors, item_loc, "Input should not be null", "none_forbidden");
        ok = false;
      } else if (read_any(value, elem, item_loc, errors, c)) {
        out.push_back(std::move(value));
      } else {
        ok = false;
      }
    }
    return ok;
  }
};

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};

// What a member type means for presence and null.
template <typename T>
struct FieldKind {
  using Value = T;
  static constexpr bool optional = false;
  static bool read(T& out, const RawInput& in, const Loc& loc, Errors& errors, const Constraints& c) {
    return read_any(out, in, loc, errors, c);
  }
};
template <typename T>
struct FieldKind<std::vector<T>> {
  using Value = std::vector<T>;
  static constexpr bool optional = false;
  static bool read(std::vector<T>& out, const RawInput& in, const Loc& loc, Errors& errors, const Constraints& c) {
    return ListReader<T>::read(out, in, loc, errors, c);
  }
};
template <typename T>
struct FieldKind<std::optional<T>> {
  using Value = T;
  static constexpr bool optional = true;
  static bool read(std::optional<T>& out, const RawInput& in, const Loc& loc, Errors& errors, const Constraints& c) {
    if (!in.present() || in.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!FieldKind<T>::read(value, in, loc, errors, c)) return false;
    out = std::move(value);
    return true;
  }
};
template <typename T>
struct FieldKind<Given<T>> {
  using Value = T;
  static constexpr bool optional = true;
  static bool read(Given<T>& out, const RawInput& in, const Loc& loc, Errors& errors, const Constraints& c) {
    out.given = in.present();
    return FieldKind<std::optional<T>>::read(out.value, in, loc, errors, c);
  }
};

// ---- descriptions of the inputs ----

template <typename T>
DocJson describe_value();

// The schema of one value of type T as the readers take it (nested records inline).
template <typename T>
DocJson describe_value() {
  if constexpr (HasSchema<T>) {
    return request_schema(SchemaTag<T>{}).describe_object();
  } else if constexpr (IsList<T>::value) {
    return {{"type", "array"}, {"items", describe_value<typename T::value_type>()}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    return {{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {{"type", "number"}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else {
    static_assert(std::is_same_v<T, Json>, "no description for this input type");
    return DocJson::object();
  }
}

// Adds the rules of a field builder to the schema of one value.
DocJson describe_constraints(DocJson schema, const Constraints& c);
// Adds null to what a schema accepts.
DocJson describe_nullable(DocJson schema);

// A default value as JSON, or nothing for a default that has no JSON spelling here.
template <typename T>
std::optional<DocJson> describe_default(const T& v) {
  if constexpr (requires { v.has_value(); *v; }) {
    if (!v.has_value()) return DocJson(nullptr);
    return describe_default(*v);
  } else if constexpr (requires { v.given; v.value; }) {
    return describe_default(v.value);
  } else if constexpr (IsList<T>::value) {
    DocJson list = DocJson::array();
    for (const auto& item : v) {
      auto j = describe_default(item);
      if (!j) return std::nullopt;
      list.push_back(std::move(*j));
    }
    return list;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return DocJson(v);
  } else {
    return std::nullopt;
  }
}

// One declared field of a record: its name and how to fill the member.
template <typename Rec>
struct FieldDef {
  std::string name;
  // Fills the member from `in` (which may be absent); records errors under `loc`.
  std::function<void(Rec&, const RawInput& in, const Loc& loc, Errors&)> fill;
  // Collects every text value of a repeated query key (lists in the query string).
  bool repeated = false;
  // Must be sent (no default, not optional).
  bool required = false;
  // The JSON Schema of the field's value, with its rules and default.
  std::function<DocJson()> describe;
};

template <typename Rec, typename M>
class FieldBuilder {
 public:
  FieldBuilder(std::string name, M Rec::*member) : m_name(std::move(name)), m_member(member) {}

  FieldBuilder& default_value(M v) {
    m_default = std::move(v);
    return *this;
  }
  FieldBuilder& one_of(std::vector<std::string> choices) {
    m_c.choices = std::move(choices);
    return *this;
  }
  FieldBuilder& gt(double v) {
    m_c.gt = v;
    return *this;
  }
  FieldBuilder& ge(double v) {
    m_c.ge = v;
    return *this;
  }
  FieldBuilder& lt(double v) {
    m_c.lt = v;
    return *this;
  }
  FieldBuilder& le(double v) {
    m_c.le = v;
    return *this;
  }
  FieldBuilder& min_length(size_t n) {
    m_c.min_length = n;
    return *this;
  }
  // The text must be a calendar date YYYY-MM-DD (or empty).
  FieldBuilder& date() {
    m_c.date = DateRule::date;
    return *this;
  }
  // The text must be a date or a date-time the report filters read (or empty).
  FieldBuilder& date_or_datetime() {
    m_c.date = DateRule::date_or_datetime;
    return *this;
  }
  // Null is refused although the member could hold it.
  FieldBuilder& not_null() {
    m_not_null = true;
    return *this;
  }

  operator FieldDef<Rec>() const {
    FieldDef<Rec> def;
    def.name = m_name;
    def.repeated = is_list;
    auto member = m_member;
    auto c = m_c;
    auto dflt = m_default;
    const bool nullable = FieldKind<M>::optional && !m_not_null;
    def.required = !FieldKind<M>::optional && !m_default;
    std::optional<DocJson> default_doc;
    if (m_default) default_doc = describe_default(*m_default);
    def.describe = [c, default_doc, nullable] {
      using Value = typename FieldKind<M>::Value;
      DocJson schema;
      if constexpr (is_list) {
        // The rules apply to each element.
        schema = describe_value<Value>();
        schema["items"] = describe_constraints(std::move(schema["items"]), c);
      } else {
        schema = describe_constraints(describe_value<Value>(), c);
      }
      if (nullable) schema = describe_nullable(std::move(schema));
      if (default_doc) schema["default"] = *default_doc;
      return schema;
    };
    def.fill = [member, c, dflt, nullable](Rec& rec, const RawInput& in, const Loc& loc, Errors& errors) {
      if (!in.present()) {
        if (dflt) {
          rec.*member = *dflt;
          return;
        }
        if (!FieldKind<M>::optional) {
          add_error(errors, loc, "Field required", "missing");
          return;
        }
      } else if (in.is_null() && !nullable) {
        // Null is a value of the wrong type here: the reader of the value type says so, with the
        // message it gives any other wrong type ("Input should be a valid list", ...).
        typename FieldKind<M>::Value ignored{};
        if (FieldKind<typename FieldKind<M>::Value>::read(ignored, in, loc, errors, c)) {
          add_error(errors, loc, "Input should not be null", "none_forbidden");
        }
        return;
      }
      FieldKind<M>::read(rec.*member, in, loc, errors, c);
    };
    return def;
  }

 private:
  static constexpr bool is_list = IsList<typename FieldKind<M>::Value>::value;

  std::string m_name;
  M Rec::*m_member;
  Constraints m_c;
  std::optional<M> m_default;
  bool m_not_null = false;
};

template <typename Rec, typename M>
FieldBuilder<Rec, M> field(std::string name, M Rec::*member) {
  return FieldBuilder<Rec, M>(std::move(name), member);
}

// The declared fields of one request record.
template <typename Rec>
class Schema {
 public:
  Schema(std::initializer_list<FieldDef<Rec>> fields) : m_fields(fields) {}

  // Reads the record from a JSON object; fields not declared are ignored.
  Rec parse_object(const Json& obj, const Loc& loc, Errors& errors) const {
    Rec rec{};
    for (const auto& f : m_fields) {
      auto it = obj.find(f.name);
      RawInput in;
      if (it != obj.end()) in.json = &*it;
      f.fill(rec, in, extend(loc, f.name), errors);
    }
    return rec;
  }

  // The record as a JSON object schema: its fields in declared order, the required ones named.
  DocJson describe_object() const {
    DocJson schema{{"type", "object"}, {"properties", DocJson::object()}};
    DocJson required = DocJson::array();
    for (const auto& f : m_fields) {
      schema["properties"][f.name] = f.describe();
      if (f.required) required.push_back(f.name);
    }
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
  }
  const std::vector<FieldDef<Rec>>& fields() const { return m_fields; }

  // Reads the record from text parameters (query string or form fields). A list field takes
  // every value of its repeated key.
  Rec parse_params(const std::multimap<std::string, std::string>& params, const Loc& loc, Errors& errors) const {
    Rec rec{};
    for (const auto& f : m_fields) {
      auto [lo, hi] = params.equal_range(f.name);
      RawInput in;
      Json list;
      if (f.repeated) {
        if (lo != hi) {
          list = Json::array();
          for (auto it = lo; it != hi; ++it) list.push_back(it->second);
          in.json = &list;
        }
      } else if (lo != hi) {
        in.text = &lo->second;
      }
      f.fill(rec, in, extend(loc, f.name), errors);
    }
    return rec;
  }

 private:
  std::vector<FieldDef<Rec>> m_fields;
};

// ---- uploaded files ----
struct UploadedFile {
  std::string filename;
  std::string content_type;
  std::string content;
};

class Request;

// ---- input specs for Request::inputs ----
// Each spec reads its input (`read`) and states it in the API description (`describe`).
struct PathInt {
  std::string name;
  int64_t read(Request& req, Errors& errors) const;
  void describe(InputDoc& doc) const;
};
struct PathText {
  std::string name;
  std::string read(Request& req, Errors& errors) const;
  void describe(InputDoc& doc) const;
};
template <typename Rec>
struct QueryInput {
  const Schema<Rec>& schema;
  Rec read(Request& req, Errors& errors) const;
  void describe(InputDoc& doc) const {
    for (const auto& f : schema.fields()) {
      doc.parameters.push_back(
          DocJson{{"name", f.name}, {"in", "query"}, {"required", f.required}, {"schema", f.describe()}});
    }
  }
};
template <typename Rec>
struct BodyInput {
  const Schema<Rec>& schema;
  bool required = true;
  Rec read(Request& req, Errors& errors) const;
  void describe(InputDoc& doc) const { describe_json_body(doc, schema.describe_object(), required); }
};
template <typename Rec>
struct FormInput {
  const Schema<Rec>& schema;
  Rec read(Request& req, Errors& errors) const;
  void describe(InputDoc& doc) const {
    for (const auto& f : schema.fields()) describe_form_field(doc, f.name, f.describe(), f.required);
  }
};
struct FileInput {
  std::string name;
  UploadedFile read(Request& req, Errors& errors) const;
  void describe(InputDoc& doc) const;
};

// A JSON body of the given object schema (an absent body reads as {} when not required).
void describe_json_body(InputDoc& doc, DocJson schema, bool required);
// One field of a multipart form.
void describe_form_field(InputDoc& doc, const std::string& name, DocJson schema, bool required);

inline PathInt path_int(std::string name) { return {std::move(name)}; }
inline PathText path_text(std::string name) { return {std::move(name)}; }
template <typename Rec>
QueryInput<Rec> query(const Schema<Rec>& s) {
  return {s};
}
// A JSON body that must be present (an absent body is a 422, as for any required field).
template <typename Rec>
BodyInput<Rec> json_body(const Schema<Rec>& s) {
  return {s, true};
}
// A JSON body that may be absent; an absent body reads as an empty object.
template <typename Rec>
BodyInput<Rec> optional_json_body(const Schema<Rec>& s) {
  return {s, false};
}
template <typename Rec>
FormInput<Rec> form(const Schema<Rec>& s) {
  return {s};
}
inline FileInput upload(std::string name) { return {std::move(name)}; }

// One request as the handlers see it.
class Request {
 public:
  Request(const httplib::Request& raw, std::map<std::string, std::string> path_params)
      : m_raw(raw), m_path_params(std::move(path_params)) {}

  // Reads every declared input; throws ValidationError naming every offending field, so a
  // handler only runs on valid inputs.
  template <typename... Specs>
  auto inputs(const Specs&... specs) {
    if (m_probe) {
      (specs.describe(*m_probe), ...);
      throw InputsProbed{};
    }
    Errors errors;
    auto values = std::tuple{specs.read(*this, errors)...};
    if (!errors.empty()) throw ValidationError(std::move(errors));
    return values;
  }

  const httplib::Request& raw() const { return m_raw; }
  const std::map<std::string, std::string>& path_params() const { return m_path_params; }
  std::multimap<std::string, std::string> query_params() const;
  // Form fields of a multipart or url-encoded body.
  std::multimap<std::string, std::string> form_params() const;
  // The parsed JSON body, or null when the body is empty. Records a json_invalid error for text
  // that is not JSON.
  const Json* json(Errors& errors);

  // While set, inputs() describes its specs into `doc` and throws InputsProbed instead of
  // reading them: tests compare what a handler reads with what its route's description states.
  void probe_inputs(InputDoc* doc) { m_probe = doc; }

 private:
  const httplib::Request& m_raw;
  InputDoc* m_probe = nullptr;
  std::map<std::string, std::string> m_path_params;
  std::optional<Json> m_json;
  bool m_json_parsed = false;
  bool m_json_invalid = false;
};

template <typename Rec>
Rec QueryInput<Rec>::read(Request& req, Errors& errors) const {
  return schema.parse_params(req.query_params(), Loc{std::string("query")}, errors);
}

template <typename Rec>
Rec BodyInput<Rec>::read(Request& req, Errors& errors) const {
  const size_t before = errors.size();
  const Json* body = req.json(errors);
  if (errors.size() != before) return Rec{};
  const Loc loc{std::string("body")};
  if (!body) {
    if (required) {
      add_error(errors, loc, "Field required", "missing");
      return Rec{};
    }
    static const Json kEmpty = Json::object();
    return schema.parse_object(kEmpty, loc, errors);
  }
  if (!body->is_object()) {
    add_error(errors, loc, "Input should be a valid dictionary or object to extract fields from",
              "model_attributes_type");
    return Rec{};
  }
  return schema.parse_object(*body, loc, errors);
}

template <typename Rec>
Rec FormInput<Rec>::read(Request& req, Errors& errors) const {
  return schema.parse_params(req.form_params(), Loc{std::string("body")}, errors);
}

}  // namespace lw::http
