// SHA-256 through CommonCrypto, which comes with the system (OpenSSL does not).
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "base/sha256.h"

namespace veld {

std::string sha256_hex(std::string_view data) {
  CC_SHA256_CTX context;
  CC_SHA256_Init(&context);
  // CC_LONG is 32 bits wide: larger inputs go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, data.size() - at);
    CC_SHA256_Update(&context, data.data() + at, static_cast<CC_LONG>(size));
  }
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256_Final(digest, &context);

  return hex_lower(digest, CC_SHA256_DIGEST_LENGTH);
}

}  // namespace veld
