#pragma once
// A fresh temporary folder for one test, removed with everything in it on destruction.

#include <filesystem>

namespace lw::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

}  // namespace lw::testing
