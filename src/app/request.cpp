/*
 * Converts raw request inputs into typed values and states those inputs as JSON Schema. An input
 * reaches a read_value overload as a RawInput, and the header's read_any then applies
 * check_constraints to the converted value. Failures are appended to a shared Errors list instead
 * of being thrown, so reading continues and Request::inputs can throw once with everything found.
 * The describe functions at the end work from the same Constraints, so a rule changed in a check
 * must be changed in its description as well.
 */
#include "app/request.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/number_format.hpp"
#include "app/services/report_core.hpp"
#include "app/text.hpp"

namespace lw::http {

void add_error(Errors& errors, Loc loc, std::string msg, std::string type) {
  errors.push_back(FieldError{std::move(loc), std::move(msg), std::move(type)});
}

// Returns a longer copy and leaves the parent location alone, so sibling fields and list elements
// can each extend the same one.
Loc extend(const Loc& loc, LocPart part) {
  Loc out = loc;
  out.push_back(std::move(part));
  return out;
}

namespace {

// The whole trimmed text must be a number: "12a" and "1.0" fail because characters are left over,
// and a value beyond 64 bits fails through the error code.
bool parse_int_text(std::string_view text, int64_t& out) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// strtod needs terminated text, hence the copy. It also reads "inf" and "nan", and turns "1e999"
// into infinity; the caller refuses those as not finite.
bool parse_double_text(std::string_view text, double& out) {
  text = trim(text);
  if (text.empty()) return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size();
}

}  // namespace

// Nothing is converted to text: a JSON number or boolean sent for a string field is an error.
bool read_value(std::string& out, const RawInput& in, const Loc& loc, Errors& errors) {
  if (in.text) {
    out = *in.text;
    return true;
  }
  if (in.json && in.json->is_string()) {
    out = in.json->get_ref<const std::string&>();
    return true;
  }
  add_error(errors, loc, "Input should be a valid string", "string_type");
  return false;
}

// Takes a JSON integer, a JSON float without a fraction, or text holding an integer, whether from
// a parameter or a JSON string. So 5, 5.0 and "5" all give 5, while 5.5 and "5.0" are refused.
bool read_value(int64_t& out, const RawInput& in, const Loc& loc, Errors& errors) {
  const std::string* text = in.text;
  if (in.json) {
    const Json& j = *in.json;
    if (j.is_number_integer()) {
      // The JSON library keeps non-negative parsed integers as unsigned; without this check a
      // value above INT64_MAX would turn negative in the conversion below.
      if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        add_error(errors, loc, "Input should be a valid integer", "int_type");
        return false;
      }
      out = j.get<int64_t>();
      return true;
    }
    if (j.is_number_float()) {
      const double d = j.get<double>();
      // The limit lies just under 2^63, about 9.22e18, so the cast cannot overflow, which would be
      // undefined behaviour.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        out = static_cast<int64_t>(d);
        return true;
      }
      add_error(errors, loc, "Input should be a valid integer, got a number with a fractional part",
                "int_from_float");
      return false;
    }
    if (j.is_string()) {
      text = &j.get_ref<const std::string&>();
    } else {
      add_error(errors, loc, "Input should be a valid integer", "int_type");
      return false;
    }
  }
  if (text && parse_int_text(*text, out)) return true;
  add_error(errors, loc, "Input should be a valid integer, unable to parse string as an integer", "int_parsing");
  return false;
}

// Reads at 64 bits first so that an out-of-range value is noticed instead of cut: 2147483648 is
// reported as an error and `out` stays untouched.
bool read_value(int& out, const RawInput& in, const Loc& loc, Errors& errors) {
  int64_t wide = 0;
  if (!read_value(wide, in, loc, errors)) return false;
  if (wide < INT32_MIN || wide > INT32_MAX) {
    add_error(errors, loc, "Input should be a valid integer", "int_type");
    return false;
  }
  out = static_cast<int>(wide);
  return true;
}

