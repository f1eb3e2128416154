#include "platform/secret_store.h"

#include <memory>

namespace veld {
namespace {

// Replaced by the Secret Service store.
class UnavailableStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return std::optional<std::string>();
  }
  Status write(std::string_view, std::string_view, std::string_view) override {
    return fail("Couldn't access platform secure storage: not available");
  }
  Status remove(std::string_view, std::string_view) override { return {}; }
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store() {
  return std::make_unique<UnavailableStore>();
}

}  // namespace veld
