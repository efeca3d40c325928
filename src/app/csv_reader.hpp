#pragma once
// The one CSV reader of broker files and bar files. It reads like the usual "excel" dialect:
// comma separator, double-quote quoting with "" for a quote, separators and line breaks kept
// inside quoted fields, CRLF, LF or a lone CR ending a record. A leading UTF-8 byte-order mark
// is dropped and so are bytes that are not valid UTF-8. Rows keep whatever number of fields
// they have; a blank line is a row with no fields. Lenient like the usual readers: text after a
// closing quote joins the field ("ab"c reads as abc), a quote inside an unquoted field is an
// ordinary character, and a quoted field left open at the end of the text ends there.
//
// A CsvReader is a cursor over text owned by the caller; it is not safe to share one reader
// between threads, but separate readers are independent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw {

class CsvReader {
 public:
  // REQUIRES: `text` outlives the reader (unless it had to be cleaned of invalid UTF-8, in which
  // case the reader keeps its own cleaned copy).
  explicit CsvReader(std::string_view text);

  // Reads the next record into `row`, replacing its contents (the strings' storage is reused).
  // Returns false, leaving `row` untouched, when no record is left.
  bool next(std::vector<std::string>& row);

  // Number of the record last returned by next(), counting from 1 (0 before the first).
  std::size_t record_number() const { return m_records; }

  // Number of physical lines read so far, counting line breaks inside quoted fields.
  std::size_t line_number() const { return m_lines; }

 private:
  std::string_view text() const { return m_owns_text ? std::string_view(m_clean) : m_view; }

  std::string m_clean;  // the cleaned text, when the input had invalid UTF-8
  std::string_view m_view;
  bool m_owns_text = false;
  std::size_t m_pos = 0;
  std::size_t m_records = 0;
  std::size_t m_lines = 0;
};

// All records of `text`, as CsvReader reads them.
std::vector<std::vector<std::string>> parse_csv(std::string_view text);

// The cell of `record` in `column`, or nullopt when the column is unknown or the record is short.
std::optional<std::string_view> cell_at(const std::vector<std::string>& record, const std::optional<std::size_t>& column);

// Whether every cell of `record` is empty or white space.
bool all_blank(const std::vector<std::string>& record);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the bytes that are not part of a well-formed UTF-8 sequence.
std::string drop_invalid_utf8(std::string_view text);

}  // namespace lw
