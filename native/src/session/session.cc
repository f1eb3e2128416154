/*
 * Runs a session's life through the secret store and the Hub. sign_in stores a fresh token,
 * restore_session checks the stored one with a catalog request, sign_out logs out and clears it,
 * and session_state judges it without the network. Each call reads the token from the store
 * afresh; nothing is kept between calls.
 */
#include "session/session.h"

#include "hub/client.h"
#include "hub/endpoints.h"
#include "hub/refused_tokens.h"
#include "session/token.h"

namespace veld {

Result<Account> sign_in(SecretStore& store, const HubLink& link, std::string_view email,
                        std::string_view password) {
  Result<LoginResp> login =
      fetch_record<LoginResp>(link, login_request(email, password), decode_login_resp);
  // A failed login returns before the store is touched, so an earlier token stays.
  if (!login) return std::move(login).take_error();
  if (Status saved = save_token(store, login->token); !saved) return std::move(saved).take_error();
  return Account{std::move(login->email), std::move(login->display_name)};
}

Result<std::optional<Account>> restore_session(SecretStore& store, const HubLink& link,
                                               const WhenUnreachable& unreachable) {
  std::optional<std::string> token = read_token(store);
  if (!token) return std::optional<Account>();

  Result<Response> response = send(link, catalog_request(std::move(*token)));
  // The unreachable callback is asked before any other failure is handled; when a response did
  // arrive but still counts as unreachable, it gets the decoding text.
  if (unreachable && hub_unreachable(response)) {
    return unreachable(response ? "error decoding response body" : response.error());
  }
  if (!response) return std::move(response).take_error();
  // The service has ended this session; anything else may pass, so the entry stays.
  if (response->status == 401) {
    clear_token(store);
    return std::optional<Account>();
  }
  // Any other non-success status fails with its text and leaves the entry in place.
  if (!is_success(*response)) return fail(response_error_text(*response));
  Result<CatalogResp> catalog = decode_response(*response, decode_catalog_resp);
  if (!catalog) return std::move(catalog).take_error();
  return std::optional<Account>(std::move(catalog->account));
}

void sign_out(SecretStore& store, const HubLink& link) {
  if (std::optional<std::string> token = read_token(store)) {
    (void)send(link,
               logout_request(std::move(*token)));  // whatever happened, the session ends here
  }
  clear_token(store);
}

SessionState session_state(SecretStore& store) {
  const std::optional<std::string> token = read_token(store);
  if (!token) return SessionState::signed_out;
  // No request is sent: a stored token counts as ended only when token_refused says so, otherwise
  // as signed_in.
  return token_refused(*token) ? SessionState::ended : SessionState::signed_in;
}

std::string_view session_state_text(SessionState state) {
  switch (state) {
    case SessionState::signed_out:
      return "signed_out";
    case SessionState::ended:
      return "ended";
    case SessionState::signed_in:
      // signed_in breaks out, so the return below also covers any value outside the enumeration.
      break;
  }
  return "signed_in";
}

}  // namespace veld
