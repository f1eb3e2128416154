// Sockets for the HTTPS client that no program the application starts ever inherits.
#pragma once

namespace veld {

// socket(2), its descriptor marked close-on-exec: from the start where the system can, else
// right after. -1 with errno set when no socket can be had.
int open_socket_close_on_exec(int domain, int type, int protocol);

}  // namespace veld
