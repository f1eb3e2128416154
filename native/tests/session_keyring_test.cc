// The session against the real Secret Service: run under scripts/with-test-services, which
// provides a private bus and a throw-away keyring.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "loopback_hub.h"
#include "platform/secret_store.h"
#include "raw_hub.h"
#include "session/token.h"
#include "support/real_secret_store.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

namespace veld {
namespace {

using test::Answer;
using test::LoopbackHub;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::string& command) {
  test::TempDir dir;
  const std::string line = command + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(dir / "out"),
          test::read_file(dir / "err")};
}

// The runner as a shell command, started with these variables and the rest of this process's.
std::string runner(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::string command = "env ";
  for (const auto& [name, value] : variables) command += name + "='" + value + "' ";
  return command + CLI_PATH;
}

Outcome cli(const std::string& runner, const std::string& args) {
  return run(runner + " " + args);
}

// The install_plugin argument for the one bundle that a runner's Hub serves.
const std::string kGainArgs =
    R"('{"plugin":{"slug":"veld-gain","name":"Gain","product":"Gain","latest":{"version":"1.2.0"}}}')";

class Keyring : public test::RealSecretStore {
 protected:
  Keyring() : RealSecretStore("VELD_SERVICES_READY", "scripts/with-test-services") {}

  // A signed-in runner in `home` whose Hub sends the Gain bundle's archive a piece every
  // `pace`, so that the download is under way long enough to be watched.
  void slow_install_runner(const test::TempDir& home, test::RawHub& hub,
                           std::chrono::milliseconds pace, std::string& program) {
    program = runner({{"HOME", home.path().string()}, {"TARNWICK_HUB_API_BASE", hub.base()}});
    const std::vector<ZipEntry> entries{ZipEntry::folder("Gain.vst3/"),
                                        ZipEntry::file("Gain.vst3/Contents/MacOS/Gain", "binary")};
    Result<std::string> zip = write_zip(entries);
    ASSERT_TRUE(zip.ok());
    hub.on("/api/hub/download",
           {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip->size()) + "\r\n\r\n", *zip,
            pace});
    ASSERT_TRUE(save_token(*store_, "tk-1").ok());
  }
};

TEST_F(Keyring, StoresReadsAndRemovesOneEntry) {
  expect_one_entry_round_trip();
}

