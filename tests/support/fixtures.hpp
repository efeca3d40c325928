#pragma once
// Input files of the tests. Our own small broker files live in tests/fixtures and travel with
// every clone. The real broker exports live in a shared folder beside the checkout that a clone
// may lack: a test on them starts with LW_SKIP_WITHOUT_SHARED_FIXTURES(), which skips it and names
// the missing folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace lw::testing {

// A file of our own, relative to tests/fixtures (for example "tos/legacy_2017_layout.csv").
std::filesystem::path own_fixture(std::string_view relative);

// The folder of real broker exports, and a file in it.
const std::filesystem::path& shared_fixtures_dir();
std::filesystem::path shared_fixture(std::string_view relative);

// Whether the folder of real broker exports is there.
bool shared_fixtures_present();

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The bytes of a small SQLite database made by running `sql` in a scratch file in `folder`.
std::string database_bytes(const std::filesystem::path& folder, const std::string& sql);

}  // namespace lw::testing

#define LW_SKIP_WITHOUT_SHARED_FIXTURES()                                                                 \
  do {                                                                                                    \
    if (!::lw::testing::shared_fixtures_present()) {                                                      \
      GTEST_SKIP() << "shared fixtures folder absent: " << ::lw::testing::shared_fixtures_dir().string(); \
    }                                                                                                     \
  } while (false)
