#include "install/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/system_error.h"

namespace veld {

Result<FileLock> FileLock::acquire(std::mutex& mutex, const std::filesystem::path& file) {
  std::unique_lock<std::mutex> held(mutex);
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(open(file.c_str(), kFlags, 0666));
  if (!fd && errno == ENOENT) {
    if (const int e = create_folders(file.parent_path()); e != 0) return os_failure(e);
    fd.reset(open(file.c_str(), kFlags, 0666));
  }
  if (!fd) return os_failure(errno);
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  return FileLock(std::move(held), std::move(fd));
}

}  // namespace veld
