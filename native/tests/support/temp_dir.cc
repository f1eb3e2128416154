/*
 * Gives each test a fresh folder made by mkdtemp under the system temporary directory, and removes
 * it with whatever the test left inside; also writes and reads whole files.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace veld::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veld-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place in the string's buffer, so path_ is taken from pattern
  // after the call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Removing a folder's entries needs write and search permission on that folder; links are
    // skipped so that a link to a folder elsewhere does not get its target's mode changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // Errors land in ec and are ignored, so a failed removal does not throw from the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace veld::test
