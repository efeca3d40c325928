#include "app/json_spool.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace lw {

JsonSpool::~JsonSpool() {
  for (const Page& page : m_pages) munmap(page.data, page.size);
}

void JsonSpool::drain(JsonWriter& w) {
  std::string& text = w.buffer();
  if (text.size() < kStep) return;
  // An anonymous mapping, not the heap: unmapping it hands its memory back at once, where a freed
  // heap block would stay with the process.
  void* data = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  std::memcpy(data, text.data(), text.size());
  m_pages.push_back({static_cast<char*>(data), text.size()});
  m_bytes += text.size();
  text.clear();  // keeps its capacity for the next step
}

std::string JsonSpool::take(JsonWriter& w) {
  if (m_pages.empty()) return w.take();
  std::string& rest = w.buffer();
  std::string out;
  out.reserve(m_bytes + rest.size());
  for (Page& page : m_pages) {
    out.append(page.data, page.size);
    munmap(page.data, page.size);
    page = {};
  }
  m_pages.clear();
  m_bytes = 0;
  out += rest;
  w.take();  // the writer's own string goes with it
  return out;
}

}  // namespace lw
