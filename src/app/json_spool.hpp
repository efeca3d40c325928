#pragma once
// Room for answers of many megabytes written with a JsonWriter. The writer's string grows by
// doubling: while it copies itself it holds up to three times the text, and the heap blocks it
// leaves behind stay with the process. A spool takes the text over, between items, each time it
// passes kStep bytes, into pages mapped for it alone; take() copies the pages into one string of
// the exact size, unmapping each page as soon as it is copied. So an answer of N bytes costs about
// N once more at most, and nothing of it stays with the process afterwards.

#include <cstddef>
#include <string>
#include <vector>

#include "app/json_writer.hpp"

namespace lw {

class JsonSpool {
 public:
  static constexpr size_t kStep = size_t{1} << 20;

  JsonSpool() = default;
  ~JsonSpool();
  JsonSpool(const JsonSpool&) = delete;
  JsonSpool& operator=(const JsonSpool&) = delete;

  // Moves what `w` holds to a page once it reaches kStep bytes; call it between items. The writer
  // must not use a placeholder while a spool drains it.
  void drain(JsonWriter& w);

  // The whole text: the pages in order, then what `w` still holds (both are left empty).
  std::string take(JsonWriter& w);

 private:
  struct Page {
    char* data = nullptr;
    size_t size = 0;
  };
  std::vector<Page> m_pages;
  size_t m_bytes = 0;
};

// A list written item by item, the spool draining the writer after each one.
template <typename T>
void write_json_spooled(JsonWriter& w, JsonSpool& spool, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) {
    write_json(w, item);
    spool.drain(w);
  }
  w.end_array();
}

}  // namespace lw
