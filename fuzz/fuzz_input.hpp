#pragma once
// Helpers shared by the fuzz targets: the input as text, split into pieces, and the one kind of
// exception a parser may throw at a user's file (a RequestError becomes a 400 or a warning;
// anything else escaping a parser would be a 500, so the target lets it crash the run).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lw::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every newline (the newlines dropped), so one input can feed a parser that
// takes several texts.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A failed check of a property the code promises: reported as a crash with its message.
[[noreturn]] void property_failed(const char* what);

#define LW_FUZZ_CHECK(cond)                                      \
  do {                                                           \
    if (!(cond)) ::lw::fuzz::property_failed(#cond);             \
  } while (0)

}  // namespace lw::fuzz
