/*
 * Reads a statement's remaining rows into name and value pairs, choosing each value's kind by its
 * storage class in SQLite and not by the declared column type.
 */
#include "support/db_rows.hpp"

namespace lw::testing {

std::vector<Row> rows_to_dicts(db::Statement& st) {
  std::vector<Row> rows;
  std::vector<std::string> names;
  while (st.step()) {
    const int n = st.column_count();
    // Names are read once, on the first row, and copied into the later ones.
    if (names.empty()) {
      for (int i = 0; i < n; ++i) names.push_back(st.column_name(i));
    }
    Row row;
    row.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      Value v;
      // The type is read before the value, because SQLite leaves it undefined after a conversion.
      switch (sqlite3_column_type(st.handle(), i)) {
        case SQLITE_INTEGER:
          v.kind = Value::Kind::Integer;
          v.i = st.get_int(i);
          break;
        case SQLITE_FLOAT:
          v.kind = Value::Kind::Real;
          v.d = st.get_double(i);
          break;
        case SQLITE_TEXT:
          v.kind = Value::Kind::Text;
          v.s = st.get_text(i);
          break;
        case SQLITE_BLOB:
          v.kind = Value::Kind::Blob;
          v.s.assign(static_cast<const char*>(sqlite3_column_blob(st.handle(), i)),
                     static_cast<size_t>(sqlite3_column_bytes(st.handle(), i)));
          break;
        // NULL keeps the default kind.
        default:
          break;
      }
      row.emplace_back(names[static_cast<size_t>(i)], std::move(v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lw::testing
