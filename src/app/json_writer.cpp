#include "app/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "app/number_format.hpp"

namespace lw {

void JsonWriter::before_value() {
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

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t min_cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    min_cp = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    min_cp = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    min_cp = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  uint32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min_cp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

void append_json_string(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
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
