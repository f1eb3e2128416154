// What both platforms' suites against their real secure store share: a fixture that never
// touches the tester's own store, and the checks every store must pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/secret_store.h"
#include "session/token.h"

namespace veld::test {

// Runs only where a script has made a throw-away store the default (it sets `ready`); starts
// and ends with no token entry.
class RealSecretStore : public testing::Test {
 protected:
  RealSecretStore(const char* ready, const char* script) : ready_(ready), script_(script) {}

  void SetUp() override {
    if (!std::getenv(ready_)) GTEST_SKIP() << "needs " << script_;
    clear_token(*store_);
  }
  void TearDown() override {
    if (std::getenv(ready_)) clear_token(*store_);
  }

  // One entry per service and account: stored and read back byte for byte, removed, and a
  // second removal finds nothing.
  void expect_one_entry_round_trip() {
    const std::string bytes("tok\0\xff\n", 6);
    ASSERT_TRUE(store_->write(kTokenService, kTokenAccount, bytes).ok());
    Result<std::optional<std::string>> read = store_->read(kTokenService, kTokenAccount);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, bytes);
    // Another account of the same service is another entry.
    Result<std::optional<std::string>> other = store_->read(kTokenService, "someone-else");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other, std::nullopt);

    ASSERT_TRUE(store_->remove(kTokenService, kTokenAccount).ok());
    read = store_->read(kTokenService, kTokenAccount);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, std::nullopt);
    Status again = store_->remove(kTokenService, kTokenAccount);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No matching entry found in secure storage");
  }

  std::unique_ptr<SecretStore> store_ = make_platform_secret_store();

 private:
  const char* ready_;
  const char* script_;
};

}  // namespace veld::test
