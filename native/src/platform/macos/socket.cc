#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace veld {

int open_socket_close_on_exec(int domain, int type, int protocol) {
  // Darwin has no SOCK_CLOEXEC; the launcher closes every other descriptor in its child in
  // any case, so the moment between the two calls exposes nothing.
  const int fd = socket(domain, type, protocol);
  if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    (void)close(fd);  // the descriptor was never used; the fcntl error is the one to report
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace veld
