// The session against the real Keychain: run under scripts/with-test-keychain, which makes a
// throw-away keychain the default one for the run.
//
// Everything that reads the secret happens inside this one executable: the Keychain lets only
// the program that created an item read its secret without asking the user, and a test run
// has nobody to answer. The `security` tool is used only to look at an item's attributes,
// which needs no such permission. The headless runner reaches the same store through the
// same make_platform_secret_store().
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "loopback_hub.h"
#include "platform/secret_store.h"
#include "session/session.h"
#include "session/token.h"
#include "support/real_secret_store.h"
#include "support/temp_dir.h"

namespace veld {
namespace {

using test::LoopbackHub;

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& command) {
  test::TempDir dir;
  const std::string line = command + " >" + (dir / "out").string() + " 2>&1";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(dir / "out")};
}

// The token entry's attributes as the system's own tool prints them; status 0 when it exists.
Outcome describe_entry() {
  return run("security find-generic-password -s com.tarnwick.veldhub -a device-token");
}

class Keychain : public test::RealSecretStore {
 protected:
  Keychain() : RealSecretStore("VELD_TEST_KEYCHAIN", "scripts/with-test-keychain") {}
};

TEST_F(Keychain, StoresReadsAndRemovesOneEntry) {
  expect_one_entry_round_trip();
}

TEST_F(Keychain, OneGenericPasswordFoundByServiceAndAccount) {
  ASSERT_TRUE(save_token(*store_, "tök-1").ok());
  ASSERT_TRUE(save_token(*store_, "tök-2").ok());  // replaced, not added
  EXPECT_EQ(read_token(*store_), "tök-2");

  Outcome entry = describe_entry();
  ASSERT_EQ(entry.status, 0) << entry.out;
  EXPECT_NE(entry.out.find("class: \"genp\""), std::string::npos) << entry.out;
  EXPECT_NE(entry.out.find("\"svce\"<blob>=\"com.tarnwick.veldhub\""), std::string::npos);
  EXPECT_NE(entry.out.find("\"acct\"<blob>=\"device-token\""), std::string::npos);
  // Nothing else is set on it.
  for (const char* unset :
       {"\"desc\"<blob>=<NULL>", "\"gena\"<blob>=<NULL>", "\"icmt\"<blob>=<NULL>"}) {
    EXPECT_NE(entry.out.find(unset), std::string::npos) << unset << "\n" << entry.out;
  }

  // Exactly one entry: one removal empties the store.
  ASSERT_TRUE(store_->remove(kTokenService, kTokenAccount).ok());
  EXPECT_NE(describe_entry().status, 0);
}

TEST_F(Keychain, SecretThatIsNotTextIsNoSession) {
  ASSERT_TRUE(store_->write(kTokenService, kTokenAccount, "ab\xff").ok());
  EXPECT_EQ(read_token(*store_), std::nullopt);

  LoopbackHub hub;
  const HubLink link = test::link_to(hub.base());
  Result<std::optional<Account>> restored = restore_session(*store_, link);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, std::nullopt);
  sign_out(*store_, link);
  EXPECT_EQ(hub.request_count(), 0u);
  EXPECT_NE(describe_entry().status, 0);  // sign_out removed it all the same
}

TEST_F(Keychain, WholeSession) {
  LoopbackHub hub;
  const HubLink link = test::link_to(hub.base());
  hub.on("POST", "/api/hub/login",
         test::answer(200, R"({"token":"tk-1","email":"ann@example.com","display_name":"Ann"})"));
  hub.on("GET", "/api/hub/catalog",
         test::answer(
             200, R"({"account":{"email":"ann@example.com","display_name":"Ann"},"plugins":[]})"));
  const Account ann{"ann@example.com", "Ann"};

  Result<Account> in = sign_in(*store_, link, "ann@example.com", "pw");
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(*in, ann);
  EXPECT_EQ(read_token(*store_), "tk-1");

  Result<std::optional<Account>> restored = restore_session(*store_, link);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, ann);
  EXPECT_EQ(hub.requests().back().header("authorization"), "Bearer tk-1");

  hub.on("GET", "/api/hub/catalog", test::answer(403, R"({"error":"Forbidden here"})"));
  restored = restore_session(*store_, link);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), "Forbidden here");
  EXPECT_EQ(read_token(*store_), "tk-1");

  hub.on("GET", "/api/hub/catalog", test::answer(401, ""));
  restored = restore_session(*store_, link);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, std::nullopt);
  EXPECT_EQ(read_token(*store_), std::nullopt);

  ASSERT_TRUE(save_token(*store_, "tk-2").ok());
  hub.stop();
  sign_out(*store_, link);
  EXPECT_EQ(read_token(*store_), std::nullopt);
  EXPECT_NE(describe_entry().status, 0);
}

}  // namespace
}  // namespace veld
