/*
 * Builds JSON by appending to one string. Each value call goes through before_value, which places
 * commas using a stack with one flag per open container, while a key marks that its value comes
 * next. Closing a container is also a point where the text may be drained.
 */
#include "app/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "app/number_format.hpp"
#include "app/text.hpp"

namespace lw {

void JsonWriter::before_value() {
  // In {"a":1,"b":2} the key b finds the container's flag set and writes the comma; its value then
  // only clears m_after_key. At top level the stack is empty, so no comma is written.
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (!m_has_member.empty()) {
    if (m_has_member.back()) m_out.push_back(',');
    m_has_member.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  m_out.push_back('{');
  m_has_member.push_back(false);
}

void JsonWriter::end_object() {
  m_has_member.pop_back();
  m_out.push_back('}');
  checkpoint();
}

void JsonWriter::begin_array() {
  before_value();
  m_out.push_back('[');
  m_has_member.push_back(false);
}

void JsonWriter::end_array() {
  m_has_member.pop_back();
  m_out.push_back(']');
  checkpoint();
}

void JsonWriter::drain_into(std::function<void(std::string&)> drain, size_t threshold) {
  m_drain = std::move(drain);
  m_drain_threshold = threshold;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(m_out, name);
  m_out.push_back(':');
  m_after_key = true;
}

void JsonWriter::null() {
  before_value();
  m_out += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  m_out += v ? "true" : "false";
}

void JsonWriter::integer(int64_t v) {
  before_value();
  // The minimum int64_t takes 20 characters, so 24 are enough; to_chars adds no terminator, hence
  // the append up to res.ptr.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  m_out.append(buf, res.ptr);
}

void JsonWriter::number(double v) {
  before_value();
  if (!std::isfinite(v)) {
    m_out += "null";
    return;
  }
  numfmt::append_shortest(m_out, v);
}

size_t JsonWriter::placeholder(size_t width) {
  before_value();
  const size_t at = m_out.size();
  m_out.append(width, ' ');
  ++m_holds;
  return at;
}

void JsonWriter::fill_placeholder(size_t at, size_t width, std::string_view json_text) {
  // Text of another length moves everything behind it, so of several open placeholders the last
  // must be filled first to keep the earlier offsets valid.
  m_out.replace(at, width, json_text);
  --m_holds;
}

void JsonWriter::string(std::string_view v) {
  before_value();
  append_json_string(m_out, v);
}

void JsonWriter::raw(std::string_view json_text) {
  before_value();
  m_out += json_text;
}

void append_json_string(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no change are copied in runs: for a, newline, b, the run "a" is appended, then
  // the escape, and a new run starts at b.
  size_t run_start = 0;
  size_t i = 0;
  const size_t n = v.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t len = utf8_sequence_length(v, i);
      if (len > 0) {
        i += len;
        continue;
      }
      out.append(v.data() + run_start, i - run_start);
      out += "\xEF\xBF\xBD";
      ++i;
      run_start = i;
      continue;
    }
    out.append(v.data() + run_start, i - run_start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    run_start = i;
  }
  out.append(v.data() + run_start, n - run_start);
  out.push_back('"');
}

}  // namespace lw
