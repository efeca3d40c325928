/*
 * Resolves test input paths against two configured folders and returns files, or a database built
 * from SQL, as byte strings.
 */
#include "support/fixtures.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/database.hpp"

namespace lw::testing {

namespace fs = std::filesystem;

fs::path own_fixture(std::string_view relative) { return fs::path(LW_TEST_FIXTURES_DIR) / relative; }

const fs::path& shared_fixtures_dir() {
  static const fs::path dir(LW_SHARED_FIXTURES_DIR);
  return dir;
}

fs::path shared_fixture(std::string_view relative) { return shared_fixtures_dir() / relative; }

bool shared_fixtures_present() {
  std::error_code ec;
  // With an error_code, a missing folder gives false instead of an exception.
  return fs::is_directory(shared_fixtures_dir(), ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string database_bytes(const fs::path& folder, const std::string& sql) {
  const fs::path path = folder / "scratch-database.db";
  // A leftover file would make the SQL run on old tables; removing an absent one is no error.
  fs::remove(path);
  {
    // The inner block ends the connection's lifetime before the file is read back and deleted.
    db::Connection conn = db::Connection::open(path.string());
    conn.exec(sql);
  }
  std::string bytes = read_file(path);
  fs::remove(path);
  return bytes;
}

}  // namespace lw::testing
