// The one adapter from errno to the core's error text.
#pragma once

#include <string>

namespace veld {

// "{description} (os error {n})", the form every failed file operation reports.
std::string os_error_text(int errnum);

// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace veld
