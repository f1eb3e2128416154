#include "install/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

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

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  if (std::optional<std::string> db_home = user_database_home())
    return std::filesystem::path(*db_home);
  return std::nullopt;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none; in that case
// *bad is the length of its longest valid prefix (at least 1), the bytes one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  *bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0;
    *bad = k + 1;
  }
  return length;
}

}  // namespace

std::filesystem::path vst3_dir() {
  return home_dir().value_or(".") / "Library/Audio/Plug-Ins/VST3";
}

std::filesystem::path data_dir() {
  // Without a home the data folder sits directly in the working directory, unlike the
  // VST3 folder, which keeps its Library path.
  if (std::optional<std::filesystem::path> home = home_dir()) {
    return *home / "Library/Application Support" / "VELD Hub";
  }
  return std::filesystem::path(".") / "VELD Hub";
}

std::filesystem::path installed_path() {
  return data_dir() / "installed.json";
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      i += bad;
    } else {
      text.append(bytes, i, n);
      i += n;
    }
  }
  return text;
}

}  // namespace veld
