#include "base/system_error.h"

#include <cerrno>
#include <cstring>

namespace veld {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, possibly not in buffer.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace veld
