// Marks a descriptor close-on-exec after the fact: the one portable way, since a Mac has neither
// SOCK_CLOEXEC nor accept4 nor pipe2. The suites start child processes that must not inherit
// the test servers' sockets.
#pragma once

#include <fcntl.h>

namespace veld::test {

inline int close_on_exec(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace veld::test
