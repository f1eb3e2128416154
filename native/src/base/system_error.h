// The one adapter from errno to the core's error text.
#pragma once

#include <string>
#include <system_error>

#include "base/result.h"

namespace veld {

// "{description} (os error {n})", the form every failed file operation reports.
std::string os_error_text(int errnum);

// The same texts as an error value.
Error os_failure(int errnum);
Error os_failure(const std::error_code& ec);

}  // namespace veld
