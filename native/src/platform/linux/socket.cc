#include <sys/socket.h>

#include "platform/socket.h"

namespace veld {

int open_socket_close_on_exec(int domain, int type, int protocol) {
  // Close-on-exec from the start: no window in which another thread's child could take it.
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

}  // namespace veld
