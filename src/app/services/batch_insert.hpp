#pragma once
// Rows written several at a time in one multi-row INSERT. SQLite pays a fixed price for every
// statement it runs (the statement journal, the value lists its CHECK constraints test, the
// cursors it opens), so a bulk write of one row per statement spends about half its time there;
// a batch pays it once for all its rows. The rows keep their order, so AUTOINCREMENT ids come out
// as they would one by one.
//
// Values are held as views until the batch is written: text passed to add() must stay alive and
// unchanged until the next flush() (or the add() that fills the batch) returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/database.hpp"

namespace lw::batch {

class BatchInsert {
 public:
  // `head` is "INSERT INTO table (columns)" of `columns` columns; at most `rows_per_batch` rows
  // go into one statement.
  BatchInsert(db::Connection& conn, std::string_view head, int columns, int rows_per_batch = 64);

  // Adds one row (exactly `columns` values: integers, doubles, text, optionals of them, nullopt);
  // a full batch is written at once.
  template <typename... Args>
  void add(Args&&... args) {
    static_assert(sizeof...(Args) > 0);
    // A temporary string would be gone before the batch is written.
    static_assert(((!std::is_same_v<std::remove_cvref_t<Args>, std::string> || std::is_lvalue_reference_v<Args>) &&
                   ...),
                  "text added to a batch must outlive it");
    (push(args), ...);
    if (++m_pending == m_rows_per_batch) flush();
  }

  // Writes the rows added so far. On an error none of them is stored (the statement is undone
  // alone) and they are dropped from the batch.
  void flush();

  int pending() const { return m_pending; }

 private:
  struct Cell {
    enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
    int64_t integer = 0;
    double real = 0.0;
    std::string_view text;
  };

  void push(std::nullopt_t) { m_cells.push_back({}); }
  void push(db::Null) { m_cells.push_back({}); }
  void push(double v) { m_cells.push_back({Cell::Kind::Real, 0, v, {}}); }
  void push(std::string_view v) { m_cells.push_back({Cell::Kind::Text, 0, 0.0, v}); }
  void push(const std::string& v) { push(std::string_view(v)); }
  void push(const char* v) { push(std::string_view(v)); }
  template <typename T>
    requires(std::is_integral_v<T>)
  void push(T v) {
    m_cells.push_back({Cell::Kind::Integer, static_cast<int64_t>(v), 0.0, {}});
  }
  template <typename T>
  void push(const std::optional<T>& v) {
    if (v) {
      push(*v);
    } else {
      push(std::nullopt);
    }
  }

  db::Statement& statement_for(int rows);

  db::Connection& m_conn;
  std::string m_head;
  int m_columns;
  int m_rows_per_batch;
  int m_pending = 0;
  std::vector<Cell> m_cells;
  // Prepared on first use, indexed by the number of rows.
  std::vector<std::optional<db::Statement>> m_statements;
};

}  // namespace lw::batch
