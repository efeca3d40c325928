#pragma once
// A request field that may be absent, null or a value. Services that apply partial updates take
// it to tell "not sent" (leave as is) from "sent as null" (clear); it carries no HTTP types, so
// services and their tests include it without the request layer.

#include <optional>

namespace lw::http {

// `given` is true when the field was sent at all.
template <typename T>
struct Given {
  bool given = false;
  std::optional<T> value;
};

}  // namespace lw::http
