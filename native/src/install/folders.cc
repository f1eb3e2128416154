#include "install/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace veld {
namespace {

// The user database's home for the current user id; nothing when the lookup fails or
// the entry has no home.
std::optional<std::string> user_database_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  // Entries longer than the hint exist (the hint is only a suggestion); grow, but not forever.
  for (int attempt = 0; attempt < 8; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Folders folders_in(const std::filesystem::path& home) {
  return {home / "Library/Audio/Plug-Ins/VST3", home / "Library/Application Support" / "VELD Hub"};
}

Folders user_folders(const Environment& environment) {
  if (std::optional<std::string> home = environment.non_empty("HOME")) return folders_in(*home);
  if (std::optional<std::string> home = user_database_home()) return folders_in(*home);
  return {std::filesystem::path(".") / "Library/Audio/Plug-Ins/VST3",
          std::filesystem::path(".") / "VELD Hub"};
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace veld
