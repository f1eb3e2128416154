// A folder of its own for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace veld::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Writes a whole file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);
// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace veld::test
