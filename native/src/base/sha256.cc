#include "base/sha256.h"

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

}  // namespace veld
