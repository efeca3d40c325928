// An upload as the server reads it: the fuzz input is the body of a multipart POST (the boundary is
// "lwfuzz"; the first byte picks how the body arrives: in one piece, or in small reads, or as a
// url-encoded form), taken apart by the HTTP library and read by our request layer the way the
// import routes read it (the file field "file" and the form field "timestamp_timezone"). The
// request must be answered; the frame never sees more than the library parsed.
#include <httplib.h>

#include <algorithm>
#include <cstring>

#include "app/errors.hpp"
#include "app/request.hpp"
#include "fuzz_input.hpp"

namespace {

// A connection that delivers a fixed request and swallows the answer.
class MemoryStream final : public httplib::Stream {
 public:
  MemoryStream(std::string input, size_t max_read) : m_input(std::move(input)), m_max_read(max_read) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min({size, m_input.size() - m_pos, m_max_read});
    std::memcpy(ptr, m_input.data() + m_pos, n);
    m_pos += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    m_output.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8000;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  const std::string& output() const { return m_output; }

 private:
  std::string m_input;
  size_t m_pos = 0;
  size_t m_max_read;
  std::string m_output;
};

struct Form {
  std::string timestamp_timezone;
};
const lw::http::Schema<Form> kForm{
    lw::http::field("timestamp_timezone", &Form::timestamp_timezone).default_value("America/Denver"),
};

class UploadServer final : public httplib::Server {
 public:
  UploadServer() {
    Post("/api/import/tos", [](const httplib::Request& raw, httplib::Response& res) {
      lw::http::Request req(raw, {});
      try {
        auto [file, form] = req.inputs(lw::http::upload("file"), lw::http::form(kForm));
        res.status = 200;
        res.set_content(file.filename + "|" + std::to_string(file.content.size()) + "|" + form.timestamp_timezone,
                        "text/plain");
      } catch (const lw::ValidationError& e) {
        LW_FUZZ_CHECK(!e.errors().empty());
        res.status = 422;
      }
    });
  }
  bool serve(MemoryStream& stream) {
    bool closed = false;
    return process_request(stream, /*close_connection=*/true, closed, [](httplib::Request&) {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static UploadServer* server = new UploadServer();
  const std::string body(lw::fuzz::as_text(data + 1, size - 1));
  const bool urlencoded = (data[0] & 3) == 3;
  std::string request = "POST /api/import/tos HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nContent-Type: ";
  request += urlencoded ? "application/x-www-form-urlencoded" : "multipart/form-data; boundary=lwfuzz";
  request += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  MemoryStream stream(std::move(request), (data[0] & 1) ? 7 : size + 4096);
  server->serve(stream);
  LW_FUZZ_CHECK(stream.output().rfind("HTTP/1.1 ", 0) == 0);
  return 0;
}
