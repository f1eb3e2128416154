// Quitting with commands in flight. The quit is once per process, so this suite is a program
// of its own with a single scenario.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "app/dispatcher.h"
#include "app/executor.h"
#include "base/shutdown.h"
#include "hub/client.h"
#include "hub/endpoints.h"
#include "install/progress.h"
#include "loopback_hub.h"
#include "raw_hub.h"
#include "session/token.h"
#include "support/memory_secret_store.h"
#include "support/replies.h"
#include "support/services.h"
#include "support/temp_dir.h"

namespace veld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every entry under root with its content ("" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries[fs::relative(entry.path(), root).string()] =
        entry.is_directory() ? "" : test::read_file(entry.path());
  }
  return entries;
}

TEST(Quit, EndsNetworkWaitsPromptlyAndWritesNothing) {
  test::TempDir home;
  // An earlier install with its record: the install cut off by the quit must leave both alone.
  test::write_file(home / "Library/Audio/Plug-Ins/VST3/Gain.vst3/Contents/MacOS/Gain", "1.0");
  test::write_file(home / "Library/Application Support/VELD Hub/installed.json",
                   "{\n  \"veld-gain\": \"1.0.0\"\n}");
  const auto before = snapshot(home.path());

  test::MemorySecretStore secrets;
  ASSERT_TRUE(save_token(secrets, "tok").ok());
  test::Replies sign_ins;
  test::Replies install;
  TaskThreads tasks;
  test::RawHub hub;  // sign-ins are never answered
  hub.on("/api/hub/download", {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "PK"});
  const Dispatcher dispatcher(
      test::services(tasks, secrets, "/nonexistent/launcher", hub.base(), home.path()));

  constexpr std::size_t kSignIns = 100;
  for (std::size_t i = 0; i < kSignIns; ++i) {
    ASSERT_TRUE(dispatcher.dispatch("sign_in", *json::parse(R"({"email":"a@b","password":"p"})"),
                                    sign_ins.collect()));
  }
  const std::string plugin =
      R"({"plugin":{"slug":"veld-gain","name":"VELD Gain","product":"Gain",)"
      R"("latest":{"version":"2.0.0","size":100000,"sha256":"","release_notes":"",)"
      R"("min_os":"","download_url":""}}})";
  ASSERT_TRUE(dispatcher.dispatch("install_plugin", *json::parse(plugin), install.collect()));
  ASSERT_TRUE(hub.wait_for_requests(kSignIns + 1, 10s)) << hub.requests() << " requests arrived";
  // The download's head and first bytes have arrived once its progress counts them.
  const Clock::time_point arrival_limit = Clock::now() + 10s;
  for (std::optional<DownloadProgress> p; !(p = download_progress("veld-gain")) || p->received == 0;
       std::this_thread::yield()) {
    ASSERT_LT(Clock::now(), arrival_limit) << "the download's first bytes never arrived";
  }

  const Clock::time_point start = Clock::now();
  request_shutdown();
  tasks.finish();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, 3s);
  RecordProperty(
      "quit_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  const std::vector<Reply> signed_in = sign_ins.all();
  ASSERT_EQ(signed_in.size(), kSignIns);
  for (const Reply& r : signed_in) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "error sending request for url (" + hub.base() + "/api/hub/login)");
  }
  const std::vector<Reply> installed = install.all();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_FALSE(installed[0].ok);
  EXPECT_EQ(installed[0].payload, "error decoding response body") << "the body broke off";
  EXPECT_EQ(snapshot(home.path()), before);

  // Requests after the quit fail at once, without connecting.
  const std::size_t connections = hub.connections();
  Result<Response> late = send(test::link_to(hub.base()), update_request());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(),
            "error sending request for url (" + hub.base() + "/api/hub/update?platform=mac)");
  EXPECT_EQ(hub.connections(), connections);
  EXPECT_TRUE(shutdown_requested());
}

}  // namespace
}  // namespace veld
