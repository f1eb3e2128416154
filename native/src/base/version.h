// Version texts compared as numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace veld {

struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Leading lower-case v's dropped, then up to three dot-separated decimal numbers; each piece
// that is missing, not a number or too large counts as 0 on its own. No pre-release order.
VersionTriple version_triple(std::string_view text);

}  // namespace veld
