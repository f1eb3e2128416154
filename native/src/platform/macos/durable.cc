#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable.h"

namespace veld {

int flush_to_storage(int fd) {
  // fsync only reaches the drive's cache here; F_FULLFSYNC asks the drive to flush too.
  // Some file systems refuse it, and fsync is then the best there is.
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
  while (fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace veld
