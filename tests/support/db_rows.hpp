#pragma once
// Rows read generically, each value with its storage class, for tests that compare whole table
// contents without knowing the columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/database.hpp"

namespace lw::testing {

// A value read from any column.
struct Value {
  enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
  int64_t i = 0;
  double d = 0;
  std::string s;
};
using Row = std::vector<std::pair<std::string, Value>>;

// Steps the statement to the end and returns its rows keyed by column name.
std::vector<Row> rows_to_dicts(db::Statement& st);

// All rows of one statement keyed by column name.
template <typename... Args>
std::vector<Row> query_rows(db::Connection& conn, std::string_view sql, const Args&... args) {
  db::Statement st = conn.prepare(sql);
  st.bind_all(args...);
  return rows_to_dicts(st);
}

}  // namespace lw::testing
