#pragma once
// Declares the JSON form of a response record once, in field order:
//
//   struct HealthResponse { std::string status; std::string database_path; };
//   LW_JSON_RECORD(HealthResponse, status, database_path)
//
// The JSON keys are the member names, written in the listed order. Use it in the record's own
// namespace so argument-dependent lookup finds the generated write_json.
//
// A record that extends another one's JSON form (the base's fields first, then its own) names
// the base instead of repeating its list:
//
//   struct ReviewTradeRow : TradeSummary { std::vector<std::string> review_reasons; };
//   LW_JSON_RECORD_EXTENDS(ReviewTradeRow, TradeSummary, review_reasons)
//
// The same lists give each record a description of its JSON form (json_schema.hpp walks them:
// `json_schema_fields` names every member with its declared type, `json_record_name` the record).
// Both are templates or constant, so a translation unit that does not describe answers pays
// nothing for them.

#include "app/json_writer.hpp"

#define LW_PARENS ()
#define LW_EXPAND(...) LW_EXPAND4(LW_EXPAND4(LW_EXPAND4(LW_EXPAND4(__VA_ARGS__))))
#define LW_EXPAND4(...) LW_EXPAND3(LW_EXPAND3(LW_EXPAND3(LW_EXPAND3(__VA_ARGS__))))
#define LW_EXPAND3(...) LW_EXPAND2(LW_EXPAND2(LW_EXPAND2(LW_EXPAND2(__VA_ARGS__))))
#define LW_EXPAND2(...) LW_EXPAND1(LW_EXPAND1(LW_EXPAND1(LW_EXPAND1(__VA_ARGS__))))
#define LW_EXPAND1(...) __VA_ARGS__
#define LW_FOR_EACH(macro, ...) __VA_OPT__(LW_EXPAND(LW_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define LW_FOR_EACH_HELPER(macro, a1, ...) macro(a1) __VA_OPT__(LW_FOR_EACH_AGAIN LW_PARENS(macro, __VA_ARGS__))
#define LW_FOR_EACH_AGAIN() LW_FOR_EACH_HELPER

#define LW_JSON_RECORD_FIELD(field) \
  w.key(#field);                    \
  write_json(w, r.field);

#define LW_JSON_SCHEMA_FIELD(field) b.template member<decltype(r->field)>(#field);

#define LW_JSON_RECORD(Type, ...)                                         \
  constexpr const char* json_record_name(const Type*) { return #Type; }  \
  template <typename B>                                                   \
  void json_schema_fields(B& b, const Type* r) {                          \
    LW_FOR_EACH(LW_JSON_SCHEMA_FIELD, __VA_ARGS__)                        \
  }                                                                       \
  inline void write_json_fields(::lw::JsonWriter& w, const Type& r) {     \
    using ::lw::write_json;                                               \
    LW_FOR_EACH(LW_JSON_RECORD_FIELD, __VA_ARGS__)                        \
  }                                                                       \
  inline void write_json(::lw::JsonWriter& w, const Type& r) {            \
    w.begin_object();                                                     \
    write_json_fields(w, r);                                              \
    w.end_object();                                                       \
  }

#define LW_JSON_RECORD_EXTENDS(Type, Base, ...)                           \
  constexpr const char* json_record_name(const Type*) { return #Type; }  \
  template <typename B>                                                   \
  void json_schema_fields(B& b, const Type* r) {                          \
    json_schema_fields(b, static_cast<const Base*>(r));                   \
    LW_FOR_EACH(LW_JSON_SCHEMA_FIELD, __VA_ARGS__)                        \
  }                                                                       \
  inline void write_json_fields(::lw::JsonWriter& w, const Type& r) {     \
    using ::lw::write_json;                                               \
    write_json_fields(w, static_cast<const Base&>(r));                    \
    LW_FOR_EACH(LW_JSON_RECORD_FIELD, __VA_ARGS__)                        \
  }                                                                       \
  inline void write_json(::lw::JsonWriter& w, const Type& r) {            \
    w.begin_object();                                                     \
    write_json_fields(w, r);                                              \
    w.end_object();                                                       \
  }
