/*
 * Answers whether the volume that would hold a path has room, naming that volume by its mount
 * point, and formats byte counts for the messages.
 */
#include "install/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "install/folders.h"

namespace veld {
namespace fs = std::filesystem;

fs::path existing_ancestor(const fs::path& path) {
  fs::path at = path;
  struct stat st;
  // Stops at the first path stat succeeds on, or at the root (whose parent is itself) or a
  // relative path with no parent left, which is returned even though it does not exist.
  while (stat(at.c_str(), &st) != 0 && at.has_parent_path() && at.parent_path() != at) {
    at = at.parent_path();
  }
  return at;
}

namespace {

// The folder the volume holding path is mounted on: the highest ancestor on the same device.
fs::path mount_point(fs::path path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  const dev_t device = st.st_dev;
  while (path.has_parent_path() && path.parent_path() != path) {
    const fs::path up = path.parent_path();
    if (stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    path = up;
  }
  return path;
}

}  // namespace

Status check_room(const fs::path& path, std::uint64_t needed) {
  const fs::path at = existing_ancestor(path.is_absolute() ? path : fs::absolute(path));
  struct statvfs vfs;
  if (statvfs(at.c_str(), &vfs) != 0) return {};
  // f_bavail counts blocks free to unprivileged users, in units of f_frsize; e.g. 1,000,000 blocks
  // of 4096 bytes give 4,096,000,000 bytes, and needed equal to that passes.
  const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (needed <= free) return {};
  return fail("Not enough free space on " + path_text(mount_point(at)) + ": " + size_text(needed) +
              " needed, " + size_text(free) + " free.");
}

std::string size_text(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  char text[64];
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (value < kKiB * kKiB) {
    std::snprintf(text, sizeof text, "%.1f KB", value / kKiB);
  } else if (value < kKiB * kKiB * kKiB) {
    std::snprintf(text, sizeof text, "%.1f MB", value / (kKiB * kKiB));
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", value / (kKiB * kKiB * kKiB));
  }
  return text;
}

}  // namespace veld
