// SHA-256 through CommonCrypto, which comes with the system (OpenSSL does not). Its digest
// calls always return 1, so their results are not looked at.
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "platform/sha256.h"

namespace veld {
namespace {

// CC_LONG is 32 bits wide: larger inputs go in pieces.
void update_in_pieces(CC_SHA256_CTX& context, std::string_view data) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, data.size() - at);
    (void)CC_SHA256_Update(&context, data.data() + at, static_cast<CC_LONG>(size));
  }
}

std::string finish(CC_SHA256_CTX& context) {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  (void)CC_SHA256_Final(digest, &context);

  return hex_lower(digest, CC_SHA256_DIGEST_LENGTH);
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  CC_SHA256_CTX context;
  (void)CC_SHA256_Init(&context);
  update_in_pieces(context, data);
  return finish(context);
}

struct Sha256::State {
  CC_SHA256_CTX context;
  bool finished = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
  (void)CC_SHA256_Init(&state_->context);
  state_->finished = false;
}

void Sha256::update(std::string_view data) {
  if (!state_->finished) update_in_pieces(state_->context, data);
}

std::string Sha256::hex() {
  if (state_->finished) return {};
  state_->finished = true;
  return finish(state_->context);
}

}  // namespace veld
