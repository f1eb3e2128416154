/*
 * POSIX helpers that create folder paths and move whole buffers through file descriptors, each
 * looping over interrupted or partial system calls and reporting the errno that stopped it.
 */
#include "base/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veld {
namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int create_folders(const std::filesystem::path& dir) {
  if (dir.empty() || mkdir(dir.c_str(), 0777) == 0) return 0;
  const int error = errno;
  // Only ENOENT calls for making parents; any other error is forgiven when a folder already stands
  // there, as with EEXIST.
  if (error != ENOENT) return is_folder(dir) ? 0 : error;
  // The root is its own parent, so the recursion stops there with ENOENT.
  if (dir.parent_path() == dir) return error;
  if (const int parent = create_folders(dir.parent_path()); parent != 0) return parent;
  // The retry also accepts a folder that appeared meanwhile.
  if (mkdir(dir.c_str(), 0777) == 0) return 0;
  const int retry_error = errno;
  return is_folder(dir) ? 0 : retry_error;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

int read_all_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, into, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte read before size is met means end of file, reported as EIO.
    if (n == 0) return EIO;
    into += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace veld
