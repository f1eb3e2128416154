// SHA-256 through OpenSSL's libcrypto, the digest library the Linux build links.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "base/hex.h"

namespace veld {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // One-shot EVP: OpenSSL picks the CPU's SHA extensions. It fails only when OpenSSL cannot
  // run at all (out of memory, no provider for the algorithm); no digest is empty, so an
  // empty text never matches one.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return hex_lower(digest, length);
}

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
  state_->ok = state_->context && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::string_view data) {
  if (state_->ok && !data.empty()) {
    state_->ok = EVP_DigestUpdate(state_->context, data.data(), data.size()) == 1;
  }
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context, digest, &length) != 1) return {};
  state_->ok = false;  // finished: a new digest needs reset()
  return hex_lower(digest, length);
}

}  // namespace veld