bool read_value(double& out, const RawInput& in, const Loc& loc, Errors& errors) {
  const std::string* text = in.text;
  if (in.json) {
    const Json& j = *in.json;
    if (j.is_number()) {
      out = j.get<double>();
      return true;
    }
    if (j.is_string()) {
      text = &j.get_ref<const std::string&>();
    } else {
      add_error(errors, loc, "Input should be a valid number", "float_type");
      return false;
    }
  }
  // Malformed text and non-finite results get different error types: "abc" ends here as
  // float_parsing, "1e999" below as finite_number.
  if (!text || !parse_double_text(*text, out)) {
    add_error(errors, loc, "Input should be a valid number, unable to parse string as a number", "float_parsing");
    return false;
  }
  if (!std::isfinite(out)) {
    add_error(errors, loc, "Input should be a finite number", "finite_number");
    return false;
  }
  return true;
}

// Among JSON numbers only the integers 0 and 1 count; 2 gives bool_parsing and the float 1.0 gives
// bool_type. Text is matched against two word lists after trimming and lower-casing, so " Yes "
// reads as true.
bool read_value(bool& out, const RawInput& in, const Loc& loc, Errors& errors) {
  const std::string* text = in.text;
  if (in.json) {
    const Json& j = *in.json;
    if (j.is_boolean()) {
      out = j.get<bool>();
      return true;
    }
    if (j.is_number_integer()) {
      const auto v = j.get<int64_t>();
      if (v == 0 || v == 1) {
        out = v == 1;
        return true;
      }
      add_error(errors, loc, "Input should be a valid boolean, unable to interpret input", "bool_parsing");
      return false;
    }
    if (j.is_string()) {
      text = &j.get_ref<const std::string&>();
    } else {
      add_error(errors, loc, "Input should be a valid boolean", "bool_type");
      return false;
    }
  }
  if (text) {
    const std::string lower = ascii_lower(trim(*text));
    for (const char* t : {"true", "1", "yes", "y", "on", "t"}) {
      if (lower == t) {
        out = true;
        return true;
      }
    }
    for (const char* f : {"false", "0", "no", "n", "off", "f"}) {
      if (lower == f) {
        out = false;
        return true;
      }
    }
  }
  add_error(errors, loc, "Input should be a valid boolean, unable to interpret input", "bool_parsing");
  return false;
}

// Accepts whatever arrives and records no error. Parameter text becomes a JSON string without
// being parsed, so a query value of 5 is stored as "5".
bool read_value(Json& out, const RawInput& in, const Loc&, Errors&) {
  if (in.json) {
    out = *in.json;
  } else if (in.text) {
    out = *in.text;
  }
  return true;
}

namespace {

// Three choices a, b and c read as 'a', 'b' or 'c'; a single choice stands alone.
std::string choices_text(const std::vector<std::string>& choices) {
  std::string out;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += (i + 1 == choices.size()) ? " or " : ", ";
    out += "'" + choices[i] + "'";
  }
  return out;
}

// The size limit keeps the cast to int64_t within range. A bound of 100 reads "100", where the
// shortest form would give "100.0".
std::string bound_text(double v) {
  // Whole bounds read as integers ("greater than 0"), others in their shortest form.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  return numfmt::shortest(v);
}

}  // namespace

// The length test comes first because the fixed positions below are indexed without further
// checks, and the digit test must precede the arithmetic on characters.
bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto number = [&](size_t pos, size_t len) {
    int out = 0;
    for (size_t i = pos; i < pos + len; ++i) out = out * 10 + (text[i] - '0');
    return out;
  };
  const int year = number(0, 4);
  // chrono regards year 0 as valid, so 0000 has to be refused separately.
  if (year < 1) return false;
  const std::chrono::year_month_day day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                        std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  // Checks the month and the length of that month, leap years included: 2024-02-29 passes and
  // 2025-02-29 does not.
  return day.ok();
}

