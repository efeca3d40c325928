#include "app/csv_reader.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "app/text.hpp"

namespace lw {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Position of the first byte at or after `pos` that is not ASCII.
std::size_t skip_ascii(std::string_view s, std::size_t pos) {
  while (pos + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    if (word & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

// Line breaks in a piece of a quoted field: CRLF counts once, a lone CR or LF once each.
std::size_t count_line_breaks(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++n;
    } else if (s[i] == '\r') {
      ++n;
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
  }
  return n;
}

bool ends_field(char c) { return c == ',' || c == '\n' || c == '\r'; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while ((pos = skip_ascii(text, pos)) < text.size()) {
    const std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ascii_end = skip_ascii(text, pos);
    out.append(text, pos, ascii_end - pos);
    pos = ascii_end;
    if (pos >= text.size()) break;
    // A byte that starts no well-formed sequence is dropped on its own; the continuation bytes
    // after it cannot start a sequence either, so they go the same way one by one.
    const std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) {
      ++pos;
    } else {
      out.append(text, pos, n);
      pos += n;
    }
  }
  return out;
}

CsvReader::CsvReader(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  if (is_valid_utf8(text)) {
    m_view = text;
  } else {
    m_clean = drop_invalid_utf8(text);
    m_owns_text = true;
  }
}

bool CsvReader::next(std::vector<std::string>& row) {
  const std::string_view t = text();
  const std::size_t size = t.size();
  std::size_t pos = m_pos;
  if (pos >= size) return false;

  std::size_t count = 0;
  const auto next_field = [&]() -> std::string& {
    if (count < row.size()) {
      row[count].clear();
    } else {
      row.emplace_back();
    }
    return row[count++];
  };
  // Consumes the line break at `pos` (CRLF, CR or LF).
  const auto eat_line_break = [&]() {
    if (t[pos] == '\r' && pos + 1 < size && t[pos + 1] == '\n') ++pos;
    ++pos;
    ++m_lines;
  };

  if (t[pos] == '\r' || t[pos] == '\n') {
    // A blank line is a record with no fields.
    eat_line_break();
    row.clear();
    m_pos = pos;
    ++m_records;
    return true;
  }

  while (true) {
    std::string& field = next_field();
    if (t[pos] == '"') {
      ++pos;
      bool closed = false;
      while (!closed) {
        const std::size_t quote = t.find('"', pos);
        if (quote == std::string_view::npos) {
          // Quoted field still open at the end of the text: it ends there.
          const std::string_view rest = t.substr(pos);
          field.append(rest);
          m_lines += count_line_breaks(rest);
          if (rest.empty() || (rest.back() != '\n' && rest.back() != '\r')) ++m_lines;
          pos = size;
          row.resize(count);
          m_pos = pos;
          ++m_records;
          return true;
        }
        const std::string_view piece = t.substr(pos, quote - pos);
        field.append(piece);
        m_lines += count_line_breaks(piece);
        pos = quote + 1;
        if (pos < size && t[pos] == '"') {
          field.push_back('"');
          ++pos;
        } else {
          closed = true;
        }
      }
    }
    // Unquoted text, or text after a closing quote, up to the next separator or line break.
    const std::size_t start = pos;
    while (pos < size && !ends_field(t[pos])) ++pos;
    field.append(t, start, pos - start);

    if (pos >= size) {
      ++m_lines;
      break;
    }
    if (t[pos] == ',') {
      ++pos;
      if (pos >= size) {
        // A separator at the very end still closes an empty last field.
        next_field();
        ++m_lines;
        break;
      }
      continue;
    }
    eat_line_break();
    break;
  }
  row.resize(count);
  m_pos = pos;
  ++m_records;
  return true;
}

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  CsvReader reader(text);
  std::vector<std::string> row;
  while (reader.next(row)) {
    const std::size_t width = row.size();
    rows.push_back(std::move(row));
    // Rows of one file mostly share a width: one allocation per row instead of regrowth.
    row = std::vector<std::string>();
    row.reserve(width);
  }
  return rows;
}

std::optional<std::string_view> cell_at(const std::vector<std::string>& record, const std::optional<std::size_t>& column) {
  if (!column || *column >= record.size()) return std::nullopt;
  return std::string_view(record[*column]);
}

bool all_blank(const std::vector<std::string>& record) {
  for (const auto& cell : record) {
    if (!trim(cell).empty()) return false;
  }
  return true;
}

}  // namespace lw
