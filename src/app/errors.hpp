#pragma once
// Errors that cross the request boundary. Services throw RequestError with a user-facing
// message; the HTTP frame maps it to 404 (message mentions "not found") or 400. Request-shape
// failures are ValidationError (422) and are raised before any service runs.

#include <stdexcept>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lw {

// A failure the user can act on. The message is shown verbatim.
class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& message) : std::runtime_error(message) {}
};

// A failure answered with an explicit status and the usual {"detail": message} body.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message) : std::runtime_error(message), m_status(status) {}
  int status() const { return m_status; }

 private:
  int m_status;
};

// One step of a field's location: a member name or a list index.
using LocPart = std::variant<std::string, int64_t>;

// One offending request field. `loc` starts with "body", "query" or "path".
struct FieldError {
  std::vector<LocPart> loc;
  std::string msg;
  std::string type;
};

// A request whose path, query or body breaks the declared field rules (status 422).
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(std::vector<FieldError> errors)
      : std::runtime_error("request validation failed"), m_errors(std::move(errors)) {}
  const std::vector<FieldError>& errors() const { return m_errors; }

 private:
  std::vector<FieldError> m_errors;
};

// The status the frame answers for a RequestError message.
int request_error_status(const std::string& message);

}  // namespace lw
