// What the loopback servers share: their listening socket and its descriptors.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace veld::test {

// Marks a descriptor close-on-exec after the fact: the one portable way, since a Mac has neither
// SOCK_CLOEXEC nor accept4 nor pipe2. The suites start child processes that must not inherit
// the test servers' sockets.
inline int close_on_exec(int fd) {
  if (fd >= 0) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);  // fails only for a bad descriptor
  return fd;
}

// A client that hangs up must make a test server's send fail with EPIPE, not end the test
// process. Ignoring the signal works everywhere; MSG_NOSIGNAL and SO_NOSIGPIPE each exist on
// only some systems.
inline void ignore_broken_pipes() {
  signal(SIGPIPE, SIG_IGN);
}

// A listening socket on an ephemeral port of 127.0.0.1, with "http://127.0.0.1:{port}" in
// base; -1 when it cannot be had. Broken pipes are ignored from then on.
inline int listen_on_loopback(int backlog, std::string& base) {
  ignore_broken_pipes();
  const int fd = close_on_exec(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return fd;
}

}  // namespace veld::test
