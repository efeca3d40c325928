// An upload as the server reads it: the fuzz input is the body of a form POST (the first byte picks
// the form: multipart with the boundary "lwfuzz" plain or quoted, or url-encoded), split into its
// parts by the server's multipart reader and read by our request layer the way the import routes
// read it (the file field "file" and the form field "timestamp_timezone"). Every part must be cut
// from the body, and the request must either be read or answered with a list of field errors.
#include <httplib.h>

#include <string>

#include "app/errors.hpp"
#include "app/http_server.hpp"
#include "app/request.hpp"
#include "fuzz_input.hpp"

namespace {

struct Form {
  std::string timestamp_timezone;
};
const lw::http::Schema<Form> kForm{
    lw::http::field("timestamp_timezone", &Form::timestamp_timezone).default_value("America/Denver"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(lw::fuzz::as_text(data + 1, size - 1));
  httplib::Request raw;
  raw.method = "POST";
  raw.path = "/api/import/tos";
  if ((data[0] & 3) == 3) {
    raw.set_header("Content-Type", "application/x-www-form-urlencoded");
    raw.body = body;
  } else {
    const std::string type =
        (data[0] & 1) ? "multipart/form-data; boundary=\"lwfuzz\"" : "multipart/form-data; boundary=lwfuzz";
    auto parts = lw::http::parse_multipart(type, body);
    if (!parts) return 0;  // answered 400 "Malformed multipart body."
    for (const auto& [name, part] : *parts) {
      LW_FUZZ_CHECK(name == part.name);
      LW_FUZZ_CHECK(body.find(part.content) != std::string::npos);
    }
    raw.set_header("Content-Type", type);
    raw.files = std::move(*parts);
  }
  lw::http::Request req(raw, {});
  try {
    auto [file, form] = req.inputs(lw::http::upload("file"), lw::http::form(kForm));
    LW_FUZZ_CHECK(file.content.size() <= body.size());
  } catch (const lw::ValidationError& e) {
    LW_FUZZ_CHECK(!e.errors().empty());
  }
  return 0;
}
