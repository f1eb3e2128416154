/*
 * Checks how keychain_error_text turns a keychain status and its system message into the text
 * users see, one table row per case. In the table, -25300 reads as a missing entry whatever the
 * message. The access statuses and all other statuses put a fixed prefix before the message, or
 * before "error code N" when the message is empty.
 */
#include "platform/store_error.h"

#include <gtest/gtest.h>

namespace veld {
namespace {

TEST(StoreErrorText, KeychainStatuses) {
  struct Case {
    std::int32_t status;
    const char* message;
    const char* text;
  } cases[] = {
      {-25291, "No keychain is available.",
       "Couldn't access platform secure storage: No keychain is available."},
      {-25292, "", "Couldn't access platform secure storage: error code -25292"},
      {-25294, "The specified keychain could not be found.",
       "Couldn't access platform secure storage: The specified keychain could not be found."},
      {-25295, "", "Couldn't access platform secure storage: error code -25295"},
      {-25300, "The specified item could not be found in the keychain.",
       "No matching entry found in secure storage"},
      {-25300, "", "No matching entry found in secure storage"},
      {-25299, "The specified item already exists in the keychain.",
       "Platform secure storage failure: The specified item already exists in the keychain."},
      {-128, "", "Platform secure storage failure: error code -128"},
      {1, "", "Platform secure storage failure: error code 1"},
  };
  // Streaming c.status names the failing row, which matters because -25300 appears twice.
  for (const Case& c : cases) {
    EXPECT_EQ(keychain_error_text(c.status, c.message), c.text) << c.status;
  }
}

}  // namespace
}  // namespace veld
