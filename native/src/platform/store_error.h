// The secure store's failure texts, shared by every platform's store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veld {

enum class StoreFailure {
  no_access,  // the store itself cannot be reached, is locked or does not exist
  no_entry,   // the entry asked for is not there
  other,
};

// "Couldn't access platform secure storage: {detail}", "No matching entry found in secure
// storage" or "Platform secure storage failure: {detail}".
std::string store_error_text(StoreFailure failure, std::string_view detail);

// The Keychain's statuses sorted into those kinds.
StoreFailure keychain_failure(std::int32_t status);

// The text for a failed Keychain status: the system's message for it, or "error code {}"
// when the system has none (system_message empty).
std::string keychain_error_text(std::int32_t status, std::string_view system_message);

}  // namespace veld
