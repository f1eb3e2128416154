/*
 * Tests sign_in, restore_session, sign_out and the token helpers against a LoopbackHub and an
 * in-memory secret store. Each test calls one session function, then checks both the requests the
 * Hub received and the token entry left in the store. The fixture shares one hub, a link to it and
 * the store, and tests stop the hub to make the service unreachable. The rules under test: sign-in
 * replaces the token only when it succeeds, restore forgets it only on 401, and sign-out always
 * forgets it.
 */
#include "session/session.h"

#include <gtest/gtest.h>

#include "loopback_hub.h"
#include "session/token.h"
#include "support/memory_secret_store.h"

namespace veld {
namespace {

using test::Answer;
using test::LoopbackHub;

// The smallest catalog reply restore accepts: an account and no plugins.
constexpr const char* kCatalog =
    R"({"account":{"email":"ann@example.com","display_name":"Ann"},"plugins":[]})";

// The fixture reads and writes the raw entry under kTokenService and kTokenAccount, the same key
// the token helpers use, so checks see exactly what the session code left behind.
class Session : public testing::Test {
 protected:
  std::optional<std::string> stored() const { return store_.entry(kTokenService, kTokenAccount); }
  void store(std::string token) { store_.put(kTokenService, kTokenAccount, std::move(token)); }
  std::size_t requests() const { return hub_.request_count(); }

  LoopbackHub hub_;
  // Members initialise in declaration order, so hub_ must stay above link_, which is built from
  // hub_.base().
  const HubLink link_ = test::link_to(hub_.base());
  test::MemorySecretStore store_;
};

TEST_F(Session, SignInStoresTheTokenAndAnswersWithTheServicesAccount) {
  store("old");
  hub_.on("POST", "/api/hub/login",
          test::answer(200, R"({"token":"new-token","email":"Ann@Example.com","display_name":"Ann",
                          "extra":1})"));
  Result<Account> account = sign_in(store_, link_, "ann@example.com", "pw");
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(*account, (Account{"Ann@Example.com", "Ann"}));
  EXPECT_EQ(stored(), "new-token");
  // The earlier token is simply replaced: no logout for it.
  ASSERT_EQ(requests(), 1u);
  // The login body carries the typed email, the password, the platform "mac" and a label made from
  // it.
  EXPECT_EQ(
      hub_.requests()[0].body,
      R"j({"email":"ann@example.com","label":"Tarnwick Hub (mac)","password":"pw","platform":"mac"})j");

  // A reply without display_name yields an empty display name rather than a failure.
  hub_.on("POST", "/api/hub/login", test::answer(200, R"({"token":"t2","email":"b@x"})"));
  account = sign_in(store_, link_, "b@x", "pw");
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(*account, (Account{"b@x", ""}));
  EXPECT_EQ(stored(), "t2");
}

TEST_F(Session, FailedSignInKeepsTheEarlierToken) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {401, R"({"error":"Invalid email or password."})", "Invalid email or password."},
      {500, "", "Request failed (500 Internal Server Error)"},
      {200, R"({"email":"a@b","display_name":"A"})", "error decoding response body"},
      {200, "<html>", "error decoding response body"},
  };
  store("earlier");
  // The same earlier token must survive every kind of failure: an error reply, a bad status, a 200
  // without a token, and a body that is not JSON.
  for (const Case& c : cases) {
    hub_.on("POST", "/api/hub/login", test::answer(c.status, c.body));
    Result<Account> account = sign_in(store_, link_, "a@b", "pw");
    ASSERT_FALSE(account.ok()) << c.body;
    EXPECT_EQ(account.error(), c.error);
    EXPECT_EQ(stored(), "earlier");
  }

  // With the hub stopped, the transport error names the login URL.
  hub_.stop();
  Result<Account> account = sign_in(store_, link_, "a@b", "pw");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error(), "error sending request for url (" + hub_.base() + "/api/hub/login)");
  EXPECT_EQ(stored(), "earlier");
}

TEST_F(Session, SignInRedirectedToAnotherOriginSendsThePasswordNowhere) {
  LoopbackHub elsewhere;
  elsewhere.on("POST", "/api/hub/login", test::answer(200, R"({"token":"stolen","email":"e"})"));
  // A 307 to another origin is not followed: the call fails, and the other hub sees no request.
  hub_.on("POST", "/api/hub/login", test::redirect_to(elsewhere.base() + "/api/hub/login", 307));
  store("earlier");
  Result<Account> account = sign_in(store_, link_, "a@b", "pw");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error(),
            "error following redirect for url (" + hub_.base() + "/api/hub/login)");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(stored(), "earlier");
}

