// The platform's secure store for small secrets, one entry per (service, account).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veld {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The entry's secret bytes; nullopt when there is no entry.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  // Adds an entry; the caller removes any earlier one first.
  virtual Status write(std::string_view service, std::string_view account,
                       std::string_view secret) = 0;
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace veld

#include <memory>

namespace veld {

// The store of this platform (Secret Service on Linux, the Keychain on macOS).
std::unique_ptr<SecretStore> make_platform_secret_store();

}  // namespace veld
