#include "session/token.h"

#include "base/utf8.h"

namespace veld {

std::optional<std::string> read_token(SecretStore& store) {
  Result<std::optional<std::string>> entry = store.read(kTokenService, kTokenAccount);
  // A failing store or a secret that is not text means no session; neither is reported.
  if (!entry || !*entry || !is_utf8(**entry)) return std::nullopt;
  return std::move(**entry);
}

Status save_token(SecretStore& store, std::string_view token) {
  (void)store.remove(kTokenService, kTokenAccount);  // usually "no entry": nothing to report
  return store.write(kTokenService, kTokenAccount, token);
}

void clear_token(SecretStore& store) {
  (void)store.remove(kTokenService, kTokenAccount);
}

}  // namespace veld