TEST_F(Keyring, EntryHoldsTheTokenBytesAndNothingElse) {
  ASSERT_TRUE(save_token(*store_, "tök-1").ok());
  ASSERT_TRUE(save_token(*store_, "tök-2").ok());  // replaced, not added

  Outcome lookup = run("secret-tool lookup service com.tarnwick.veldhub account device-token");
  EXPECT_EQ(lookup.out, "tök-2");
  Outcome search = run("secret-tool search --all service com.tarnwick.veldhub");
  const std::string found = search.out + search.err;  // attributes go to stderr
  EXPECT_NE(found.find("label = VELD Hub session\n"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.service = com.tarnwick.veldhub\n"), std::string::npos);
  EXPECT_NE(found.find("attribute.account = device-token\n"), std::string::npos);
  std::size_t attributes = 0, entries = 0;
  for (std::size_t at = 0; (at = found.find("attribute.", at)) != std::string::npos; ++at) {
    ++attributes;
  }
  for (std::size_t at = 0; (at = found.find("label = ", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(attributes, 2u) << found;
  EXPECT_EQ(entries, 1u) << found;
}

TEST_F(Keyring, SecretThatIsNotTextIsNoSession) {
  Outcome stored =
      run("printf 'ab\\377' | secret-tool store --label=x service com.tarnwick.veldhub"
          " account device-token");
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(read_token(*store_), std::nullopt);

  LoopbackHub hub;
  const std::string program = runner({{"TARNWICK_HUB_API_BASE", hub.base()}});
  Outcome restore = cli(program, "restore_session");
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, "null\n");
  Outcome out = cli(program, "sign_out");
  EXPECT_EQ(out.out, "null\n");
  EXPECT_EQ(hub.request_count(), 0u);
}

// The headless runner uses the same store as the window: a whole session through it.
TEST_F(Keyring, SessionThroughTheRunner) {
  LoopbackHub hub;
  const std::string program = runner({{"TARNWICK_HUB_API_BASE", hub.base()}});
  hub.on("POST", "/api/hub/login",
         test::answer(200, R"({"token":"tk-1","email":"ann@example.com","display_name":"Ann"})"));
  hub.on("GET", "/api/hub/catalog",
         test::answer(
             200, R"({"account":{"email":"ann@example.com","display_name":"Ann"},"plugins":[]})"));

  Outcome in = cli(program, R"(sign_in '{"email":"ann@example.com","password":"pw"}')");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, R"({"email":"ann@example.com","display_name":"Ann"})"
                    "\n");
  EXPECT_EQ(read_token(*store_), "tk-1");
  EXPECT_EQ(in.out.find("tk-1"), std::string::npos);

  Outcome restore = cli(program, "restore_session");
  EXPECT_EQ(restore.out, R"({"email":"ann@example.com","display_name":"Ann","offline":null})"
                         "\n");
  EXPECT_EQ(hub.requests().back().header("authorization"), "Bearer tk-1");

  hub.on("GET", "/api/hub/catalog", test::answer(403, R"({"error":"Forbidden here"})"));
  restore = cli(program, "restore_session");
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(restore.err, "Forbidden here\n");
  EXPECT_EQ(read_token(*store_), "tk-1");

  hub.on("GET", "/api/hub/catalog", test::answer(401, ""));
  restore = cli(program, "restore_session");
  EXPECT_EQ(restore.out, "null\n");
  EXPECT_EQ(read_token(*store_), std::nullopt);

  ASSERT_TRUE(save_token(*store_, "tk-2").ok());
  hub.stop();
  Outcome out = cli(program, "sign_out");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "null\n");
  EXPECT_EQ(read_token(*store_), std::nullopt);
}

// The runner's progress line: on a terminal while the download runs, cleared before the final
// line; never when standard error is a file, so that scripts see exactly the reply.
TEST_F(Keyring, RunnerShowsDownloadProgressOnlyOnATerminal) {
  test::TempDir home;
  test::RawHub hub;
  std::string program;
  ASSERT_NO_FATAL_FAILURE(slow_install_runner(home, hub, std::chrono::milliseconds(4), program));

  Outcome piped = cli(program, "install_plugin " + kGainArgs);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "\"1.2.0\"\n");
  EXPECT_EQ(piped.err, "");

  // script(1) gives the runner a terminal and copies what it shows.
  test::write_file(home / "run.sh", program + " install_plugin " + kGainArgs + "\n");
  Outcome shown = run("script -qec 'sh " + (home / "run.sh").string() + "' /dev/null");
  EXPECT_EQ(shown.status, 0) << shown.err;
  const std::string& screen = shown.out;
  EXPECT_NE(screen.find("\rDownloading veld-gain: "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" of 0.0 MB)\x1b[K"), std::string::npos) << screen;
  const std::string ending = "\r\x1b[K\"1.2.0\"\r\n";  // the terminal turns \n into \r\n
  ASSERT_GE(screen.size(), ending.size());
  EXPECT_EQ(screen.substr(screen.size() - ending.size()), ending) << screen;
}

// The runner shows what the page gets: each row checked against the disk, the catalog kept
// after a load and shown while the Hub is down, removal without the Hub, and nothing kept
// after signing out.
TEST_F(Keyring, RunnerWithoutTheHub) {
  test::TempDir home;
  LoopbackHub hub;
  const std::string program =
      runner({{"HOME", home.path().string()}, {"TARNWICK_HUB_API_BASE", hub.base()}});
  const std::vector<ZipEntry> entries{ZipEntry::folder("Gain.vst3/"),
                                      ZipEntry::file("Gain.vst3/Contents/MacOS/Gain", "binary")};
  Result<std::string> zip = write_zip(entries);
  ASSERT_TRUE(zip.ok());
  hub.on("GET", "/api/hub/download", test::answer(200, *zip, "application/zip"));
  hub.on("GET", "/api/hub/catalog",
         test::answer(200, R"({"account":{"email":"ann@example.com","display_name":"Ann"},)"
                           R"("plugins":[{"slug":"veld-gain","name":"Gain","product":"Gain",)"
                           R"("latest":{"version":"1.2.0"}}]})"));
  hub.on("POST", "/api/hub/logout", test::answer(204, ""));
  ASSERT_TRUE(save_token(*store_, "tk-1").ok());
  const std::string data = home.path().string() + "/Library/Application Support/VELD Hub";
  const std::string vst3 = home.path().string() + "/Library/Audio/Plug-Ins/VST3";

  Outcome installed = cli(
      program,
      R"('install_plugin' '{"plugin":{"slug":"veld-gain","name":"Gain","product":"Gain","latest":{"version":"1.2.0"}}}')");
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(test::read_file(data + "/bundles.json"),
            R"({"veld-gain":{"name":"Gain","product":"Gain"}})");

  const std::string row =
      R"({"slug":"veld-gain","name":"Gain","product":"Gain","latest":{"version":"1.2.0","size":0,)"
      R"("sha256":"","release_notes":"","min_os":"","download_url":""},"installed":"1.2.0",)"
      R"("state":"current","is_free":false,"on_disk":true})";
  const std::string head = R"({"account":{"email":"ann@example.com","display_name":"Ann"},)"
                           R"("plugins":[)" +
                           row + R"(],"vst3_dir":")" + vst3 + "\",";
  Outcome live = cli(program, "fetch_catalog");
  EXPECT_EQ(live.out, head + "\"offline\":null}\n") << live.err;
  struct stat st {};
  ASSERT_EQ(stat((data + "/catalog.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  hub.stop();
  const std::string error =
      "error sending request for url (" + hub.base() + "/api/hub/catalog?platform=mac)";
  Outcome offline = cli(program, "fetch_catalog");
  ASSERT_EQ(offline.status, 0) << offline.err;
  const std::string marker = R"("offline":{"fetched_at":")";
  ASSERT_EQ(offline.out.rfind(head + marker, 0), 0u) << offline.out;
  const std::string fetched_at = offline.out.substr(head.size() + marker.size(), 20);
  EXPECT_EQ(offline.out, head + marker + fetched_at + R"(","error":")" + error + "\"}}\n");
  Outcome restored = cli(program, "restore_session");
  EXPECT_EQ(restored.out, R"({"email":"ann@example.com","display_name":"Ann","offline":{)"
                          R"("fetched_at":")" +
                              fetched_at + R"(","error":")" + error + "\"}}\n");

  Outcome removed =
      cli(program,
          R"('uninstall_plugin' '{"plugin":{"slug":"veld-gain","name":"Gain","product":"Gain"}}')");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(std::filesystem::exists(vst3 + "/Gain.vst3"));

  Outcome out = cli(program, "sign_out");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_FALSE(std::filesystem::exists(data + "/catalog.json"));
  EXPECT_EQ(read_token(*store_), std::nullopt);
  EXPECT_EQ(cli(program, "session_status").out, R"({"state":"signed_out"})"
                                                "\n");
}

// Ctrl+C on a terminal while the runner downloads: the download ends at once, nothing is
// written, and the runner exits with 130 as a program ended by Ctrl+C does.
TEST_F(Keyring, CtrlCEndsADownloadAndWritesNothing) {
  test::TempDir home;
  test::RawHub hub;
  std::string program;
  // Minutes at this pace: only the interrupt can end it within the test.
  ASSERT_NO_FATAL_FAILURE(slow_install_runner(home, hub, std::chrono::milliseconds(500), program));
  test::write_file(home / "run.sh", "exec " + program + " install_plugin " + kGainArgs + "\n");
  test::TempDir out;
  // script(1) copies its standard input to the terminal, whose line discipline turns the
  // byte 0x03 into SIGINT for the runner, exactly as a key press would.
  const std::string command = "script -qec 'sh " + (home / "run.sh").string() + "' /dev/null >" +
                              (out / "screen").string() + " 2>&1";
  std::FILE* terminal = popen(command.c_str(), "w");
  ASSERT_NE(terminal, nullptr);
  ASSERT_TRUE(hub.wait_for_requests(1, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  std::fputs("\x03", terminal);
  std::fflush(terminal);
  const int status = pclose(terminal);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string screen = test::read_file(out / "screen");
  EXPECT_NE(screen.find("Download cancelled.\r\n"), std::string::npos) << screen;
  EXPECT_FALSE(std::filesystem::exists(home / "Library")) << "nothing written";
}

TEST_F(Keyring, UnreachableStore) {
  LoopbackHub hub;
  const std::string program = runner({{"TARNWICK_HUB_API_BASE", hub.base()}});
  hub.on("POST", "/api/hub/login", test::answer(200, R"({"token":"t","email":"a@b"})"));
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus ";

  Outcome in = run(no_bus + program + R"( sign_in '{"email":"a@b","password":"p"}')");
  EXPECT_EQ(in.status, 1);
  EXPECT_EQ(in.err.rfind("Couldn't access platform secure storage: ", 0), 0u) << in.err;
  EXPECT_EQ(in.err.find("\n"), in.err.size() - 1);

  // Reading never reports the store's failure: there is simply no session.
  Outcome restore = run(no_bus + program + " restore_session");
  EXPECT_EQ(restore.out, "null\n");
  EXPECT_EQ(hub.request_count(), 1u);
}

}  // namespace
}  // namespace veld
