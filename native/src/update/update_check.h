// Whether the Hub offers a newer version of the application itself.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/version.h"
#include "hub/client.h"
#include "hub/records.h"

namespace veld {

// The running application's version, from the build's version setting.
inline constexpr std::string_view kAppVersion = VELD_VERSION;

// The service's update record when its version is newer than kAppVersion, else nothing.
// Needs no session, and sends none.
Result<std::optional<UpdateInfo>> check_for_update(const HubLink& link);

}  // namespace veld
