/*
 * Expands each byte into two lower-case digits, e.g. 0xA7 becomes "a7" through indices 10 and 7.
 */
#include "base/hex.h"

namespace veld {

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace veld
