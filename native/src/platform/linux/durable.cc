/*
 * Flushes one descriptor to storage, retrying whenever a signal interrupts.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/durable.h"

namespace veld {

int flush_to_storage(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace veld
