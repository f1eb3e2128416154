#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace veld {

// Opens an https address with the system launcher and waits for the launcher to exit.
Status open_url(const std::string& launcher, const std::string& url);

}  // namespace veld
