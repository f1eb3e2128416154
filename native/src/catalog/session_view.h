// The session commands as the page calls them: the session of session/, together with the
// kept catalog that belongs to it.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "catalog/catalog_view.h"
#include "hub/client.h"
#include "hub/records.h"
#include "install/folders.h"
#include "platform/secret_store.h"

namespace veld {

// restore_session's answer: the account, and whether it comes from the kept catalog.
struct SessionView {
  Account account;
  std::optional<Offline> offline;  // none when the Hub answered
};

// The account's members, then "offline" (null, or {"fetched_at", "error"}).
Json to_json(const SessionView& r);

// sign_in; a new session starts without the kept catalog of any earlier one.
Result<Account> begin_session(SecretStore& secrets, const HubLink& link, const Folders& folders,
                              std::string_view email, std::string_view password);

// restore_session. When the Hub cannot be reached, a stored token still counts: the account is
// the kept catalog's (empty texts without one), marked offline. When there is no session (none
// stored, or the Hub answered 401), the kept catalog is deleted.
Result<std::optional<SessionView>> resume_session(SecretStore& secrets, const HubLink& link,
                                                  const Folders& folders);

// sign_out, then deletes the kept catalog. Never fails.
void end_session(SecretStore& secrets, const HubLink& link, const Folders& folders);

}  // namespace veld
