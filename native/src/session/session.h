// Beginning, resuming and ending a session. The session is nothing but the token in the
// secure store; every command reads it afresh.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "hub/records.h"
#include "platform/secret_store.h"

namespace veld {

// Signs in with the texts as typed and stores the service's token, replacing any earlier one
// (without a logout request for it). The earlier token stays when the request or its
// decoding fails; when storing fails, the store's text is the error and no session remains.
Result<Account> sign_in(SecretStore& store, std::string_view email, std::string_view password);

// The account of the stored session; nothing when there is none or the service answers 401
// (the entry is then removed). Every other failure keeps the entry for the next start.
Result<std::optional<Account>> restore_session(SecretStore& store);

// Tells the service (waiting for it, ignoring the outcome) and removes the entry. Never fails.
void sign_out(SecretStore& store);

}  // namespace veld