namespace {

bool is_date_text(const std::string& v, DateRule rule) {
  switch (rule) {
    case DateRule::none:
      return true;
    case DateRule::date:
      return is_calendar_date(v);
    case DateRule::date_or_datetime:
      return report_core::parse_date(std::string_view(v)).has_value();
  }
  return false;
}

}  // namespace

// Stops at the first broken rule, so one value adds at most one error. Empty text skips only the
// date rule; a minimum length or a list of choices can still refuse it.
bool check_constraints(const std::string& v, const Constraints& c, const Loc& loc, Errors& errors) {
  if (!v.empty() && !is_date_text(v, c.date)) {
    add_error(errors, loc, "Input should be a valid date or datetime, invalid date format",
              "date_from_datetime_parsing");
    return false;
  }
  if (c.min_length && v.size() < *c.min_length) {
    add_error(errors, loc,
              "String should have at least " + std::to_string(*c.min_length) +
                  (*c.min_length == 1 ? " character" : " characters"),
              "string_too_short");
    return false;
  }
  if (!c.choices.empty()) {
    for (const auto& choice : c.choices) {
      if (choice == v) return true;
    }
    add_error(errors, loc, "Input should be " + choices_text(c.choices), "literal_error");
    return false;
  }
  return true;
}

// Reports only the first broken bound. The negated comparisons make NaN fail any bound that is
// set, since every ordered comparison with NaN is false.
bool check_constraints(double v, const Constraints& c, const Loc& loc, Errors& errors) {
  if (c.gt && !(v > *c.gt)) {
    add_error(errors, loc, "Input should be greater than " + bound_text(*c.gt), "greater_than");
    return false;
  }
  if (c.ge && !(v >= *c.ge)) {
    add_error(errors, loc, "Input should be greater than or equal to " + bound_text(*c.ge), "greater_than_equal");
    return false;
  }
  if (c.lt && !(v < *c.lt)) {
    add_error(errors, loc, "Input should be less than " + bound_text(*c.lt), "less_than");
    return false;
  }
  if (c.le && !(v <= *c.le)) {
    add_error(errors, loc, "Input should be less than or equal to " + bound_text(*c.le), "less_than_equal");
    return false;
  }
  return true;
}

// ---- Request ----

std::multimap<std::string, std::string> Request::query_params() const {
  return {m_raw.params.begin(), m_raw.params.end()};
}

// Parts of a multipart body without a file name are its text fields; parts that carry one are left
// to FileInput.
std::multimap<std::string, std::string> Request::form_params() const {
  std::multimap<std::string, std::string> out;
  for (const auto& [name, file] : m_raw.files) {
    if (file.filename.empty()) out.emplace(name, file.content);
  }
  // The content type is compared as a prefix, so a trailing "; charset=utf-8" does not matter. Any
  // multipart part, even a file, rules this branch out.
  if (m_raw.files.empty() && m_raw.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params params;
    httplib::detail::parse_query_text(m_raw.body, params);
    out.insert(params.begin(), params.end());
  }
  return out;
}

// Parses the body once and remembers the outcome, but records the error again on every call for an
// invalid body. The pointer refers to a member and lives only as long as this Request. A body
// holding the JSON text null gives a valid pointer to a null value, unlike an empty body, which
// gives nullptr.
const Json* Request::json(Errors& errors) {
  if (!m_json_parsed) {
    // Set before parsing so that empty and invalid bodies are not examined a second time.
    m_json_parsed = true;
    if (!trim(m_raw.body).empty()) {
      Json parsed = Json::parse(m_raw.body, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_discarded()) {
        m_json_invalid = true;
      } else {
        m_json = std::move(parsed);
      }
    }
  }
  if (m_json_invalid) {
    add_error(errors, Loc{std::string("body")}, "JSON decode error", "json_invalid");
    return nullptr;
  }
  return m_json ? &*m_json : nullptr;
}

