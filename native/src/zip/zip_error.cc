/*
 * Builds each failure kind's error by putting that kind's words before the given reason.
 */
#include "zip/zip_error.h"

#include <string>

#include "base/system_error.h"

namespace veld::zip_error {

Error invalid(std::string_view reason) {
  return fail("invalid Zip archive: " + std::string(reason));
}

Error unsupported(std::string_view reason) {
  return fail("unsupported Zip archive: " + std::string(reason));
}

Error io_error(std::string_view reason) {
  return fail("i/o error: " + std::string(reason));
}

// The errno is turned into the system's own text, so it carries io_error's prefix.
Error io_failure(int errnum) {
  return io_error(os_error_text(errnum));
}

}  // namespace veld::zip_error
