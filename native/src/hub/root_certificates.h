// The public root certificates the client trusts, built into the executable so that the
// machine's own trust store is never consulted.
#pragma once

#include <string_view>

namespace veld {

// Concatenated PEM certificates.
std::string_view root_certificates_pem();

}  // namespace veld
