// SHA-256 digests as 64 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace veld {

// Empty in the one case it cannot be computed: OpenSSL itself failing.
std::string sha256_hex(std::string_view data);

}  // namespace veld
