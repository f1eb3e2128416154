#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace veld {

// How long the window waits on the launcher: one still running after this counts as launched
// (some launchers stay up as long as the browser they started).
inline constexpr std::chrono::milliseconds kLauncherWait{2000};

// Opens an https address with the system launcher; waits for it to exit, at most kLauncherWait.
Status open_url(const std::string& launcher, const std::string& url);

}  // namespace veld
