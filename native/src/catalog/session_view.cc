/*
 * Ties each session command to the kept catalog of catalog.json. begin_session deletes it once a
 * sign-in succeeds, resume_session falls back to it when the Hub cannot be reached and deletes it
 * when no session remains, and end_session deletes it after sign-out.
 */
#include "catalog/session_view.h"

#include "catalog/kept_catalog.h"
#include "session/session.h"

namespace veld {

Json to_json(const SessionView& r) {
  Json account = to_json(r.account);
  // The account object gains "offline": null when the Hub answered.
  account["offline"] = r.offline ? to_json(*r.offline) : Json(nullptr);
  return account;
}

Result<Account> begin_session(SecretStore& secrets, const HubLink& link, const Folders& folders,
                              std::string_view email, std::string_view password) {
  Result<Account> account = sign_in(secrets, link, email, password);
  if (account) (void)forget_kept_catalog(folders);
  return account;
}

Result<std::optional<SessionView>> resume_session(SecretStore& secrets, const HubLink& link,
                                                  const Folders& folders) {
  // Captured by reference below, so it stays none unless restore_session calls the fallback.
  std::optional<Offline> offline;
  Result<std::optional<Account>> account =
      restore_session(secrets, link, [&](std::string error) -> Result<std::optional<Account>> {
        std::optional<KeptCatalog> kept = load_kept_catalog(folders);
        offline = Offline{kept ? std::optional<std::string>(kept->fetched_at) : std::nullopt,
                          std::move(error)};
        // Without a kept catalog, the account is empty.
        return std::optional<Account>(kept ? std::move(kept->catalog.account) : Account{});
      });
  if (!account) return std::move(account).take_error();
  // No session: deletion failures are ignored, and the answer is an empty optional rather than an
  // error.
  if (!*account) {
    (void)forget_kept_catalog(folders);
    return std::optional<SessionView>();
  }
  return std::optional<SessionView>(SessionView{std::move(**account), std::move(offline)});
}

void end_session(SecretStore& secrets, const HubLink& link, const Folders& folders) {
  sign_out(secrets, link);  // clears the token first, so that no catalog can be kept after this
  (void)forget_kept_catalog(folders);
}

}  // namespace veld
