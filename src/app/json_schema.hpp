#pragma once
// JSON Schema of the answers, derived from the same declarations that write them: a record
// declared with LW_JSON_RECORD becomes a named schema (an object with every member required, in
// the declared order), referenced wherever it is used, so nested records are shared.
//
//   SchemaSet set;
//   DocJson list = json_schema_of<std::vector<TradeSummary>>(set);
//   // list == {"type": "array", "items": {"$ref": "#/components/schemas/TradeSummary"}}
//   // set.schemas() holds TradeSummary and every record it names.
//
// Member types decide the schema: std::optional<T> adds null, std::vector<T> is an array,
// a map keyed by text (or an OrderedObject) an object of T values, RawJson and Json any value.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/json_writer.hpp"

namespace lw {

// Descriptions keep the order their parts were added in.
using DocJson = nlohmann::ordered_json;

template <typename T>
concept JsonRecord = requires(const T* r) { json_record_name(r); };

// The named schemas (components) one description refers to.
class SchemaSet {
 public:
  // A reference to the record's named schema, adding it (and every record it names) on first use.
  template <JsonRecord T>
  DocJson ref();

  const DocJson& schemas() const { return m_schemas; }
  static std::string ref_path(std::string_view name) { return "#/components/schemas/" + std::string(name); }
  // Adds a schema written by hand (shared error shapes); returns its reference.
  DocJson add(const std::string& name, DocJson schema);

 private:
  DocJson m_schemas = DocJson::object();
  // Which record owns each name: two records of one name in different namespaces are refused.
  std::map<std::string, const void*> m_owners;
};

template <typename T>
DocJson json_schema_of(SchemaSet& set);

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct ObjectValues {
  static constexpr bool value = false;
};
template <typename T>
struct ObjectValues<std::map<std::string, T>> {
  static constexpr bool value = true;
  using type = T;
};
template <typename T>
struct ObjectValues<OrderedObject<T>> {
  static constexpr bool value = true;
  using type = T;
};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// Adds null to what a schema accepts.
inline DocJson nullable(DocJson schema) {
  if (schema.contains("$ref")) return DocJson{{"anyOf", DocJson::array({schema, DocJson{{"type", "null"}}})}};
  if (schema.contains("type")) {
    DocJson& type = schema["type"];
    if (type.is_string()) type = DocJson::array({type, "null"});
    return schema;
  }
  return schema;  // any value already takes null
}

// Collects the members of one record.
class RecordWalker {
 public:
  explicit RecordWalker(SchemaSet& set) : m_set(set) {}
  template <typename M>
  void member(const char* name) {
    m_properties[name] = json_schema_of<M>(m_set);
    m_required.push_back(name);
  }
  DocJson schema() const {
    DocJson s{{"type", "object"}, {"properties", m_properties}};
    if (!m_required.empty()) s["required"] = m_required;
    return s;
  }

 private:
  SchemaSet& m_set;
  DocJson m_properties = DocJson::object();
  DocJson m_required = DocJson::array();
};

template <typename T>
const void* owner_key() {
  static const char key = 0;
  return &key;
}

}  // namespace detail

inline DocJson SchemaSet::add(const std::string& name, DocJson schema) {
  m_schemas[name] = std::move(schema);
  return DocJson{{"$ref", ref_path(name)}};
}

template <JsonRecord T>
DocJson SchemaSet::ref() {
  const std::string name = json_record_name(static_cast<const T*>(nullptr));
  const void* key = detail::owner_key<T>();
  auto [it, added] = m_owners.emplace(name, key);
  if (!added && it->second != key) throw std::logic_error("two answer records are named " + name);
  if (added) {
    m_schemas[name] = DocJson::object();  // taken before the walk, so a record may name itself
    detail::RecordWalker walker(*this);
    json_schema_fields(walker, static_cast<const T*>(nullptr));
    m_schemas[name] = walker.schema();
  }
  return DocJson{{"$ref", ref_path(name)}};
}

template <typename T>
DocJson json_schema_of(SchemaSet& set) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<U>) {
    return {{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<U>) {
    return {{"type", "number"}};
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                       std::is_same_v<U, const char*>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<U, RawJson> || std::is_same_v<U, nlohmann::json> ||
                       std::is_same_v<U, nlohmann::ordered_json>) {
    return DocJson::object();  // stored JSON: any value
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return {{"type", "null"}};
  } else if constexpr (detail::IsOptional<U>::value) {
    return detail::nullable(json_schema_of<typename U::value_type>(set));
  } else if constexpr (detail::IsVector<U>::value) {
    return {{"type", "array"}, {"items", json_schema_of<typename U::value_type>(set)}};
  } else if constexpr (detail::ObjectValues<U>::value) {
    return {{"type", "object"}, {"additionalProperties", json_schema_of<typename detail::ObjectValues<U>::type>(set)}};
  } else if constexpr (JsonRecord<U>) {
    return set.ref<U>();
  } else {
    static_assert(JsonRecord<U>, "no JSON Schema for this member type: declare it with LW_JSON_RECORD");
    return {};
  }
}

}  // namespace lw
