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

Error os_failure(int errnum) { return fail(os_error_text(errnum)); }

Error os_failure(const std::error_code& ec) { return os_failure(ec.value()); }

}  // namespace veld
