// Without the Hub and after the session ends: the kept catalog, the offline view, the ended
// session's signal, and each row's state checked against the disk. A loopback Hub, a HOME of
// its own and an in-memory secure store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "catalog/catalog_view.h"
#include "catalog/kept_catalog.h"
#include "catalog/session_view.h"
#include "hub/client.h"
#include "install/bundles.h"
#include "install/registry.h"
#include "loopback_hub.h"
#include "raw_hub.h"
#include "session/session.h"
#include "session/token.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace veld {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAccount = R"({"email":"ada@example.com","display_name":"Ada"})";
// Two plug-ins with builds and one without.
constexpr const char* kPlugins =
    R"([{"slug":"comp","name":"Comp","product":"VeldComp","latest":{"version":"1.0"}},)"
    R"({"slug":"verb","name":"Verb","product":"VeldVerb","latest":{"version":"2.0"},"is_free":true},)"
    R"({"slug":"old","name":"Old","product":"VeldOld"}])";

class Offline : public testing::Test {
 protected:
  void SetUp() override { sign_in(); }
  void sign_in(const std::string& token = "tok-1") {
    secrets_.put(kTokenService, kTokenAccount, token);
  }
  std::optional<std::string> stored() const { return secrets_.entry(kTokenService, kTokenAccount); }
  void serve_catalog(const std::string& plugins = kPlugins) {
    hub_.on("GET", "/api/hub/catalog",
            test::answer(
                200, std::string(R"({"account":)") + kAccount + R"(,"plugins":)" + plugins + "}"));
  }
  fs::path data() const { return home_ / "Library/Application Support/VELD Hub"; }
  fs::path kept_file() const { return data() / "catalog.json"; }
  fs::path vst3() const { return home_ / "Library/Audio/Plug-Ins/VST3"; }
  std::string unreachable_text() const {
    return "error sending request for url (" + hub_.base() + "/api/hub/catalog?platform=mac)";
  }

  // One call through the command table, as the page makes it, in this process.
  Reply call(const std::string& name, const std::string& args_json = "{}") {
    Result<json::Value> args = json::parse(args_json);
    EXPECT_TRUE(args.ok());
    TaskThreads pool;
    Dispatcher dispatcher({pool, secrets_, "/nonexistent/launcher", link_, folders_},
                          command_table());
    std::promise<Reply> promise;
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(*args),
                                    [&](Reply r) { promise.set_value(std::move(r)); }));
    return promise.get_future().get();
  }

  test::LoopbackHub hub_;
  test::TempDir home_;
  HubLink link_ = test::link_to(hub_.base());
  const Folders folders_ = folders_in(home_.path());
  test::MemorySecretStore secrets_;
};

// Rows as slug/installed/state/on_disk, for compact comparison.
std::vector<std::string> rows(const CatalogView& view) {
  std::vector<std::string> out;
  for (const PluginView& p : view.plugins) {
    out.push_back(p.slug + "/" + p.installed.value_or("-") + "/" + p.state + "/" +
                  (p.on_disk ? (*p.on_disk ? "there" : "absent") : "unknown"));
  }
  return out;
}

