#pragma once
// A streaming JSON writer. Answers are written straight into one string in the order the
// caller gives, so large listings need no intermediate tree. Doubles use the shortest
// round-trip form with a point ("100.0"); non-finite doubles are written as null because JSON
// has no spelling for them.
//
// Records declare their fields once with LW_JSON_RECORD (see json_record.hpp); everything else
// writes through `write_json(JsonWriter&, const T&)` overloads found by argument-dependent lookup.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lw {

// Text that is already valid JSON (for example a stored JSON payload) and is copied verbatim.
struct RawJson {
  std::string text;
};

class JsonWriter {
 public:
  JsonWriter() { m_out.reserve(256); }
  explicit JsonWriter(size_t reserve) { m_out.reserve(reserve); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes the key of the next member; the value follows with one of the value calls.
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void integer(int64_t v);
  void number(double v);
  void string(std::string_view v);
  void raw(std::string_view json_text);

  // Room for a value known only after what follows it (the summary of the items listed after
  // it): writes `width` spaces as the value and returns where they start. fill_placeholder then
  // puts the value's JSON text there and drops the spare room, so the answer reads as if the
  // value had been written in place; in the buffer's own space when the text fits the room.
  size_t placeholder(size_t width);
  void fill_placeholder(size_t at, size_t width, std::string_view json_text);

  // Hands the text written so far to `drain` whenever it holds at least `threshold` bytes at the
  // end of an object or array, or at checkpoint(); `drain` takes the text and leaves the buffer
  // empty. So a long answer can be sent while it is written, never held whole. Text after a
  // placeholder() is held back until the placeholder is filled.
  void drain_into(std::function<void(std::string&)> drain, size_t threshold);
  // A point where the text may be drained (for text written straight into buffer(), such as CSV
  // rows).
  void checkpoint() {
    if (m_drain && m_holds == 0 && m_out.size() >= m_drain_threshold) m_drain(m_out);
  }

  std::string& buffer() { return m_out; }
  std::string take() { return std::move(m_out); }

 private:
  void before_value();

  std::string m_out;
  std::function<void(std::string&)> m_drain;
  size_t m_drain_threshold = 0;
  // Placeholders not filled yet.
  int m_holds = 0;
  // One entry per open container: whether a member has been written yet.
  std::vector<bool> m_has_member;
  bool m_after_key = false;
};

// Escapes a string into `out` as a JSON string literal (quotes included). Invalid UTF-8 bytes are
// replaced with U+FFFD so the answer is always valid JSON.
void append_json_string(std::string& out, std::string_view v);

// ---- write_json overloads for plain values ----
inline void write_json(JsonWriter& w, std::nullptr_t) { w.null(); }
inline void write_json(JsonWriter& w, bool v) { w.boolean(v); }
inline void write_json(JsonWriter& w, double v) { w.number(v); }
inline void write_json(JsonWriter& w, float v) { w.number(v); }
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
inline void write_json(JsonWriter& w, T v) {
  w.integer(static_cast<int64_t>(v));
}
inline void write_json(JsonWriter& w, std::string_view v) { w.string(v); }
inline void write_json(JsonWriter& w, const std::string& v) { w.string(v); }
inline void write_json(JsonWriter& w, const char* v) { w.string(v); }
inline void write_json(JsonWriter& w, const RawJson& v) { w.raw(v.text); }

template <typename T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

template <typename T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

// An object with keys in sorted order (for maps keyed by data, such as counts per label).
template <typename T>
void write_json(JsonWriter& w, const std::map<std::string, T>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    write_json(w, v);
  }
  w.end_object();
}

// An object with keys in insertion order.
template <typename T>
struct OrderedObject {
  std::vector<std::pair<std::string, T>> members;
};
template <typename T>
void write_json(JsonWriter& w, const OrderedObject<T>& obj) {
  w.begin_object();
  for (const auto& [k, v] : obj.members) {
    w.key(k);
    write_json(w, v);
  }
  w.end_object();
}

// Serialises any value with a write_json overload.
template <typename T>
std::string to_json_text(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return w.take();
}

}  // namespace lw
