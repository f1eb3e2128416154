#include "base/version.h"

#include <limits>

namespace veld {
namespace {

// Decimal digits, optionally after one "+", that fit in 64 bits; anything else is 0.
std::uint64_t piece_value(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

VersionTriple version_triple(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::uint64_t pieces[3] = {0, 0, 0};
  // The third piece is all that is left, further dots included.
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    pieces[i] = piece_value(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {pieces[0], pieces[1], pieces[2]};
}

}  // namespace veld
