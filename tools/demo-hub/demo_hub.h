// A small Hub service for demos and end-to-end tests: one demo account, bearer tokens, a
// catalog of the VELD suite and real ZIP downloads of plausible VST3 bundles. It listens on
// loopback only. Besides the service's own endpoints it has a few /demo/ switches that tests
// use to change what it serves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace httplib {
class Server;
}

namespace veld::demo {

struct Settings {
  std::string email = "demo@veld.test";
  std::string password = "veld-demo";
  std::string display_name = "Demo Musician";
  // Where issued tokens are kept, so that sessions outlive a restart of the demo Hub
  // (empty: in memory only).
  std::string sessions_file;
};

struct Build {
  std::string version;
  std::string release_notes;
  std::string min_os;
  std::string archive;    // the ZIP served for download
  std::string sha256;     // lower-case hex of the archive the catalog announces
  bool tampered = false;  // serve bytes that do not match sha256
};

struct DemoPlugin {
  std::string slug;
  std::string name;
  std::string product;
  bool is_free = false;
  std::optional<Build> build;  // none: no build for this platform
};

// The application version the update record offers.
inline constexpr const char* kUpdateVersion = "0.3.0";

class DemoHub {
 public:
  explicit DemoHub(Settings settings);

  // Registers every endpoint on server.
  void mount(httplib::Server& server);

  // The switches behind /demo/: a new build for a plug-in, a download that does not match its
  // digest, all sessions ended, downloads sent at most at a given rate (0: at full speed).
  Status publish(const std::string& slug, const std::string& version);
  Status tamper(const std::string& slug);
  void end_sessions();
  Status throttle(const std::string& bytes_per_second);
  // The next download's connection closes once its byte at this offset would be sent
  // (empty: no cut). Only that one download is cut.
  Status cut(const std::string& at_byte);

 private:
  struct Response {
    int status;
    std::string body;
    std::string content_type = "application/json";
  };

  Response login(const std::string& body);
  Response catalog(const std::string& authorization, const std::string& platform,
                   const std::string& host);
  Response download(const std::string& authorization, const std::string& slug,
                    const std::string& platform);
  bool signed_in(const std::string& authorization);
  void save_sessions();  // with mutex_ held
  DemoPlugin* find(const std::string& slug);

  const Settings settings_;
  std::mutex mutex_;  // requests arrive on several server threads
  std::vector<DemoPlugin> plugins_;
  std::set<std::string> tokens_;
  std::atomic<std::uint64_t> download_rate_{0};  // bytes per second; 0: unthrottled
  std::atomic<std::int64_t> cut_at_{-1};         // -1: no cut pending
};

// A build of product at version: {product}.vst3 with Info.plist, PkgInfo, the executable
// and its resources, zipped the way a release script would.
Build make_build(const std::string& product, const std::string& version, std::string notes,
                 std::string min_os);

}  // namespace veld::demo
