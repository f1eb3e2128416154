#include "install/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/file_io.h"
#include "base/json.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "install/file_lock.h"
#include "install/folders.h"
#include "platform/durable.h"

namespace veld {
namespace fs = std::filesystem;
namespace {

// Both live beside installed.json. Readers never look at them; a temporary file left by a
// crash is replaced by the next save.
constexpr const char* kTempName = ".installed.json.tmp";
constexpr const char* kLockName = ".installed.json.lock";

std::optional<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_all(fd.get());
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

InstalledRegistry read_registry(const fs::path& file) {
  std::optional<std::string> text = read_whole_file(file);
  if (!text) return {};
  // The parser also refuses text that is not UTF-8.
  Result<json::Value> document = json::parse(*text);
  if (!document || !document->is_object()) return {};
  InstalledRegistry registry;
  for (json::Member& member : document->members) {
    if (member.value.kind != json::Value::Kind::string) return {};
    // A repeated key counts with its last value.
    registry.insert_or_assign(std::move(member.key), std::move(member.value.text));
  }
  return registry;
}

// Serialises updates between threads and between processes; held from load to save.
Result<FileLock> lock_registry(const fs::path& dir) {
  static std::mutex process_mutex;
  return FileLock::acquire(process_mutex, dir, kLockName, FolderLink::followed);
}

// Replaces installed.json in one rename, so that every reader, and the file left after a
// crash or power loss, holds either the old registry or the new one. Needs the lock.
Status replace_registry_file(const fs::path& dir, const InstalledRegistry& registry) {
  const std::string text = registry_text(registry);
  const fs::path temp = dir / kTempName;
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return os_failure(errno);

  UniqueFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file) return os_failure(errno);
  int error = write_all(file.get(), text);
  if (error == 0) error = flush_to_storage(file.get());
  if (error == 0 && file.close() != 0) error = errno;
  if (error == 0 && rename(temp.c_str(), (dir / "installed.json").c_str()) != 0) error = errno;
  if (error != 0) {
    (void)unlink(temp.c_str());  // tidying only: the next save replaces it, and `error` says why
    return os_failure(error);
  }

  // Makes the rename itself durable. The new registry is already in place and visible, so a
  // folder that cannot be synced is not a failed save.
  if (UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
    flush_to_storage(folder.get());
  }
  return {};
}

template <class Change>
Status update_registry(const Folders& folders, Change change) {
  const fs::path& dir = folders.data;
  Result<FileLock> lock = lock_registry(dir);
  if (!lock) return std::move(lock).take_error();
  InstalledRegistry registry = read_registry(dir / "installed.json");
  change(registry);
  return replace_registry_file(dir, registry);
}

}  // namespace

InstalledRegistry load_installed(const Folders& folders) {
  return read_registry(folders.installed());
}

Status save_installed(const Folders& folders, const InstalledRegistry& registry) {
  const fs::path& dir = folders.data;
  Result<FileLock> lock = lock_registry(dir);
  if (!lock) return std::move(lock).take_error();
  return replace_registry_file(dir, registry);
}

Status record_installed(const Folders& folders, std::string_view slug, std::string_view version) {
  return update_registry(folders, [&](InstalledRegistry& registry) {
    registry.insert_or_assign(std::string(slug), std::string(version));
  });
}

Status forget_installed(const Folders& folders, std::string_view slug) {
  return update_registry(folders,
                         [&](InstalledRegistry& registry) { registry.erase(std::string(slug)); });
}

std::string registry_text(const InstalledRegistry& registry) {
  if (registry.empty()) return "{}";
  std::string text = "{\n";
  bool first = true;
  for (const auto& [slug, version] : registry) {
    if (!first) text += ",\n";
    first = false;
    text += "  ";
    append_json_string(text, slug);
    text += ": ";
    append_json_string(text, version);
  }
  text += "\n}";
  return text;
}

}  // namespace veld
