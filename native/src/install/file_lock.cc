/*
 * Takes a lock that holds both an in-process mutex and an exclusive flock on a lock file inside a
 * folder, creating the folder when it is missing.
 */
#include "install/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/system_error.h"

namespace veld {

Result<FileLock> FileLock::acquire(std::mutex& mutex, const std::filesystem::path& folder,
                                   const std::string& name, FolderLink link) {
  // Held from here on, so every failed return below releases the mutex; on success it moves into
  // the FileLock.
  std::unique_lock<std::mutex> held(mutex);
  const int folder_flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FolderLink::refused ? O_NOFOLLOW : 0);
  UniqueFd dir(open(folder.c_str(), folder_flags));
  if (!dir && errno == ENOENT) {
    if (const int e = create_folders(folder); e != 0) return os_failure(e);
    dir.reset(open(folder.c_str(), folder_flags));
  }
  if (!dir) return os_failure(errno);
  UniqueFd fd(openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return os_failure(errno);
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  return FileLock(std::move(held), std::move(fd));
}

}  // namespace veld