// The 0 returned after an error is a placeholder: Request::inputs throws before a handler can
// receive it.
int64_t PathInt::read(Request& req, Errors& errors) const {
  int64_t value = 0;
  auto it = req.path_params().find(name);
  RawInput in;
  if (it != req.path_params().end()) in.text = &it->second;
  const Loc loc{std::string("path"), name};
  if (!in.present()) {
    add_error(errors, loc, "Field required", "missing");
    return 0;
  }
  read_value(value, in, loc, errors);
  return value;
}

std::string PathText::read(Request& req, Errors& errors) const {
  auto it = req.path_params().find(name);
  if (it == req.path_params().end()) {
    add_error(errors, Loc{std::string("path"), name}, "Field required", "missing");
    return {};
  }
  return it->second;
}

// Tells a missing part from one sent as a plain text field, which is recognised by its empty file
// name. The returned file owns copies of the content and names.
UploadedFile FileInput::read(Request& req, Errors& errors) const {
  const auto& files = req.raw().files;
  auto it = files.find(name);
  if (it == files.end()) {
    add_error(errors, Loc{std::string("body"), name}, "Field required", "missing");
    return {};
  }
  if (it->second.filename.empty()) {
    add_error(errors, Loc{std::string("body"), name}, "Input should be an uploaded file",
              "value_error");
    return {};
  }
  return UploadedFile{it->second.filename, it->second.content_type, it->second.content};
}

// ---- descriptions ----

DocJson describe_constraints(DocJson schema, const Constraints& c) {
  if (c.gt) schema["exclusiveMinimum"] = *c.gt;
  if (c.ge) schema["minimum"] = *c.ge;
  if (c.lt) schema["exclusiveMaximum"] = *c.lt;
  if (c.le) schema["maximum"] = *c.le;
  if (!c.choices.empty()) schema["enum"] = c.choices;
  if (c.min_length) schema["minLength"] = *c.min_length;
  switch (c.date) {
    case DateRule::none:
      break;
    case DateRule::date:
      // The pattern checks shape only: 2025-02-30 matches it, yet is_calendar_date refuses it. The
      // empty alternative mirrors check_constraints, which skips the date rule for empty text.
      schema["pattern"] = "^$|^[0-9]{4}-[0-9]{2}-[0-9]{2}$";
      schema["description"] = "A calendar date YYYY-MM-DD; empty text means no date.";
      break;
    case DateRule::date_or_datetime:
      schema["description"] = "A date YYYY-MM-DD or a date-time; empty text means no bound.";
      break;
  }
  return schema;
}

// JSON Schema applies type and enum separately, so null must be allowed by both: type "string"
// with choices a and b becomes ["string", "null"] with a, b and null.
DocJson describe_nullable(DocJson schema) {
  auto type = schema.find("type");
  if (type == schema.end()) return schema;  // any value, null included
  if (type->is_string()) *type = DocJson::array({*type, "null"});
  // Choices name the values besides null.
  if (auto choices = schema.find("enum"); choices != schema.end()) choices->push_back(nullptr);
  return schema;
}

void PathInt::describe(InputDoc& doc) const {
  doc.parameters.push_back(DocJson{{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "integer"}}}});
}

void PathText::describe(InputDoc& doc) const {
  doc.parameters.push_back(DocJson{{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
}

void FileInput::describe(InputDoc& doc) const {
  describe_form_field(doc, name, DocJson{{"type", "string"}, {"contentMediaType", "application/octet-stream"}}, true);
}

// Replaces any body described earlier, whereas describe_form_field adds to the fields already
// there.
void describe_json_body(InputDoc& doc, DocJson schema, bool required) {
  doc.json_body = DocJson{{"required", required}, {"schema", std::move(schema)}};
}

void describe_form_field(InputDoc& doc, const std::string& name, DocJson schema, bool required) {
  doc.multipart = true;
  doc.form["properties"][name] = std::move(schema);
  // A new form has no "required" entry; indexing creates it as null, and push_back turns that into
  // an array.
  if (required) doc.form["required"].push_back(name);
}

}  // namespace lw::http
