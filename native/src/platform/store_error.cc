/*
 * Turns secure-store failures into the texts users see. store_error_text words each StoreFailure
 * kind, keychain_failure sorts Keychain statuses into those kinds, and keychain_error_text chains
 * the two for one failed status.
 */
#include "platform/store_error.h"

namespace veld {

std::string store_error_text(StoreFailure failure, std::string_view detail) {
  switch (failure) {
    case StoreFailure::no_access:
      return "Couldn't access platform secure storage: " + std::string(detail);
    case StoreFailure::no_entry:
      return "No matching entry found in secure storage";
    case StoreFailure::other:
      // other breaks out of the switch, so the return below covers it and any value outside the
      // enumeration.
      break;
  }
  return "Platform secure storage failure: " + std::string(detail);
}

StoreFailure keychain_failure(std::int32_t status) {
  switch (status) {
    case -25291:  // errSecNotAvailable
    case -25292:  // errSecReadOnly
    case -25294:  // errSecNoSuchKeychain
    case -25295:  // errSecInvalidKeychain
      return StoreFailure::no_access;
    case -25300:  // errSecItemNotFound
      return StoreFailure::no_entry;
    default:
      return StoreFailure::other;
  }
}

std::string keychain_error_text(std::int32_t status, std::string_view system_message) {
  const std::string detail =
      system_message.empty() ? "error code " + std::to_string(status) : std::string(system_message);
  return store_error_text(keychain_failure(status), detail);
}

}  // namespace veld
