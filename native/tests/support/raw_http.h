// What the raw test servers share: reading a request's head and writing a reply whole.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace veld::test {

// The request's head up to and with its blank line (and whatever came in the same reads);
// nothing when the client hung up first.
inline std::optional<std::string> read_request_head(int fd) {
  char buffer[4096];
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// False once the client has gone.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace veld::test
