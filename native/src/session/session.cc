#include "session/session.h"

#include "hub/client.h"
#include "hub/endpoints.h"
#include "session/token.h"

namespace veld {

Result<Account> sign_in(SecretStore& store, std::string_view email, std::string_view password) {
  Result<LoginResp> login =
      fetch_record<LoginResp>(login_request(email, password), decode_login_resp);
  if (!login) return std::move(login).take_error();
  if (Status saved = save_token(store, login->token); !saved) return std::move(saved).take_error();
  return Account{std::move(login->email), std::move(login->display_name)};
}

Result<std::optional<Account>> restore_session(SecretStore& store) {
  std::optional<std::string> token = read_token(store);
  if (!token) return std::optional<Account>();

  Result<Response> response = send(catalog_request(std::move(*token)));
  if (!response) return std::move(response).take_error();
  // The service has ended this session; anything else may pass, so the entry stays.
  if (response->status == 401) {
    clear_token(store);
    return std::optional<Account>();
  }
  if (response->status < 200 || response->status > 299) {
    return fail(response_error_text(*response));
  }
  Result<CatalogResp> catalog = decode_body<CatalogResp>(response->body, decode_catalog_resp);
  if (!catalog) return fail("error decoding response body");
  return std::optional<Account>(std::move(catalog->account));
}

void sign_out(SecretStore& store) {
  if (std::optional<std::string> token = read_token(store)) {
    (void)send(logout_request(std::move(*token)));  // whatever happened, the session ends here
  }
  clear_token(store);
}

}  // namespace veld
