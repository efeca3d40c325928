#pragma once
// The OpenAPI 3.1 description of the API, generated from the route table: each route's
// registration states its summary, the input specs its handler reads and the type it answers
// (see RouteDocs in http.hpp), so the description cannot drift from the code.

#include <string>
#include <string_view>

#include "app/http.hpp"

namespace lw::openapi {

// The description of every /api route of `router`, as JSON text. `title` and `version` are the
// names the system routes report.
std::string document(const http::Router& router, std::string_view title, std::string_view version);

// The description's path for a route pattern ("{path:path}" becomes "{path}").
std::string path_of(std::string_view pattern);

}  // namespace lw::openapi