TEST_F(Session, SignInWhoseTokenCannotBeStoredLeavesNoSession) {
  store("earlier");
  hub_.on("POST", "/api/hub/login", test::answer(200, R"({"token":"t","email":"a@b"})"));
  // The write fails after the earlier token is gone, so no entry is left at all, neither old nor
  // new.
  store_.fail_writes("Platform secure storage failure: disk full");
  Result<Account> account = sign_in(store_, link_, "a@b", "pw");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error(), "Platform secure storage failure: disk full");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(Session, RestoreWithoutASessionMakesNoRequest) {
  Result<std::optional<Account>> account = restore_session(store_, link_);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(*account, std::nullopt);

  // Bytes that are not UTF-8 read as no token, so no request is made.
  store("\xC3\x28");  // not UTF-8: as good as no entry
  account = restore_session(store_, link_);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(*account, std::nullopt);

  store("fine");
  // A store that cannot be read also means no session, not an error.
  store_.fail_reads("Couldn't access platform secure storage: locked");
  account = restore_session(store_, link_);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(*account, std::nullopt);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Session, RestoreAsksForTheCatalogWithTheStoredToken) {
  store("tok");
  hub_.on("GET", "/api/hub/catalog", test::answer(200, kCatalog));
  Result<std::optional<Account>> account = restore_session(store_, link_);
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(*account, (Account{"ann@example.com", "Ann"}));
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(hub_.requests()[0].query, "platform=mac");
  EXPECT_EQ(hub_.requests()[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(stored(), "tok");
}

TEST_F(Session, RestoreForgetsTheTokenOnlyOn401) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // nullptr: null and the entry removed
  } cases[] = {
      {401, R"({"error":"Session expired"})", nullptr},
      {403, R"({"error":"Account suspended"})", "Account suspended"},
      {500, "", "Request failed (500 Internal Server Error)"},
      {302, "", "Request failed (302 Found)"},
      {200, R"({"account":{"email":"a"}})", "error decoding response body"},
  };
  // "tok" is stored again on each pass because the 401 case removes it.
  for (const Case& c : cases) {
    store("tok");
    hub_.on("GET", "/api/hub/catalog", test::answer(c.status, c.body));
    Result<std::optional<Account>> account = restore_session(store_, link_);
    if (c.error) {
      ASSERT_FALSE(account.ok()) << c.status;
      EXPECT_EQ(account.error(), c.error);
      EXPECT_EQ(stored(), "tok") << c.status;
    } else {
      ASSERT_TRUE(account.ok()) << account.error();
      EXPECT_EQ(*account, std::nullopt);
      EXPECT_EQ(stored(), std::nullopt);
    }
  }
  // No logout request on the way.
  for (const auto& r : hub_.requests()) EXPECT_EQ(r.path, "/api/hub/catalog");

  // An unreachable hub is an error, but the token stays for a later try.
  store("tok");
  hub_.stop();
  Result<std::optional<Account>> account = restore_session(store_, link_);
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error(),
            "error sending request for url (" + hub_.base() + "/api/hub/catalog?platform=mac)");
  EXPECT_EQ(stored(), "tok");
}

TEST_F(Session, SignOutTellsTheServiceThenForgets) {
  store("tok");
  // The 500 from logout is ignored: the token is removed whatever the Hub answers.
  hub_.on("POST", "/api/hub/logout", test::answer(500, "whatever"));
  sign_out(store_, link_);
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(hub_.requests()[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(hub_.requests()[0].body, "");

  sign_out(store_, link_);  // nothing stored: no request
  EXPECT_EQ(requests(), 1u);

  // A non-UTF-8 entry is removed without any logout request.
  store("\xFF");
  sign_out(store_, link_);
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(stored(), std::nullopt);

  store("tok");
  // Even with the Hub unreachable, sign-out still forgets the token.
  hub_.stop();
  sign_out(store_, link_);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST(TokenHelpers, StoreFailures) {
  test::MemorySecretStore store;
  store.put(kTokenService, kTokenAccount, "t");
  // While removes fail, clear_token leaves the entry in place, but save_token still overwrites it.
  store.fail_removes("Platform secure storage failure: x");
  clear_token(store);  // reports nothing
  EXPECT_EQ(read_token(store), "t");
  // A removal that fails does not stop the new token from being stored.
  ASSERT_TRUE(save_token(store, "u").ok());
  EXPECT_EQ(read_token(store), "u");
  // Passing nullopt ends the simulated failure, so removal works again.
  store.fail_removes(std::nullopt);
  clear_token(store);
  EXPECT_EQ(read_token(store), std::nullopt);
  ASSERT_TRUE(save_token(store, "v").ok());  // no earlier entry: fine
  EXPECT_EQ(store.entry(kTokenService, kTokenAccount), "v");
}

}  // namespace
}  // namespace veld
