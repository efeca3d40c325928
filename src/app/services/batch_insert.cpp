/*
 * Collects rows as one flat list of cells, row after row, and binds that list in order to a
 * multi-row INSERT. The statement's text depends only on the row count, so full batches reuse one
 * prepared statement.
 */
#include "app/services/batch_insert.hpp"

#include <stdexcept>

namespace lw::batch {

BatchInsert::BatchInsert(db::Connection& conn, std::string_view head, int columns, int rows_per_batch)
    : m_conn(conn), m_head(head), m_columns(columns), m_rows_per_batch(rows_per_batch) {
  if (columns <= 0 || rows_per_batch <= 0) throw std::invalid_argument("a batch needs columns and rows");
  m_cells.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows_per_batch));
  // One slot more than the batch size lets a row count serve as the index; slot 0 stays empty
  // because flush() returns early without rows.
  m_statements.resize(static_cast<size_t>(rows_per_batch) + 1);
}

// For 3 columns and 2 rows the text ends in "VALUES (?, ?, ?), (?, ?, ?)".
db::Statement& BatchInsert::statement_for(int rows) {
  auto& slot = m_statements[static_cast<size_t>(rows)];
  if (!slot) {
    std::string row = "(";
    for (int c = 0; c < m_columns; ++c) row += c ? ", ?" : "?";
    row += ')';
    std::string sql = m_head;
    sql += " VALUES ";
    for (int r = 0; r < rows; ++r) {
      if (r) sql += ", ";
      sql += row;
    }
    slot.emplace(m_conn.prepare(sql));
  }
  return *slot;
}

void BatchInsert::flush() {
  if (m_pending == 0) return;
  const int rows = m_pending;
  // Reset before anything can throw, so a failed batch is not counted into the next.
  m_pending = 0;
  if (m_cells.size() != static_cast<size_t>(rows) * static_cast<size_t>(m_columns)) {
    m_cells.clear();
    throw std::logic_error("a batch row has the wrong number of values");
  }
  db::Statement& st = statement_for(rows);
  // Parameters count from 1 across rows: with 3 columns, the second row starts at 4.
  int index = 0;
  for (const Cell& c : m_cells) {
    ++index;
    switch (c.kind) {
      case Cell::Kind::Null: st.bind(index, db::null); break;
      case Cell::Kind::Integer: st.bind(index, c.integer); break;
      case Cell::Kind::Real: st.bind(index, c.real); break;
      case Cell::Kind::Text: st.bind(index, db::StaticText{c.text}); break;
    }
  }
  m_cells.clear();
  // step() resets the statement itself when it fails; the views bound above are released by the
  // reset either way.
  st.run();
  st.reset();
}

}  // namespace lw::batch