TEST_F(Offline, EachLoadIsKeptAndShownWhileTheHubIsDown) {
  serve_catalog();
  ASSERT_TRUE(record_installed(folders_, "comp", "0.9").ok());
  Result<CatalogView> live = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(live.ok()) << live.error();
  EXPECT_FALSE(live->offline);

  // Kept whole, readable by the user alone.
  struct stat st {};
  ASSERT_EQ(stat(kept_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::optional<KeptCatalog> kept = load_kept_catalog(folders_);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(std::regex_match(kept->fetched_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << kept->fetched_at;
  EXPECT_EQ(kept->catalog.account, (Account{"ada@example.com", "Ada"}));
  ASSERT_EQ(kept->catalog.plugins.size(), 3u);
  EXPECT_TRUE(kept->catalog.plugins[1].is_free);

  hub_.stop();
  // Removed meanwhile: the offline view joins the registry as it is now.
  ASSERT_TRUE(forget_installed(folders_, "comp").ok());
  ASSERT_TRUE(record_installed(folders_, "old", "0.1").ok());
  Result<CatalogView> offline = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(offline.ok()) << offline.error();
  ASSERT_TRUE(offline->offline);
  EXPECT_EQ(offline->offline->fetched_at, kept->fetched_at);
  EXPECT_EQ(offline->offline->error, unreachable_text());
  EXPECT_EQ(offline->account, (Account{"ada@example.com", "Ada"}));
  EXPECT_EQ(rows(*offline),
            (std::vector<std::string>{"comp/-/install/absent", "verb/-/install/absent",
                                      "old/0.1/unavailable/absent"}));
  EXPECT_EQ(to_json(*offline->offline).dump(), R"({"fetched_at":")" + kept->fetched_at +
                                                   R"(","error":")" + unreachable_text() + "\"}");

  // The stored token still counts: the session resumes with the kept account.
  Result<std::optional<SessionView>> resumed = resume_session(secrets_, link_, folders_);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  ASSERT_TRUE(resumed->has_value());
  EXPECT_EQ(to_json(**resumed).dump(),
            R"({"email":"ada@example.com","display_name":"Ada","offline":{"fetched_at":")" +
                kept->fetched_at + R"(","error":")" + unreachable_text() + "\"}}");
  EXPECT_EQ(stored(), "tok-1");
  EXPECT_TRUE(fs::exists(kept_file()));
}

TEST_F(Offline, HubDownWithoutAKeptCatalogListsWhatTheRegistryRecords) {
  ASSERT_TRUE(record_installed(folders_, "comp", "1.0").ok());
  ASSERT_TRUE(record_installed(folders_, "manual", "3.1").ok());
  ASSERT_TRUE(remember_bundle(folders_, "comp", {"Comp", "VeldComp"}).ok());
  test::write_file(vst3() / "VeldComp.vst3/Contents/x", "x");
  hub_.stop();

  Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(view.ok()) << view.error();
  // In slug order; a product that was never recorded stays empty, not guessed.
  EXPECT_EQ(to_json(*view).dump(),
            R"({"account":{"email":"","display_name":""},"plugins":[)"
            R"({"slug":"comp","name":"Comp","product":"VeldComp","latest":null,"installed":"1.0",)"
            R"("state":"unavailable","is_free":false,"on_disk":true},)"
            R"({"slug":"manual","name":"manual","product":"","latest":null,"installed":"3.1",)"
            R"("state":"unavailable","is_free":false,"on_disk":null}],"vst3_dir":")" +
                vst3().string() + R"(","offline":{"fetched_at":null,"error":")" +
                unreachable_text() + "\"}}");

  Result<std::optional<SessionView>> resumed = resume_session(secrets_, link_, folders_);
  ASSERT_TRUE(resumed.ok() && resumed->has_value()) << resumed.error();
  EXPECT_EQ(to_json(**resumed).dump(),
            R"({"email":"","display_name":"","offline":{"fetched_at":null,"error":")" +
                unreachable_text() + "\"}}");

  // Removal needs no Hub: the recorded product names the bundle.
  Reply removed = call("uninstall_plugin", R"({"plugin":{"slug":"comp","name":"Comp",)"
                                           R"("product":"VeldComp","latest":null}})");
  EXPECT_TRUE(removed.ok) << removed.payload;
  EXPECT_FALSE(fs::exists(vst3() / "VeldComp.vst3"));
  EXPECT_EQ(load_installed(folders_), (InstalledRegistry{{"manual", "3.1"}}));
  EXPECT_EQ(load_bundles(folders_), BundleRecords{});

  // Without any session there is nothing to fall back on.
  secrets_.fail_reads("locked");
  EXPECT_EQ(fetch_catalog(secrets_, link_, folders_).error(), "Not signed in.");
}

TEST_F(Offline, ASuccessAnswerCutShortCountsAsUnreachable) {
  test::RawHub slow;
  link_ = test::link_to(slow.base());
  link_.stall_timeout = std::chrono::milliseconds(200);
  slow.on("/api/hub/catalog", {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", R"({"acc)"});
  Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(view.ok()) << view.error();
  ASSERT_TRUE(view->offline);
  EXPECT_EQ(view->offline->error, "error decoding response body");
}

TEST_F(Offline, DamagedKeptCatalogReadsAsNone) {
  const std::string good = R"({"fetched_at":"2026-01-02T03:04:05Z","account":)" +
                           std::string(kAccount) + R"(,"plugins":)" + kPlugins + "}";
  test::write_file(kept_file(), good);
  ASSERT_TRUE(load_kept_catalog(folders_));

  const std::string damaged[] = {
      "",
      good.substr(0, good.size() - 1),
      good + "x",
      "[]",
      R"({"account":)" + std::string(kAccount) + R"(,"plugins":[]})",  // no time
      R"({"fetched_at":5,"account":)" + std::string(kAccount) + R"(,"plugins":[]})",
      R"({"fetched_at":"t","plugins":[]})",  // no account
      R"({"fetched_at":"t","account":)" + std::string(kAccount) +
          R"(,"plugins":[{"slug":"a","name":"A"}]})",  // a plug-in without product
      "{\"fetched_at\":\"\xff\",\"account\":" + std::string(kAccount) + ",\"plugins\":[]}",
  };
  ASSERT_TRUE(record_installed(folders_, "comp", "1.0").ok());
  hub_.stop();
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    test::write_file(kept_file(), text);
    EXPECT_FALSE(load_kept_catalog(folders_));
    Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(view->offline->fetched_at, std::nullopt);
    EXPECT_EQ(rows(*view), (std::vector<std::string>{"comp/1.0/unavailable/unknown"}));
  }

  // A folder, or a link (even to a good catalog), in its place is no kept catalog either.
  fs::remove(kept_file());
  fs::create_directory(kept_file());
  EXPECT_FALSE(load_kept_catalog(folders_));
  fs::remove(kept_file());
  test::write_file(home_ / "elsewhere.json", good);
  fs::create_symlink(home_ / "elsewhere.json", kept_file());
  EXPECT_FALSE(load_kept_catalog(folders_));
}

TEST_F(Offline, KeptCatalogGoesWithItsSession) {
  serve_catalog();
  auto load = [&] {
    ASSERT_TRUE(fetch_catalog(secrets_, link_, folders_).ok());
    ASSERT_TRUE(fs::exists(kept_file()));
  };

  load();
  hub_.on("POST", "/api/hub/logout", test::answer(204, ""));
  end_session(secrets_, link_, folders_);
  EXPECT_FALSE(fs::exists(kept_file()));
  EXPECT_EQ(stored(), std::nullopt);
  // A load that was under way when the session ended keeps nothing.
  CatalogResp late{{"ada@example.com", "Ada"}, {}};
  ASSERT_TRUE(keep_catalog(folders_, secrets_, "tok-1", late).ok());
  EXPECT_FALSE(fs::exists(kept_file()));
  // Nor does one that a new sign-in overtook.
  sign_in("tok-2");
  ASSERT_TRUE(keep_catalog(folders_, secrets_, "tok-1", late).ok());
  EXPECT_FALSE(fs::exists(kept_file()));

  // A new sign-in starts without the last one's catalog.
  load();
  hub_.on("POST", "/api/hub/login", test::answer(200, R"({"token":"tok-3","email":"b@x"})"));
  ASSERT_TRUE(begin_session(secrets_, link_, folders_, "b@x", "pw").ok());
  EXPECT_FALSE(fs::exists(kept_file()));

  // A 401 to the restore removes the token and the catalog with it.
  load();
  hub_.on("GET", "/api/hub/catalog", test::answer(401, ""));
  Result<std::optional<SessionView>> resumed = resume_session(secrets_, link_, folders_);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_FALSE(resumed->has_value());
  EXPECT_FALSE(fs::exists(kept_file()));
  EXPECT_EQ(stored(), std::nullopt);

  // Signing out without a data folder creates none.
  fs::remove_all(home_ / "Library");
  end_session(secrets_, link_, folders_);
  EXPECT_FALSE(fs::exists(data()));
}

// A 401 from fetch_catalog or install_plugin: the texts stay the Hub's, the token stays, no
// offline fallback, and session_status tells the page that the session has ended.
TEST_F(Offline, EndedSessionIsToldApartWithoutTexts) {
  auto state = [&] {
    Reply r = call("session_status");
    EXPECT_TRUE(r.ok);
    return r.payload;
  };
  sign_in("ends-1");  // a token of its own: refusals are remembered for the whole process
  EXPECT_EQ(state(), R"({"state":"signed_in"})");

  serve_catalog();
  ASSERT_TRUE(fetch_catalog(secrets_, link_, folders_).ok());
  hub_.on("GET", "/api/hub/catalog", test::answer(403, R"({"error":"Forbidden"})"));
  EXPECT_EQ(fetch_catalog(secrets_, link_, folders_).error(), "Forbidden");
  EXPECT_EQ(state(), R"({"state":"signed_in"})");
  EXPECT_TRUE(fs::exists(kept_file()));

  hub_.on("GET", "/api/hub/catalog", test::answer(401, R"({"error":"Session expired"})"));
  Reply catalog = call("fetch_catalog");
  EXPECT_FALSE(catalog.ok);
  EXPECT_EQ(catalog.payload, "Session expired");
  EXPECT_EQ(stored(), "ends-1");
  EXPECT_EQ(state(), R"({"state":"ended"})");
  EXPECT_FALSE(fs::exists(kept_file()));  // it belonged to the ended session

  // A new session is not the ended one; a 401 to its download ends it in turn.
  sign_in("ends-2");
  EXPECT_EQ(state(), R"({"state":"signed_in"})");
  hub_.on("GET", "/api/hub/download", test::answer(401, ""));
  Reply install = call(
      "install_plugin",
      R"({"plugin":{"slug":"comp","name":"Comp","product":"VeldComp","latest":{"version":"1.0"}}})");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.payload, "Request failed (401 Unauthorized)");
  EXPECT_EQ(state(), R"({"state":"ended"})");
  EXPECT_EQ(stored(), "ends-2");

  secrets_.fail_reads("locked");
  EXPECT_EQ(state(), R"({"state":"signed_out"})");
}

TEST_F(Offline, RowsAreCheckedAgainstTheDisk) {
  serve_catalog(R"([{"slug":"here","name":"A","product":"Here","latest":{"version":"1"}},)"
                R"({"slug":"gone","name":"B","product":"Gone","latest":{"version":"1"}},)"
                R"({"slug":"file","name":"C","product":"File","latest":{"version":"1"}},)"
                R"({"slug":"link","name":"D","product":"Link","latest":{"version":"1"}},)"
                R"({"slug":"dangling","name":"E","product":"Dangling","latest":{"version":"1"}},)"
                R"({"slug":"slash","name":"F","product":"a/b","latest":{"version":"1"}},)"
                R"({"slug":"empty","name":"G","product":"","latest":null}])");
  ASSERT_TRUE(record_installed(folders_, "here", "1").ok());
  ASSERT_TRUE(record_installed(folders_, "gone", "1").ok());  // recorded, nothing there: "Missing"
  test::write_file(vst3() / "Here.vst3/Contents/x", "x");
  test::write_file(vst3() / "File.vst3", "not a bundle");  // not recorded: "Found on disk"
  fs::create_symlink(vst3() / "Here.vst3", vst3() / "Link.vst3");
  fs::create_symlink(vst3() / "nowhere", vst3() / "Dangling.vst3");
  test::write_file(vst3() / "a/b.vst3", "x");  // never looked at: "/" names no bundle

  Result<CatalogView> view = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(rows(*view),
            (std::vector<std::string>{"here/1/current/there", "gone/1/current/absent",
                                      "file/-/install/there", "link/-/install/there",
                                      "dangling/-/install/there", "slash/-/install/unknown",
                                      "empty/-/unavailable/unknown"}));

  // Without a VST3 folder at all, nothing is there.
  fs::remove_all(vst3());
  view = fetch_catalog(secrets_, link_, folders_);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(view->plugins[0].on_disk, false);
  // A plain file where the folder should be: nothing can be inside it.
  test::write_file(vst3(), "");
  EXPECT_EQ(bundle_on_disk(vst3(), "Here"), false);
}

// Installing through the command records what removal needs; a later load fills in products
// of plug-ins installed before such records existed, without replacing an install's own.
TEST_F(Offline, ProductsOfInstalledPlugInsAreRecorded) {
  ASSERT_TRUE(record_installed(folders_, "comp", "0.5").ok());
  ASSERT_TRUE(record_installed(folders_, "verb", "2.0").ok());
  ASSERT_TRUE(remember_bundle(folders_, "verb", {"Verb", "VerbAsInstalled"}).ok());
  serve_catalog();
  ASSERT_TRUE(fetch_catalog(secrets_, link_, folders_).ok());
  EXPECT_EQ(load_bundles(folders_),
            (BundleRecords{{"comp", {"Comp", "VeldComp"}}, {"verb", {"Verb", "VerbAsInstalled"}}}));
  EXPECT_EQ(test::read_file(data() / "bundles.json"),
            R"({"comp":{"name":"Comp","product":"VeldComp"},)"
            R"("verb":{"name":"Verb","product":"VerbAsInstalled"}})");
  struct stat st {};
  ASSERT_EQ(stat((data() / "bundles.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A damaged file reads as no records.
  test::write_file(data() / "bundles.json", R"({"comp":{"name":"Comp"}})");
  EXPECT_EQ(load_bundles(folders_), BundleRecords{});
}

}  // namespace
}  // namespace veld
