/*
 * Builds the OpenAPI JSON text from the router's table in one pass. document registers the shared
 * error schemas in a SchemaSet, then has operation describe each /api route, handing the same set
 * to the route's answer callback. The set is therefore copied into the components only after the
 * loop has run. Inputs come ready-made from the route's InputDoc, and a route without a summary or
 * a described answer stops the whole build with logic_error.
 */
#include "app/openapi.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace lw::openapi {

namespace {

constexpr std::string_view kExclusiveNote =
    "Runs alone: it waits for the requests in progress to finish and holds every other request "
    "back until it is done.";

// Also yields the method keys of a path item, which OpenAPI spells in lower case. The unsigned
// char parameter matters because tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "PUT /api/trades/{trade_id}/classification" -> "put_trades_by_trade_id_classification".
std::string operation_id(std::string_view method, std::string_view path) {
  std::string id = lower(method);
  // Five characters are compared but only four dropped: the slash after "/api" stays and becomes
  // the underscore that separates the method from the path.
  std::string_view rest = path.substr(0, 5) == "/api/" ? path.substr(4) : path;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '{') {
      id += "_by";
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      id.push_back(c);
    } else if (c != '}' && id.back() != '_') {
      id.push_back('_');
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

// The name must be one of the keys that document puts under components/responses, or the reference
// points nowhere.
DocJson ref_response(std::string_view name) {
  return DocJson{{"$ref", "#/components/responses/" + std::string(name)}};
}

DocJson detail_response(std::string_view description, const DocJson& schema) {
  return DocJson{{"description", description}, {"content", {{"application/json", {{"schema", schema}}}}}};
}

// Describes one route. `path` is the pattern already passed through path_of, and `set` may grow
// while the answer is described, so its schemas must not be collected before this has run for
// every route.
DocJson operation(const http::Route& route, const std::string& path, SchemaSet& set) {
  const http::RouteDoc& doc = route.doc;
  if (doc.summary.empty()) throw std::logic_error("route without a summary: " + route.method + " " + route.pattern);
  DocJson op{{"operationId", operation_id(route.method, path)}, {"summary", doc.summary}};
  std::string description = doc.description;
  if (route.access == http::Access::Exclusive) {
    description += (description.empty() ? "" : "\n\n") + std::string(kExclusiveNote);
  }
  if (!description.empty()) op["description"] = description;
  if (route.access == http::Access::Exclusive) op["x-exclusive"] = true;

  const http::InputDoc& in = doc.inputs;
  if (!in.parameters.empty()) op["parameters"] = in.parameters;
  if (in.json_body) {
    // A JSON body takes precedence: when a route declares both kinds, the form is left out of the
    // description.
    op["requestBody"] = DocJson{{"required", (*in.json_body)["required"]},
                                {"content", {{"application/json", {{"schema", (*in.json_body)["schema"]}}}}}};
  } else if (in.multipart) {
    op["requestBody"] = DocJson{{"required", true}, {"content", {{"multipart/form-data", {{"schema", in.form}}}}}};
  }

  DocJson responses = DocJson::object();
  // A file answer is looked at before a typed one, so a route that sets both is described as a
  // download.
  if (!doc.file_media_type.empty()) {
    DocJson schema{{"type", "string"}};
    if (doc.file_media_type == "application/octet-stream") schema["contentMediaType"] = doc.file_media_type;
    responses["200"] = DocJson{
        {"description", doc.file_description},
        {"headers", {{"Content-Disposition", {{"description", "attachment; filename=\"...\""}, {"schema", {{"type", "string"}}}}}}},
        {"content", {{doc.file_media_type, {{"schema", schema}}}}}};
  } else if (doc.answer) {
    responses["200"] = DocJson{{"description", "Success"}, {"content", {{"application/json", {{"schema", doc.answer(set)}}}}}};
  } else {
    throw std::logic_error("route without a described answer: " + route.method + " " + route.pattern);
  }
  // Only a route that reads an input is described with 400, 404 and 422; 403 is listed for every
  // route, whatever it reads.
  const bool reads = !in.parameters.empty() || in.json_body || in.multipart;
  if (reads) responses["400"] = ref_response("UserError");
  responses["403"] = ref_response("Refused");
  if (reads) {
    responses["404"] = ref_response("NotFound");
    responses["422"] = ref_response("ValidationFailed");
  }
  op["responses"] = std::move(responses);
  return op;
}

}  // namespace

// The search includes the closing brace but the erase covers only the five characters of ":path",
// so the brace survives. Each pass removes one match, which ends the loop.
std::string path_of(std::string_view pattern) {
  std::string out(pattern);
  for (size_t at = out.find(":path}"); at != std::string::npos; at = out.find(":path}")) out.erase(at, 5);
  return out;
}

std::string document(const http::Router& router, std::string_view title, std::string_view version) {
  SchemaSet set;
  const DocJson detail = set.add(
      "Detail", DocJson{{"type", "object"},
                        {"description", "A failure the user can act on."},
                        {"properties", {{"detail", {{"type", "string"}}}}},
                        {"required", DocJson::array({"detail"})}});
  // Has to be registered before ValidationErrors, which embeds the returned value as the item type
  // of its list.
  const DocJson validation_item = set.add(
      "ValidationErrorItem",
      DocJson{{"type", "object"},
              {"properties",
               {{"loc", {{"type", "array"}, {"items", {{"type", DocJson::array({"string", "integer"})}}}}},
                {"msg", {{"type", "string"}}},
                {"type", {{"type", "string"}}}}},
              {"required", DocJson::array({"loc", "msg", "type"})}});
  const DocJson validation = set.add(
      "ValidationErrors",
      DocJson{{"type", "object"},
              {"description", "Every field that breaks its declared type or range, by where it was read."},
              {"properties", {{"detail", {{"type", "array"}, {"items", validation_item}}}}},
              {"required", DocJson::array({"detail"})}});

  DocJson paths = DocJson::object();
  for (const auto& route : router.routes()) {
    // Requiring the slash after "/api" keeps out a pattern that merely begins with the same
    // letters, such as "/apiary".
    if (route.pattern != "/api" && route.pattern.rfind("/api/", 0) != 0) continue;
    const std::string path = path_of(route.pattern);
    const std::string method = lower(route.method);
    // Patterns that differ only in ":path" share one path here. The outer contains is tested first
    // because paths[path] would insert an empty entry for an unknown path.
    if (paths.contains(path) && paths[path].contains(method)) continue;  // the first route wins
    paths[path][method] = operation(route, path, set);
  }

  DocJson doc;
  doc["openapi"] = "3.1.0";
  doc["info"] = DocJson{
      {"title", title},
      {"version", version},
      {"description",
       "The local backend of the desktop journal: JSON over HTTP on the loopback interface. A failure "
       "the user can act on answers {\"detail\": message} (404 when the message says \"not found\", "
       "else 400); inputs that break their declared types or ranges answer 422 naming every offending "
       "field. Routes marked x-exclusive run alone."}};
  doc["servers"] = DocJson::array({DocJson{{"url", "http://127.0.0.1:8000"}, {"description", "The default address."}}});
  doc["paths"] = std::move(paths);
  // These response names are the ones operation refers to through ref_response, so a rename has to
  // be made in both places.
  doc["components"] = DocJson{
      {"schemas", set.schemas()},
      {"responses",
       {{"UserError", detail_response("A failure the user can act on.", detail)},
        {"Refused", detail_response("A request from outside this computer (Host or Origin refused).", detail)},
        {"NotFound", detail_response("Something the request names does not exist.", detail)},
        {"ValidationFailed", detail_response("Inputs that break their declared types or ranges.", validation)}}}};
  return doc.dump();
}

}  // namespace lw::openapi
