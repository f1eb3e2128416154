/*
 * Checks the catalog fetch, which joins the service's plug-in list with the local installed
 * registry into one view, along with that view's JSON form, version parsing and the update check.
 * The CatalogTest fixture gives each test a loopback Hub, a temporary home whose Folders hold the
 * registry and VST3 paths, and an in-memory secret store. A test signs in by storing a token,
 * scripts the Hub's answers, and writes or removes installed.json. It then calls fetch_catalog or
 * check_for_update and inspects both the result and the requests the Hub received.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_view.h"
#include "install/registry.h"
#include "loopback_hub.h"
#include "session/token.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "update/update_check.h"

namespace veld {
namespace {

namespace fs = std::filesystem;
using test::Answer;

Answer answer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// A loopback Hub as the service, a HOME of its own, and an in-memory secure store.
class CatalogTest : public testing::Test {
 protected:
  void sign_in(const std::string& token = "tok-123") {
    // fetch_catalog looks for its token under this service and account pair, so a test that skips
    // this call counts as signed out.
    secrets_.put(kTokenService, kTokenAccount, token);
  }
  void serve_catalog(const std::string& plugins) {
    // Every catalog answer carries the same account, so only the plug-in array changes from case
    // to case.
    hub_.on(
        "GET", "/api/hub/catalog",
        answer(200, R"({"account":{"email":"ada@example.com","display_name":"Ada"},"plugins":)" +
                        plugins + "}"));
  }
  fs::path registry_file() const {
    return home_ / "Library/Application Support/VELD Hub/installed.json";
  }
  std::string vst3_text() const { return (home_.path() / "Library/Audio/Plug-Ins/VST3").string(); }

  test::LoopbackHub hub_;
  test::TempDir home_;
  // Members are initialised in declaration order, so hub_ and home_ must stay above link_ and
  // folders_, which read them.
  const HubLink link_ = test::link_to(hub_.base());
  Folders folders_ = folders_in(home_.path());
  test::MemorySecretStore secrets_;
};

// Plug-in records as the service sends them; latest given by its version, "null" or absent.
std::string plugin(const std::string& slug, std::optional<std::string> version,
                   bool latest_member = true) {
  // plugin("a", "1.4.0") gives {"slug":"a","name":"N
  // a","product":"Pa","latest":{"version":"1.4.0"}}. A nullopt version writes "latest":null, and
  // latest_member false leaves the key out entirely.
  std::string p =
      R"({"slug":")" + slug + R"(","name":"N )" + slug + R"(","product":"P)" + slug + "\"";
  if (latest_member)
    p += version ? R"(,"latest":{"version":")" + *version + "\"}" : ",\"latest\":null";
  return p + "}";
}

std::string list(const std::vector<std::string>& items) {
  std::string s = "[";
  // s.size() > 1 means an item already follows the "[", which is when a comma is needed.
  for (const std::string& i : items) s += (s.size() > 1 ? "," : "") + i;
  return s + "]";
}

struct Row {
  std::string slug;
  std::optional<std::string> installed;
  std::string state;
  bool operator==(const Row&) const = default;
};

// gtest uses this overload to print a Row as slug/installed/state when a comparison fails.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.slug << "/" << r.installed.value_or("null") << "/" << r.state;
}

// A plug-in with no latest build is unavailable even when installed. It is install when absent
// from the registry, current only when the two version strings are byte-for-byte equal, and update
// otherwise, newer or differently spelt included. Slugs match case-sensitively, and rows keep the
// service's order.
TEST_F(CatalogTest, StatesJoinTheRegistryByExactSlugAndVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> plugins;
    std::optional<std::string> registry;  // installed.json as it stands; nullopt: no file
    std::vector<Row> rows;
  } cases[] = {
      {"no build, not installed",
       {plugin("a", std::nullopt)},
       "{}",
       {{"a", std::nullopt, "unavailable"}}},
      {"no build member, installed: removal stays possible",
       {plugin("a", std::nullopt, false)},
       R"({"a":"1.0.0"})",
       {{"a", "1.0.0", "unavailable"}}},
      {"build, not installed",
       {plugin("a", "1.4.0")},
       R"({"b":"1.4.0"})",
       {{"a", std::nullopt, "install"}}},
      {"equal bytes are current",
       {plugin("a", "1.4.0")},
       R"({"a":"1.4.0"})",
       {{"a", "1.4.0", "current"}}},
      {"older", {plugin("a", "1.4.0")}, R"({"a":"1.3.9"})", {{"a", "1.3.9", "update"}}},
      {"newer is still an update",
       {plugin("a", "1.4.0")},
       R"({"a":"2.0.0"})",
       {{"a", "2.0.0", "update"}}},
      {"same version written shorter",
       {plugin("a", "1.4.0")},
       R"({"a":"1.4"})",
       {{"a", "1.4", "update"}}},
      {"same version with a v",
       {plugin("a", "1.2.0")},
       R"({"a":"v1.2.0"})",
       {{"a", "v1.2.0", "update"}}},
      {"slugs are case-sensitive",
       {plugin("My-Synth", "1.0")},
       R"({"my-synth":"1.0"})",
       {{"My-Synth", std::nullopt, "install"}}},
      {"duplicates are judged each on its own",
       {plugin("a", "1.0"), plugin("a", "2.0"), plugin("a", std::nullopt)},
       R"({"a":"2.0"})",
       {{"a", "2.0", "update"}, {"a", "2.0", "current"}, {"a", "2.0", "unavailable"}}},
      {"service order kept, unknown registry entries not reported",
       {plugin("zeta", "1"), plugin("alpha", "1"), plugin("Mid", "1")},
       R"({"alpha":"1","gone":"1","zeta":"0"})",
       {{"zeta", "0", "update"}, {"alpha", "1", "current"}, {"Mid", std::nullopt, "install"}}},
      {"no registry file",
       {plugin("a", "1"), plugin("b", std::nullopt)},
       std::nullopt,
       {{"a", std::nullopt, "install"}, {"b", std::nullopt, "unavailable"}}},
      {"corrupt registry reads as empty",
       {plugin("a", "1")},
       R"({"a":"1","b":2})",
       {{"a", std::nullopt, "install"}}},
      {"empty catalog", {}, R"({"a":"1"})", {}},
  };
  sign_in();
  for (const Case& c : cases) {
    serve_catalog(list(c.plugins));
    // Removing the registry before each case keeps one case's file from leaking into the next;
    // removing a missing file is not an error.
    fs::remove(registry_file());
    if (c.registry) test::write_file(registry_file(), *c.registry);

    Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
    // Every case, including a corrupt or missing registry, must still produce a view, since an
    // unreadable registry reads as empty.
    ASSERT_TRUE(view.ok()) << c.name << ": " << view.error();
    std::vector<Row> rows;
    for (const PluginView& p : view->plugins) rows.push_back({p.slug, p.installed, p.state});
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(view->vst3_dir, vst3_text()) << c.name;
    EXPECT_EQ(view->account, (Account{"ada@example.com", "Ada"})) << c.name;
  }
}

TEST_F(CatalogTest, AnswersThePageWithTheWholeView) {
  sign_in();
  hub_.on(
      "GET", "/api/hub/catalog",
      answer(200, R"({"plugins":[{"is_free":true,"product":"VeldComp","slug":"comp","name":"Comp",)"
                  R"("latest":{"version":"1.0","size":5,"extra":[1]},"new_member":{}},)"
                  R"({"slug":"verb","name":"Verb","product":"VeldVerb"}],)"
                  R"("account":{"email":"ada@example.com"}})"));
  ASSERT_TRUE(record_installed(folders_, "comp", "0.9").ok());

  Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(view.ok()) << view.error();
  // The expected text fixes the key order and the defaults. A missing display_name and missing
  // latest fields become empty strings, is_free defaults to false, on_disk is false, offline is
  // null, and unknown members are dropped.
  EXPECT_EQ(
      to_json(*view).dump(),
      R"({"account":{"email":"ada@example.com","display_name":""},"plugins":[)"
      R"({"slug":"comp","name":"Comp","product":"VeldComp","latest":{"version":"1.0","size":5,)"
      R"("sha256":"","release_notes":"","min_os":"","download_url":""},"installed":"0.9",)"
      R"("state":"update","is_free":true,"on_disk":false},)"
      R"({"slug":"verb","name":"Verb","product":"VeldVerb","latest":null,"installed":null,)"
      R"("state":"unavailable","is_free":false,"on_disk":false}],"vst3_dir":")" +
          vst3_text() + R"(","offline":null})");

  // One authorised GET with the platform, nothing else.
  const std::vector<test::ReceivedRequest> sent = hub_.requests();
  // Exactly one request is allowed, so a fetch that retried or made extra calls would fail here.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/api/hub/catalog");
  EXPECT_EQ(sent[0].query, "platform=mac");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(sent[0].body, "");
}

TEST_F(CatalogTest, Vst3FolderTextReplacesBytesThatAreNotUtf8) {
  sign_in();
  serve_catalog("[]");
  // The literal is split because a \x escape swallows every hex digit after it, and "\xFFb" would
  // be read as one escape.
  folders_ = folders_in(
      "/home/a\xFF"
      "b");
  Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(view.ok()) << view.error();
  // The stray 0xFF byte becomes U+FFFD in the text, while the rest of the path is kept as it is.
  EXPECT_EQ(view->vst3_dir,
            "/home/a\xEF\xBF\xBD"
            "b/Library/Audio/Plug-Ins/VST3");
}

TEST_F(CatalogTest, NotSignedInSendsNothing) {
  serve_catalog("[]");
  Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
  EXPECT_EQ(view.error(), "Not signed in.");
  // A store that cannot be read counts as no session.
  sign_in();
  // Once reads fail, a stored token is treated exactly like a missing one.
  secrets_.fail_reads("locked");
  EXPECT_EQ(fetch_catalog(secrets_, link_, folders_).error(), "Not signed in.");
  // Neither attempt above may reach the Hub, so the count covers both.
  EXPECT_EQ(hub_.request_count(), 0u);
}

// A non-2xx status uses the body's "error" string when it is a string, and otherwise "Request
// failed (code reason)". A 200 whose records lack a product or carry a negative size fails
// decoding.
TEST_F(CatalogTest, FailuresKeepTheSession) {
  sign_in();
  struct Case {
    int status;
    std::string body, error;
  } cases[] = {
      {401, "", "Request failed (401 Unauthorized)"},
      {401, R"({"error":"Session expired"})", "Session expired"},
      {500, R"({"error":5})", "Request failed (500 Internal Server Error)"},
      {200, R"({"account":{"email":"a"},"plugins":[{"slug":"a","name":"A"}]})",
       "error decoding response body"},
      {200,
       R"({"account":{"email":"a"},"plugins":[{"slug":"a","name":"A","product":"P","latest":{"version":"1","size":-1}}]})",
       "error decoding response body"},
  };
  for (const Case& c : cases) {
    hub_.on("GET", "/api/hub/catalog", answer(c.status, c.body));
    EXPECT_EQ(fetch_catalog(secrets_, link_, folders_).error(), c.error) << c.body;
  }
  // A Hub that cannot be reached gives the offline view instead (offline_test.cc).
  EXPECT_EQ(secrets_.entry(kTokenService, kTokenAccount), "tok-123");
  EXPECT_FALSE(fs::exists(registry_file()));
}

// The text splits on its first two dots, so a fourth piece spoils the patch. Any run of lower-case
// v is stripped, but an upper-case V stays and spoils the major. A piece with any suffix, space,
// second sign or value past the unsigned 64-bit maximum reads as 0, and missing pieces are 0. For
// example, "0.2-rc.5" gives 0, 0 ("2-rc") and 5.
TEST(VersionTriple, Pieces) {
  struct Case {
    const char* text;
    VersionTriple triple;
  } cases[] = {
      {"0.2.0", {0, 2, 0}},
      {"v0.3.0", {0, 3, 0}},
      {"vvv1.2.3", {1, 2, 3}},
      {"V0.3.0", {0, 3, 0}},
      {"V1.0.0", {0, 0, 0}},
      {"1", {1, 0, 0}},
      {"0.2", {0, 2, 0}},
      {"0.2.0-beta", {0, 2, 0}},
      {"0.2.1-beta", {0, 2, 0}},
      {"0.3.0-rc1", {0, 3, 0}},
      {"0.2-rc.5", {0, 0, 5}},
      {"0.2.1.4", {0, 2, 0}},
      {"+1.+2.+3", {1, 2, 3}},
      {"++1.2.3", {0, 2, 3}},
      {"+.-.-0", {0, 0, 0}},
      {" 1.2.3", {0, 2, 3}},
      {"1..3", {1, 0, 3}},
      {"1.2.", {1, 2, 0}},
      {"007.08.09", {7, 8, 9}},
      {"18446744073709551615.1.2", {18446744073709551615u, 1, 2}},
      {"18446744073709551616.1.2", {0, 1, 2}},
      {"99999999999999999999.0", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"v", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const VersionTriple t = version_triple(c.text);
    EXPECT_EQ(t, c.triple) << c.text << " gave " << t.major << "." << t.minor << "." << t.patch;
  }
  // The build's version is a plain triple, so that the update check can compare it.
  const VersionTriple app = version_triple(kAppVersion);
  EXPECT_EQ(
      std::to_string(app.major) + "." + std::to_string(app.minor) + "." + std::to_string(app.patch),
      kAppVersion);
}

// published_at and the unknown "more" member let the later tests check what the update record
// keeps and drops.
std::string update_body(const std::string& version) {
  return R"({"published_at":"2026-01-01","version":")" + version +
         R"(","notes":"Faster","download_url":"https://x.test/d","sha256":"ab","more":1})";
}

TEST_F(CatalogTest, UpdateOnlyWhenTheServiceVersionIsNewer) {
  // Cases around the build's own version M.m.p, whatever it is.
  const VersionTriple now = version_triple(kAppVersion);
  const std::uint64_t M = now.major, m = now.minor, p = now.patch;
  // A zero build version would make "older" below subtract one from 0 and wrap around, so the test
  // refuses to run on it.
  ASSERT_NE(now, VersionTriple{}) << kAppVersion;
  // The patch defaults to 0, and nullopt leaves it out, giving "M.m".
  auto text = [](std::uint64_t a, std::uint64_t b, std::optional<std::uint64_t> c = 0) {
    return std::to_string(a) + "." + std::to_string(b) + (c ? "." + std::to_string(*c) : "");
  };
  // One less than the build, borrowing with 99 when a piece is already 0; for example 1.0.0 gives
  // 0.99.99.
  const std::string older = p > 0   ? text(M, m, p - 1)
                            : m > 0 ? text(M, m - 1, 99)
                                    : text(M - 1, 99, 99);
  // An update is reported only when the parsed triple is strictly greater than the build's. Equal,
  // older and spoilt versions, which parse lower, report none.
  const struct Case {
    std::string version;
    bool newer;
  } cases[] = {
      {std::string(kAppVersion), false},
      {text(M, m, p + 1), true},
      {older, false},
      {text(M, m + 10, 0), true},  // larger as a number, though not always as text
      {text(M + 1, 0, 0), true},
      {"v" + text(M, m + 1), true},
      {"vv" + text(M, m + 1), true},
      {"V" + text(M, m + 1), M == 0},  // an upper-case V spoils the major number
      {"V" + text(M + 1, 0), false},
      {std::to_string(M + 1), true},
      {text(M, m, std::nullopt), false},
      {text(M, m, p) + "-beta", false},
      {text(M, m, p + 1) + "-beta", false},  // a suffix spoils its piece
      {text(M, m + 1, 0) + "-rc1", true},
      {text(M, m, p + 1) + ".4", false},
      {"", false},
      {"18446744073709551616.0", false},
  };
  for (const Case& c : cases) {
    hub_.on("GET", "/api/hub/update", answer(200, update_body(c.version)));
    Result<std::optional<UpdateInfo>> update = check_for_update(link_);
    ASSERT_TRUE(update.ok()) << c.version << ": " << update.error();
    EXPECT_EQ(update->has_value(), c.newer) << c.version;
  }
}

TEST_F(CatalogTest, UpdateRecordIsPassedOnUnchangedWithoutASession) {
  // A token is stored, but the update check must not send it; the header check below relies on
  // this.
  sign_in();  // stored, and still never sent
  hub_.on("GET", "/api/hub/update", answer(200, update_body("1.0.0")));
  Result<std::optional<UpdateInfo>> update = check_for_update(link_);
  ASSERT_TRUE(update.ok() && update->has_value()) << update.error();
  // The record's own fields pass through in a fixed order and the unknown "more" member is
  // dropped.
  EXPECT_EQ(to_json(**update).dump(),
            R"({"version":"1.0.0","notes":"Faster","download_url":"https://x.test/d",)"
            R"("sha256":"ab","published_at":"2026-01-01"})");

  const std::vector<test::ReceivedRequest> sent = hub_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/api/hub/update");
  EXPECT_EQ(sent[0].query, "platform=mac");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
}

TEST_F(CatalogTest, UpdateAnswersThatAreNotRecords) {
  // 404 is "no update record", whatever its body; it is tested before success.
  hub_.on("GET", "/api/hub/update", answer(404, "not json"));
  Result<std::optional<UpdateInfo>> update = check_for_update(link_);
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_FALSE(update->has_value());

  // 304 is a failure like any other non-2xx status. A 200 without published_at, or with an array
  // for a body, fails decoding.
  struct Case {
    int status;
    std::string body, error;
  } cases[] = {
      {500, "", "Request failed (500 Internal Server Error)"},
      {503, R"({"error":"Maintenance"})", "Maintenance"},
      {304, "", "Request failed (304 Not Modified)"},
      {200, R"({"version":"9.0.0","notes":"","download_url":"","sha256":""})",
       "error decoding response body"},
      {200, "[]", "error decoding response body"},
  };
  for (const Case& c : cases) {
    hub_.on("GET", "/api/hub/update", answer(c.status, c.body));
    EXPECT_EQ(check_for_update(link_).error(), c.error) << c.status << " " << c.body;
  }
}

TEST(RecordWriting, ViewsWriteNullsAndEscapes) {
  // The fields are positional: slug, name, product, latest, installed, state, is_free, on_disk.
  // Every optional is nullopt, so each is written as null.
  PluginView view{"s",          "Name \"q\"",  "P",   std::nullopt,
                  std::nullopt, "unavailable", false, std::nullopt};
  CatalogView catalog{{"e", "D"}, {view}, "/home/ü/VST3", std::nullopt};
  EXPECT_EQ(to_json(catalog).dump(),
            R"({"account":{"email":"e","display_name":"D"},"plugins":[{"slug":"s",)"
            R"("name":"Name \"q\"","product":"P","latest":null,"installed":null,)"
            R"("state":"unavailable","is_free":false,"on_disk":null}],"vst3_dir":"/home/ü/VST3",)"
            R"("offline":null})");
}

}  // namespace
}  // namespace veld
