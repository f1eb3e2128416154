#include "catalog/update_check.h"

#include <limits>

#include "hub/client.h"
#include "hub/endpoints.h"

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

Result<std::optional<UpdateInfo>> check_for_update() {
  Result<Response> response = send(update_request());
  if (!response) return std::move(response).take_error();
  // The service has no update record for this platform: not an error.
  if (response->status == 404) return std::optional<UpdateInfo>();
  if (response->status < 200 || response->status > 299) return fail(response_error_text(*response));
  Result<UpdateInfo> info = decode_body(response->body, decode_update_info);
  if (!info) return fail("error decoding response body");
  if (version_triple(info->version) > version_triple(kAppVersion)) {
    return std::optional<UpdateInfo>(std::move(*info));
  }
  return std::optional<UpdateInfo>();
}

}  // namespace veld
