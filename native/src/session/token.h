// The only access to the session token: one secure-store entry found by service and account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/secret_store.h"

namespace veld {

inline constexpr std::string_view kTokenService = "com.tarnwick.veldhub";
inline constexpr std::string_view kTokenAccount = "device-token";

// The stored token; nothing when there is none or the store fails (never reported).
std::optional<std::string> read_token(SecretStore& store);
// Replaces the entry: removes any earlier one (failures ignored), then stores token.
Status save_token(SecretStore& store, std::string_view token);
// Removes the entry; every failure is ignored.
void clear_token(SecretStore& store);

}  // namespace veld
