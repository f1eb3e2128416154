// Whether the Hub offers a newer version of the application itself.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "hub/records.h"

namespace veld {

// The running application's version, from the build's version setting.
inline constexpr std::string_view kAppVersion = VELD_VERSION;

struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Leading lower-case v's dropped, then up to three dot-separated decimal numbers; each piece
// that is missing, not a number or too large counts as 0 on its own. No pre-release order.
VersionTriple version_triple(std::string_view text);

// The service's update record when its version is newer than kAppVersion, else nothing.
// Needs no session, and sends none.
Result<std::optional<UpdateInfo>> check_for_update();

}  // namespace veld
