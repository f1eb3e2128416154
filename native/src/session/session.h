// Beginning, resuming and ending a session. The session is nothing but the token in the
// secure store; every command reads it afresh.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hub/client.h"
#include "hub/records.h"
#include "platform/secret_store.h"

namespace veld {

// Signs in with the texts as typed and stores the service's token, replacing any earlier one
// (without a logout request for it). The earlier token stays when the request or its
// decoding fails; when storing fails, the store's text is the error and no session remains.
Result<Account> sign_in(SecretStore& store, const HubLink& link, std::string_view email,
                        std::string_view password);

// Decides restore_session's outcome when the Hub cannot be reached, given the client's text.
using WhenUnreachable = std::function<Result<std::optional<Account>>(std::string error)>;

// The account of the stored session; nothing when there is none or the service answers 401
// (the entry is then removed). Every other failure keeps the entry for the next start. When
// the Hub cannot be reached (hub_unreachable) and `unreachable` is given, it decides instead.
Result<std::optional<Account>> restore_session(SecretStore& store, const HubLink& link,
                                               const WhenUnreachable& unreachable = {});

// Tells the service (waiting for it, ignoring the outcome) and removes the entry. Never fails.
void sign_out(SecretStore& store, const HubLink& link);

// What the stored session has come to, told without the network: no token stored; a token
// that the Hub has answered with 401 in this process (any command's request); or one stored
// and not refused so far.
enum class SessionState { signed_out, ended, signed_in };
SessionState session_state(SecretStore& store);
// "signed_out", "ended", "signed_in".
std::string_view session_state_text(SessionState state);

}  // namespace veld
