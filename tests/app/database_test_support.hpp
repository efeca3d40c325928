#pragma once
// Helpers shared by the database tests: a journal file in a fresh temporary folder and readers
// that turn the schema and table contents into comparable values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/number_format.hpp"
#include "support/db_rows.hpp"
#include "support/temp_dir.hpp"

namespace lw::testing {

// `v` in ascending order.
inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test gets its own empty journal file.
class DatabaseFileTest : public ::testing::Test {
 protected:
  const db::Database& db() const { return m_db; }
  db::Connection connect() const { return m_db.connect(); }

 private:
  TempDir m_dir;
  db::Database m_db{(m_dir.path() / "journal.db").string()};
};

inline std::string value_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "NULL";
    case Value::Kind::Integer:
      return std::to_string(v.i);
    case Value::Kind::Real:
      return numfmt::shortest(v.d);
    case Value::Kind::Text:
      return "'" + v.s + "'";
    case Value::Kind::Blob:
      return "x'" + v.s + "'";
  }
  return "?";
}

// Every row of the query as "col=value, col=value".
inline std::vector<std::string> dump_rows(db::Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  for (const auto& row : query_rows(conn, sql)) {
    std::string line;
    for (const auto& [name, value] : row) {
      if (!line.empty()) line += ", ";
      line += name + "=" + value_text(value);
    }
    out.push_back(line);
  }
  return out;
}

// A table's columns in order, each as "name TYPE [NOT NULL] [DEFAULT x] [PK]".
inline std::vector<std::string> column_shapes(db::Connection& conn, std::string_view table) {
  auto st = conn.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
  st.bind(1, table);
  std::vector<std::string> out;
  while (st.step()) {
    std::string c = st.get_text(0) + " " + st.get_text(1);
    if (st.get_int(2) != 0) c += " NOT NULL";
    if (!st.is_null(3)) c += " DEFAULT " + st.get_text(3);
    if (st.get_int(4) != 0) c += " PK";
    out.push_back(c);
  }
  return out;
}

inline std::vector<std::string> column_names(db::Connection& conn, std::string_view table) {
  auto st = conn.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  st.bind(1, table);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

inline std::vector<std::string> table_names(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// The whole stored schema text, one entry per object.
inline std::vector<std::string> schema_snapshot(db::Connection& conn) {
  return dump_rows(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// Row count of every table, including the engine's id counters.
inline std::map<std::string, int64_t> row_counts(db::Connection& conn) {
  std::map<std::string, int64_t> out;
  std::vector<std::string> names;
  auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  while (st.step()) names.push_back(st.get_text(0));
  for (const auto& name : names) {
    // Table names come from the catalogue of the test's own file.
    out[name] = conn.query_int("SELECT COUNT(*) FROM \"" + name + "\"").value_or(-1);
  }
  return out;
}

// The extended result code of the SqliteError thrown by `fn`, or 0 when it did not fail.
template <typename Fn>
int sqlite_error_code(Fn&& fn) {
  try {
    fn();
  } catch (const db::SqliteError& e) {
    return e.code();
  }
  return 0;
}

inline std::vector<std::string> query_texts(db::Connection& conn, std::string_view sql) {
  auto st = conn.prepare(sql);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.is_null(0) ? "NULL" : st.get_text(0));
  return out;
}

}  // namespace lw::testing
