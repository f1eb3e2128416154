#include "base/system_error.h"

#include <cerrno>
#include <cstring>

namespace veld {
namespace {

// strerror_r comes in two forms, and the C library declares one of them: the XSI one returns
// 0 and fills the buffer; the GNU one returns the text, which need not be in the buffer.
[[maybe_unused]] const char* description(int result, const char* buffer) {
  return result == 0 || buffer[0] != '\0' ? buffer : nullptr;
}
[[maybe_unused]] const char* description(const char* result, const char*) {
  return result;
}

}  // namespace

std::string os_error_text(int errnum) {
  char buffer[256] = "";
  const char* text = description(strerror_r(errnum, buffer, sizeof buffer), buffer);
  const std::string number = std::to_string(errnum);
  return (text ? std::string(text) : "Unknown error " + number) + " (os error " + number + ")";
}

Error os_failure(int errnum) {
  return fail(os_error_text(errnum));
}

Error os_failure(const std::error_code& ec) {
  return os_failure(ec.value());
}

}  // namespace veld
