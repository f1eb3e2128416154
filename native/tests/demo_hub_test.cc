// The demo Hub as the application and the end-to-end tests meet it: over HTTP on loopback.
#include "demo_hub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "hub/records.h"
#include "install/install.h"
#include "loopback_hub.h"
#include "platform/sha256.h"
#include "session/token.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace veld::demo {
namespace {

using nlohmann::json;

// Fixture that mounts a fresh DemoHub on an httplib server bound to a free loopback port, so every
// test starts from the hub's initial state with no sessions or switches left over from another
// test.
class DemoHubTest : public testing::Test {
 protected:
  // Routes are mounted before the port is bound and the listener started. The spin on is_running
  // keeps the first request from racing the listener thread.
  void SetUp() override {
    hub_.mount(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // A port of zero or below means binding failed; asserting here stops SetUp before any listener
    // thread is started.
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, and join waits for that; joining without stopping would
  // block forever.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  // Every POST carries the application/json content type. The body defaults to empty, which is how
  // the /demo switches are sent here.
  httplib::Result post(const std::string& path, const std::string& body = "") {
    return client().Post(path.c_str(), body, "application/json");
  }
  // The bearer header is added only for a non-empty token, so passing "" tests a request with no
  // authorization at all rather than one with an empty token.
  httplib::Result get(const std::string& path, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
    return client().Get(path.c_str(), headers);
  }
  // Signs in with the credentials the demo hub accepts and returns the token from the JSON answer;
  // every call opens a new session.
  std::string sign_in() {
    auto r = post(
        "/api/hub/login",
        R"~({"email":"demo@veld.test","label":"Tarnwick Hub (mac)","password":"veld-demo","platform":"mac"})~");
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body).at("token");
  }
  // Looks the slug up in the mac catalog as seen with this token; returns a JSON null when it is
  // absent, which callers check with is_null.
  json plugin(const std::string& token, const std::string& slug) {
    const json catalog = json::parse(get("/api/hub/catalog?platform=mac", token)->body);
    for (const json& p : catalog["plugins"]) {
      if (p["slug"] == slug) return p;
    }
    return nullptr;
  }
  // A new client per call, so no connection is reused between requests.
  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }

