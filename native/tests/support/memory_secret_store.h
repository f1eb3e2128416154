// An in-memory secure store for tests of command logic, with switches that make each
// operation fail as a real store can.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace veld::test {

// Every operation takes the one lock, so a switch flipped from another thread takes effect between
// whole calls and never halfway through one.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    std::lock_guard lock(mutex_);
    // The switch is checked before the lookup, so a read fails while it is set even when the entry
    // exists, and the stored entries stay as they were.
    if (read_error_) return fail(*read_error_);
    auto it = entries_.find(key(service, account));
    // A missing entry is not an error: it is a success carrying an empty optional, which callers
    // must tell apart from a failed read.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (write_error_) return fail(*write_error_);
    // Writing again to the same service and account replaces the earlier secret, since each pair
    // has one entry.
    entries_[key(service, account)] = std::string(secret);
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (remove_error_) return fail(*remove_error_);
    // Removing an entry that is not there fails with the same text the suite against a real store
    // expects, so command logic meets one behaviour from both stores.
    if (entries_.erase(key(service, account)) == 0) {
      return fail("No matching entry found in secure storage");
    }
    return {};
  }

  // The entry as stored, bypassing the failure switches.
  std::optional<std::string> entry(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // Seeds an entry as a test's starting state; like entry(), it ignores the failure switches.
  void put(std::string_view service, std::string_view account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[key(service, account)] = std::move(secret);
  }

  // nullopt lets the operation succeed again.
  void fail_reads(std::optional<std::string> error) { set(read_error_, std::move(error)); }
  void fail_writes(std::optional<std::string> error) { set(write_error_, std::move(error)); }
  void fail_removes(std::optional<std::string> error) { set(remove_error_, std::move(error)); }

 private:
  using Key = std::pair<std::string, std::string>;
  static Key key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  // A switch shares the entries' lock, so the next operation sees it whole.
  void set(std::optional<std::string>& slot, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    slot = std::move(error);
  }

  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> read_error_, write_error_, remove_error_;
};

}  // namespace veld::test
