/*
 * Creates a distinctly named folder under the system's temporary directory and deletes it
 * afterwards.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <random>
#include <string>

namespace lw::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The random part separates processes; the counter separates folders within one.
  m_path = fs::temp_directory_path() /
           ("lw-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(m_path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps filesystem errors from throwing out of the destructor.
  fs::remove_all(m_path, ec);
}

}  // namespace lw::testing