  // Declared first, so it is destroyed last, after the server it was mounted on.
  DemoHub hub_{Settings{}};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Each malformed sign-in maps to its own status and an exact one-member error object: wrong
// password 401, missing password 422, missing platform 400, unparseable body 400.
TEST_F(DemoHubTest, SignInAnswersLikeTheService) {
  struct Case {
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {R"({"email":"demo@veld.test","password":"wrong","platform":"mac"})", 401,
       "Invalid email or password."},
      {R"({"email":"demo@veld.test","platform":"mac"})", 422, "Email and password are required."},
      {R"({"email":"demo@veld.test","password":"veld-demo"})", 400, "Unsupported platform."},
      {"not json", 400, "Malformed request body."},
  };
  for (const Case& c : cases) {
    auto r = post("/api/hub/login", c.body);
    // Stops the test if the connection itself failed, before r is dereferenced below.
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_EQ(json::parse(r->body), json({{"error", c.error}})) << c.body;
  }
  // A valid token is 64 characters, and a second sign-in gets a different one, so tokens belong to
  // sessions, not to the account.
  const std::string token = sign_in();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(sign_in(), token);
}

TEST_F(DemoHubTest, SessionsGuardTheCatalogAndDownloadsUntilLogout) {
  const std::string token = sign_in();
  EXPECT_EQ(get("/api/hub/catalog?platform=mac", token)->status, 200);
  // An empty header, an unknown token and the real token with one extra character all get the same
  // refusal; the last shows the whole token is compared, not a prefix.
  for (const std::string& bad : {std::string(), std::string("nope"), token + "x"}) {
    auto r = get("/api/hub/catalog?platform=mac", bad);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(json::parse(r->body)["error"], "Session expired. Please sign in again.");
  }
  httplib::Headers auth{{"authorization", "Bearer " + token}};
  // Logout takes the token from the bearer header and answers 204; afterwards both the catalog and
  // the download refuse that token.
  EXPECT_EQ(client().Post("/api/hub/logout", auth, "", "")->status, 204);
  EXPECT_EQ(get("/api/hub/catalog?platform=mac", token)->status, 401);
  EXPECT_EQ(get("/api/hub/download?slug=veld-drift&platform=mac&channel=stable", token)->status,
            401);

  const std::string again = sign_in();
  // The switch needs no authentication and ends sessions opened before it, here the second
  // sign-in.
  EXPECT_EQ(post("/demo/end-sessions")->status, 204);
  EXPECT_EQ(get("/api/hub/catalog?platform=mac", again)->status, 401);
}

TEST_F(DemoHubTest, CatalogAnnouncesWhatTheDownloadsDeliver) {
  const std::string token = sign_in();
  const json catalog = json::parse(get("/api/hub/catalog?platform=mac", token)->body);
  EXPECT_EQ(catalog["account"],
            json({{"email", "demo@veld.test"}, {"display_name", "Demo Musician"}}));
  // free counts plugins flagged is_free; without_build counts those whose latest is null, and each
  // of those must answer 404 to a download.
  int free = 0, without_build = 0;
  for (const json& p : catalog["plugins"]) {
    free += p["is_free"].get<bool>();
    if (p["latest"].is_null()) {
      ++without_build;
      auto r =
          get("/api/hub/download?slug=" + p["slug"].get<std::string>() + "&platform=mac", token);
      EXPECT_EQ(r->status, 404);
      continue;
    }
    // Each build's download must match the size and SHA-256 the catalog announces for it and start
    // with the fixed four-byte archive signature.
    auto r = get(
        "/api/hub/download?slug=" + p["slug"].get<std::string>() + "&platform=mac&channel=stable",
        token);
    ASSERT_EQ(r->status, 200) << p["slug"];
    EXPECT_EQ(r->body.size(), p["latest"]["size"]);
    EXPECT_EQ(sha256_hex(r->body), p["latest"]["sha256"]);
    EXPECT_EQ(r->body.substr(0, 4), std::string("PK\x03\x04", 4));
  }
  // The demo catalog must hold at least five plugins, at least one of them free, and exactly one
  // without a build.
  EXPECT_GE(catalog["plugins"].size(), 5u);
  EXPECT_GT(free, 0);
  EXPECT_EQ(without_build, 1);

  // An unknown slug gets 404 with its own error text, apart from the 404 of a known plugin that
  // has no build.
  auto r = get("/api/hub/download?slug=veld-nothing&platform=mac", token);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(json::parse(r->body)["error"], "Unknown plug-in.");
}

TEST_F(DemoHubTest, SwitchesPublishANewBuildAndTamperWithADownload) {
  const std::string token = sign_in();
  const json before = plugin(token, "veld-halo");
  // Publishing changes both the announced version and the announced checksum.
  EXPECT_EQ(post("/demo/publish?slug=veld-halo&version=3.1.0")->status, 204);
  const json after = plugin(token, "veld-halo");
  EXPECT_EQ(after["latest"]["version"], "3.1.0");
  EXPECT_NE(after["latest"]["sha256"], before["latest"]["sha256"]);

  // Tampering changes only the bytes served: the catalog keeps the published checksum, so the
  // download no longer matches what it is announced with.
  EXPECT_EQ(post("/demo/tamper?slug=veld-halo")->status, 204);
  auto r = get("/api/hub/download?slug=veld-halo&platform=mac&channel=stable", token);
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(sha256_hex(r->body), after["latest"]["sha256"]);
  EXPECT_EQ(plugin(token, "veld-halo"), after)
      << "the catalog must keep vouching for the real build";

  // Both switches answer 404 for a slug they cannot act on; publish is refused for an unknown slug
  // and tamper for veld-ember.
  EXPECT_EQ(post("/demo/publish?slug=veld-nothing&version=1")->status, 404);
  EXPECT_EQ(post("/demo/tamper?slug=veld-ember")->status, 404);
}

// The switches as `curl -X POST URL` sends them, without a body or a Content-Length, and
// with a body that is dropped, on one connection.
TEST_F(DemoHubTest, SwitchesNeedNoBody) {
  // A raw socket lets the test send exactly the header bytes a bare curl -X POST sends, with no
  // framing added by a client library.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Sends one request and reads until the blank line that ends the answer's head, then returns
  // only the status line. Reading stops there because these answers have no body, which leaves the
  // connection at the start of the next answer.
  const auto exchange = [fd](const std::string& request) {
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    // An answer without a body ends with its head.
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer.substr(0, answer.find("\r\n"));
  };
  // Shared header lines; each request puts its request line in front and either the blank line
  // alone or a body header and the blank line after.
  const std::string head =
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n";
  EXPECT_EQ(exchange("POST /demo/throttle?bytes_per_second=200000" + head + "\r\n"),
            "HTTP/1.1 204 No Content");
  // The five-byte body must be read and discarded by the server; left unread, it would be taken as
  // the start of the next request on this connection.
  EXPECT_EQ(exchange("POST /demo/end-sessions" + head + "Content-Length: 5\r\n\r\nhello"),
            "HTTP/1.1 204 No Content");
  // A rate of 0 is accepted; the throttle test shows it turns throttling off.
  EXPECT_EQ(exchange("POST /demo/throttle?bytes_per_second=0" + head + "\r\n"),
            "HTTP/1.1 204 No Content");
  close(fd);
}

TEST_F(DemoHubTest, ThrottleSendsDownloadsSlowlyWithTheirLengthUntilTurnedOff) {
  // Empty, negative, non-numeric, trailing-garbage and overflowing values all get 400 with one
  // error text.
  for (const char* bad : {"", "-1", "fast", "12x", "99999999999999999999999"}) {
    auto r = post(std::string("/demo/throttle?bytes_per_second=") + bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_EQ(json::parse(r->body)["error"], "bytes_per_second must be a whole number of bytes.")
        << bad;
  }
  // A missing parameter is refused like an empty one.
  EXPECT_EQ(post("/demo/throttle")->status, 400);

  const std::string token = sign_in();
  const json latest = plugin(token, "veld-drift")["latest"];
  const std::size_t size = latest["size"];
  const std::string path = "/api/hub/download?slug=veld-drift&platform=mac&channel=stable";
  httplib::Headers auth{{"authorization", "Bearer " + token}};

  // The whole body, timed: when the length was announced and when each half had arrived.
  struct Download {
    std::string length, body;
    double half_s = 0, all_s = 0;
  };
  // Times one streamed GET: the response callback records the announced length before any body
  // arrives, and the content callback stamps half_s the first time the body reaches half the size.
  const auto download = [&] {
    Download d;
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    auto r = client().Get(
        path, auth,
        [&](const httplib::Response& response) {
          d.length = response.get_header_value("Content-Length");
          return true;
        },
        [&](const char* data, std::size_t n) {
          d.body.append(data, n);
          // half_s of 0 means not yet stamped. size / 2 is integer division, e.g. size 5001 stamps
          // at 2500 bytes.
          if (d.half_s == 0 && d.body.size() >= size / 2) d.half_s = seconds();
          return true;
        });
    d.all_s = seconds();
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return d;
  };

  // Two seconds for the whole archive: the first half cannot be there before one.
  ASSERT_EQ(post("/demo/throttle?bytes_per_second=" + std::to_string(size / 2))->status, 204);
  // At size / 2 bytes a second, e.g. 800000 bytes at 400000 per second, half the body needs about
  // one second and all of it two; the 0.9 and 1.9 bounds leave slack for timing.
  const Download slow = download();
  // Throttled downloads must still announce Content-Length, so the body is paced, not switched to
  // chunked.
  EXPECT_EQ(slow.length, std::to_string(size));
  EXPECT_EQ(sha256_hex(slow.body), latest["sha256"]);
  EXPECT_GE(slow.half_s, 0.9);
  EXPECT_GE(slow.all_s, 1.9);
  EXPECT_LT(slow.half_s, slow.all_s);

  // Off again: at the former rate of a tenth of the archive a second this would take ten.
  ASSERT_EQ(post("/demo/throttle?bytes_per_second=" + std::to_string(size / 10))->status, 204);
  // A slow rate followed by 0 checks that 0 turns throttling off rather than limiting to nothing;
  // the 5 s bound is half the ten seconds the slow rate would take.
  ASSERT_EQ(post("/demo/throttle?bytes_per_second=0")->status, 204);
  const Download fast = download();
  EXPECT_EQ(sha256_hex(fast.body), latest["sha256"]);
  EXPECT_LT(fast.all_s, 5.0);
}

// A download cut once mid-body is resumed by the application with a Range request, and the
// plug-in installs as if nothing had happened.
TEST_F(DemoHubTest, ACutDownloadIsResumedByTheInstall) {
  // A non-numeric byte offset is refused.
  EXPECT_EQ(post("/demo/cut?at_byte=x")->status, 400);
  const std::string token = sign_in();
  const json p = plugin(token, "veld-drift");
  ASSERT_FALSE(p.is_null());
  const std::uint64_t size = p["latest"]["size"];
  // Keeps the 1000-byte cut inside the body.
  ASSERT_GT(size, 1000u);

  // The switch by itself: the body breaks at the byte, once; ranges come as 206.
  ASSERT_EQ(post("/demo/cut?at_byte=1000")->status, 204);
  httplib::Headers headers{{"authorization", "Bearer " + token}};
  // With the switch armed, this download breaks at byte 1000, so either the client reports failure
  // or the body comes back short.
  auto cut = client().Get("/api/hub/download?slug=veld-drift&platform=mac", headers);
  EXPECT_TRUE(!cut || cut->body.size() < size);
  // An open-ended Range from the cut point must get 206 with Content-Range from 1000 to size - 1
  // of size, e.g. "bytes 1000-4999/5000" for 5000 bytes.
  headers.emplace("Range", "bytes=1000-");
  auto rest = client().Get("/api/hub/download?slug=veld-drift&platform=mac", headers);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  EXPECT_EQ(rest->get_header_value("Content-Range"),
            "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size));

  // Through the application's own install.
  test::TempDir home;
  // install_plugin is given the store that holds the saved token, not the token itself.
  test::MemorySecretStore secrets;
  ASSERT_TRUE(save_token(secrets, token).ok());
  // Arms the cut again, now halfway through the body; the install must resume the download and
  // still succeed.
  ASSERT_EQ(post("/demo/cut?at_byte=" + std::to_string(size / 2))->status, 204);
  // The catalog entry is serialised again and parsed with the application's own JSON parser, so
  // install receives a Plugin decoded as it would be from the catalog.
  Result<Plugin> decoded = decode_plugin(*veld::json::parse(p.dump()));
  ASSERT_TRUE(decoded.ok());
  Result<std::string> version =
      install_plugin(secrets, test::link_to("http://127.0.0.1:" + std::to_string(port_)),
                     folders_in(home.path()), *decoded);
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, p["latest"]["version"]);
  // The installed plugin must appear as a directory in the VST3 folder under the temporary home.
  EXPECT_TRUE(
      std::filesystem::is_directory(home.path() / "Library/Audio/Plug-Ins/VST3/VELD Drift.vst3"));
}

// The update record needs no token: mac gets version 0.3.0 with string fields and an https
// download URL, and another platform gets 404.
TEST_F(DemoHubTest, UpdateRecordOffersTheNextVersion) {
  auto r = get("/api/hub/update?platform=mac");
  ASSERT_EQ(r->status, 200);
  const json info = json::parse(r->body);
  EXPECT_EQ(info["version"], "0.3.0");
  for (const char* key : {"notes", "download_url", "sha256", "published_at"}) {
    EXPECT_TRUE(info[key].is_string()) << key;
  }
  EXPECT_TRUE(info["download_url"].get<std::string>().starts_with("https://"));
  EXPECT_EQ(get("/api/hub/update?platform=win")->status, 404);
}

}  // namespace
}  // namespace veld::demo
