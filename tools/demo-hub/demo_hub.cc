/*
 * Serves a mock plug-in hub over HTTP: a sign-in that issues random bearer tokens, a catalog of
 * plug-ins with zipped macOS bundle builds, and downloads of those archives. Control routes can
 * publish a new build, make a download differ from its catalog entry, slow downloads down, or cut
 * one off at a byte. DemoHub keeps the plug-in list, the token set and the download switches;
 * login, catalog, download, publish, tamper, end_sessions and the logout route take mutex_ around
 * plugins_ or tokens_. The constructor reads tokens from a sessions file, and save_sessions
 * rewrites that file after each change so sessions outlive a restart. mount wires all of this to
 * routes on an httplib::Server.
 */
#include "demo_hub.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/hex.h"
#include "platform/sha256.h"
#include "zip_writer.h"

namespace veld::demo {
namespace {

using Json = nlohmann::ordered_json;

// Draws 32 bytes from RAND_bytes, which reports success as 1, and renders them with hex_lower as
// the bearer token.
std::string new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no safe token without randomness
  return hex_lower(bytes, sizeof bytes);
}

// Wraps a message as {"error": text}, the body of every failure response here.
std::string error_body(const std::string& text) {
  return Json{{"error", text}}.dump();
}

// Stand-in machine code: the 64-bit Mach-O magic, then bytes that compress about as well
// as real code does. Seeded by the name and version so every run serves the same archive.
std::string executable(const std::string& product, const std::string& version) {
  // Setting the low bit keeps the xorshift state nonzero, because a zero state would stay zero and
  // yield only zero bytes.
  std::uint64_t state = std::hash<std::string>{}(product + "@" + version) | 1;
  // The size is 400 KiB plus zero to six 256 KiB steps; for example, state % 7 == 3 gives 409600 +
  // 786432 = 1196032 bytes, and the header counts toward it.
  const std::size_t size = 400 * 1024 + (state % 7) * 256 * 1024;
  std::string out("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8);
  out.reserve(size);
  while (out.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Takes bits 24 to 31; when the low two bits are nonzero (three cases in four) only the low
    // nibble is kept, which limits those bytes to 16 values and makes the whole compressible.
    out += static_cast<char>((state >> 24) & ((state & 3) ? 0x0f : 0xff));
  }
  return out;
}

std::string info_plist(const std::string& product, const std::string& version) {
  std::string id;
  // Keeps only letters and digits, lowercased, so "VELD Drift" yields "velddrift" in the bundle
  // identifier; product and version go into the XML unescaped.
  for (char c : product) {
    if (std::isalnum(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(c));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleDevelopmentRegion</key><string>English</string>\n"
         "  <key>CFBundleExecutable</key><string>" +
         product +
         "</string>\n"
         "  <key>CFBundleIdentifier</key><string>com.tarnwick." +
         id +
         ".vst3</string>\n"
         "  <key>CFBundleName</key><string>" +
         product +
         "</string>\n"
         "  <key>CFBundlePackageType</key><string>BNDL</string>\n"
         "  <key>CFBundleShortVersionString</key><string>" +
         version +
         "</string>\n"
         "  <key>CFBundleVersion</key><string>" +
         version +
         "</string>\n"
         "  <key>LSMinimumSystemVersion</key><string>11.0</string>\n"
         "</dict>\n</plist>\n";
}

// Name and product are both the display name; a null version leaves build empty, so the plug-in is
// listed without a download and notes is never read.
DemoPlugin plugin(std::string slug, std::string name, bool is_free, const char* version,
                  const char* notes) {
  DemoPlugin p{std::move(slug), name, name, is_free, std::nullopt};
  if (version) p.build = make_build(p.product, version, notes, "macOS 11.0");
  return p;
}

}  // namespace

// Zips a .vst3 bundle layout under "<product>.vst3/", with each folder listed before its contents
// and the executable as the only entry given 0755.
Build make_build(const std::string& product, const std::string& version, std::string notes,
                 std::string min_os) {
  const std::string root = product + ".vst3/";
  const ZipEntry entries[] = {
      ZipEntry::folder(root),
      ZipEntry::folder(root + "Contents/"),
      ZipEntry::file(root + "Contents/Info.plist", info_plist(product, version)),
      ZipEntry::file(root + "Contents/PkgInfo", "BNDL????"),
      ZipEntry::folder(root + "Contents/MacOS/"),
      ZipEntry::file(root + "Contents/MacOS/" + product, executable(product, version), 0755),
      ZipEntry::folder(root + "Contents/Resources/"),
      ZipEntry::file(root + "Contents/Resources/moduleinfo.json",
                     Json{{"Name", product}, {"Version", version}, {"Vendor", "Tarnwick"}}.dump(2)),
      ZipEntry::file(root + "Contents/Resources/LICENSE.txt",
                     product + " " + version + "\nCopyright Tarnwick. Demo build.\n"),
  };
  Result<std::string> archive = write_zip(entries);
  if (!archive) std::abort();  // fixed, well-formed input: a failure is a bug in this program
  Build build{version, std::move(notes), std::move(min_os), std::move(*archive), {}, false};
  // The hash is taken over the finished archive, so the size and sha256 in the catalog describe
  // exactly the bytes an untampered download serves.
  build.sha256 = sha256_hex(build.archive);
  return build;
}

// Tokens are read one per line and blank lines are skipped; a missing file leaves the set empty,
// and an empty sessions_file keeps sessions in memory only.
DemoHub::DemoHub(Settings settings) : settings_(std::move(settings)) {
  if (!settings_.sessions_file.empty()) {
    std::ifstream in(settings_.sessions_file);
    for (std::string token; std::getline(in, token);) {
      if (!token.empty()) tokens_.insert(token);
    }
  }
  // This order is the order the catalog lists plug-ins in.
  plugins_ = {
      plugin("veld-drift", "VELD Drift", true, "1.4.2", "Smoother modulation at low rates."),
      plugin("veld-grain", "VELD Grain", false, "2.1.0", "New tape bias control."),
      plugin("veld-halo", "VELD Halo", false, "3.0.1", "Fixes a click when bypassing."),
      plugin("veld-pulse", "VELD Pulse", true, "1.0.3", ""),
      plugin("veld-tide", "VELD Tide", false, "1.2.0", "Sidechain filter per band."),
      // Announced but not yet built for this platform.
      plugin("veld-ember", "VELD Ember", false, nullptr, nullptr),
  };
}

// Linear search by exact slug; callers hold mutex_ while they use the returned pointer.
DemoPlugin* DemoHub::find(const std::string& slug) {
  for (DemoPlugin& p : plugins_) {
    if (p.slug == slug) return &p;
  }
  return nullptr;
}

// The caller must hold mutex_. Matching is exact and case-sensitive: "bearer x" fails, and "Bearer
// x" looks up " x".
bool DemoHub::signed_in(const std::string& authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer)) return false;
  return tokens_.contains(authorization.substr(kBearer.size()));
}

// The checks run in order: a body that is not a JSON object gets 400, a missing or empty email or
// password gets 422, a platform other than "mac" gets 400, and wrong credentials get 401. Only
// after all of these is a token issued.
DemoHub::Response DemoHub::login(const std::string& body) {
  // With exceptions off, invalid JSON parses to a discarded value, which is not an object and so
  // gets the 400.
  const Json request = Json::parse(body, nullptr, false);
  if (!request.is_object()) return {400, error_body("Malformed request body.")};
  const auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::optional<std::string> email = text("email"), password = text("password");
  if (!email || !password || email->empty() || password->empty()) {
    return {422, error_body("Email and password are required.")};
  }
  // An absent or non-string platform gives nullopt, which compares unequal to "mac".
  if (text("platform") != "mac") return {400, error_body("Unsupported platform.")};
  if (*email != settings_.email || *password != settings_.password) {
    return {401, error_body("Invalid email or password.")};
  }
  std::string token = new_token();
  // The lock covers both the insert and the file rewrite, so concurrent logins cannot interleave
  // writes to the sessions file.
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
  save_sessions();
  return {
      200,
      Json{{"token", token}, {"email", settings_.email}, {"display_name", settings_.display_name}}
          .dump()};
}

DemoHub::Response DemoHub::catalog(const std::string& authorization, const std::string& platform,
                                   const std::string& host) {
  std::lock_guard lock(mutex_);
  if (!signed_in(authorization)) return {401, error_body("Session expired. Please sign in again.")};
  if (platform != "mac") return {400, error_body("Unsupported platform.")};
  Json plugins = Json::array();
  for (const DemoPlugin& p : plugins_) {
    // A plug-in without a build is listed with "latest": null.
    Json latest = nullptr;
    if (p.build) {
      latest = {{"version", p.build->version},
                {"size", p.build->archive.size()},
                {"sha256", p.build->sha256},
                {"release_notes", p.build->release_notes},
                {"min_os", p.build->min_os},
                {"download_url", "http://" + host + "/api/hub/download?slug=" + p.slug +
                                     "&platform=mac&channel=stable"}};
    }
    plugins.push_back({{"slug", p.slug},
                       {"name", p.name},
                       {"product", p.product},
                       {"latest", latest},
                       {"is_free", p.is_free}});
  }
  return {200,
          Json{{"account", {{"email", settings_.email}, {"display_name", settings_.display_name}}},
               {"plugins", plugins}}
              .dump()};
}

// Failures are checked in order: 401 for sign-in, then 400 for platform, 404 for an unknown slug,
// and 404 for a plug-in with no build.
DemoHub::Response DemoHub::download(const std::string& authorization, const std::string& slug,
                                    const std::string& platform) {
  std::lock_guard lock(mutex_);
  if (!signed_in(authorization)) return {401, error_body("Session expired. Please sign in again.")};
  if (platform != "mac") return {400, error_body("Unsupported platform.")};
  const DemoPlugin* p = find(slug);
  if (!p) return {404, error_body("Unknown plug-in.")};
  if (!p->build) return {404, error_body("No build available for this platform.")};
  if (p->build->tampered) {
    // A whole, valid archive, only not the one the catalog vouches for.
    Build other = make_build(p->product, p->build->version + "-tampered", "", "");
    return {200, std::move(other.archive), "application/zip"};
  }
  return {200, p->build->archive, "application/zip"};
}

// Replaces the whole build, which also clears tampered, and gives the unbuilt plug-in a download.
// The empty-version check runs before locking.
Status DemoHub::publish(const std::string& slug, const std::string& version) {
  if (version.empty()) return fail("A version is required.");
  std::lock_guard lock(mutex_);
  DemoPlugin* p = find(slug);
  if (!p) return fail("Unknown plug-in.");
  p->build = make_build(p->product, version, "Demo build " + version + ".", "macOS 11.0");
  return {};
}

// The flag lasts until publish replaces the build.
Status DemoHub::tamper(const std::string& slug) {
  std::lock_guard lock(mutex_);
  DemoPlugin* p = find(slug);
  if (!p) return fail("Unknown plug-in.");
  if (!p->build) return fail("No build available for this platform.");
  p->build->tampered = true;
  return {};
}

// An empty argument clears a pending cut, since -1 means none. cut_at_ is set without mutex_
// because the download provider reads it through load and store.
Status DemoHub::cut(const std::string& at_byte) {
  if (at_byte.empty()) {
    cut_at_ = -1;
    return {};
  }
  std::int64_t at = 0;
  const char* end = at_byte.data() + at_byte.size();
  // from_chars must consume the whole string, so "12ab" and "+5" are refused; "-3" parses but
  // fails the sign check.
  const auto [stop, error] = std::from_chars(at_byte.data(), end, at);
  if (error != std::errc() || stop != end || at < 0) {
    return fail("at_byte must be a whole number of bytes.");
  }
  cut_at_ = at;
  return {};
}

// A rate of 0 means unthrottled. Unsigned parsing refuses "-1", and trailing text is refused as in
// cut.
Status DemoHub::throttle(const std::string& bytes_per_second) {
  std::uint64_t rate = 0;
  const char* end = bytes_per_second.data() + bytes_per_second.size();
  const auto [stop, error] = std::from_chars(bytes_per_second.data(), end, rate);
  if (bytes_per_second.empty() || error != std::errc() || stop != end) {
    return fail("bytes_per_second must be a whole number of bytes.");
  }
  download_rate_ = rate;
  return {};
}

// Signs out every client, so each later catalog or download request gets 401 until someone logs in
// again.
void DemoHub::end_sessions() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
  save_sessions();
}

// The caller must hold mutex_. The list is written to a .tmp file whose stream closes at the end
// of the inner block, so the file is complete before the rename puts it in place.
void DemoHub::save_sessions() {
  if (settings_.sessions_file.empty()) return;
  const std::string temporary = settings_.sessions_file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& token : tokens_) out << token << "\n";
  }
  std::rename(temporary.c_str(), settings_.sessions_file.c_str());
}

// Handlers capture this, so the DemoHub must outlive the server's use of them.
void DemoHub::mount(httplib::Server& server) {
  const auto reply = [](httplib::Response& res, const Response& r) {
    res.status = r.status;
    res.set_content(r.body, r.content_type);
  };
  // Maps a Status to 204 on success and 404 with its message on failure; publish and tamper use
  // it.
  const auto control = [reply](httplib::Response& res, const Status& s) {
    reply(res, s ? Response{204, ""} : Response{404, error_body(s.error())});
  };

  server.Post("/api/hub/login", [this, reply](const httplib::Request& req, httplib::Response& res) {
    reply(res, login(req.body));
  });
  // A missing or malformed header still gets 204, and the file is rewritten even when nothing was
  // erased; 7 is the length of "Bearer ".
  server.Post("/api/hub/logout", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("authorization");
    std::lock_guard lock(mutex_);
    if (auth.starts_with("Bearer ")) tokens_.erase(auth.substr(7));
    save_sessions();
    res.status = 204;
  });
  server.Get("/api/hub/catalog",
             [this, reply](const httplib::Request& req, httplib::Response& res) {
               reply(res, catalog(req.get_header_value("authorization"),
                                  req.get_param_value("platform"), req.get_header_value("host")));
             });
  server.Get("/api/hub/download", [this, reply](const httplib::Request& req,
                                                httplib::Response& res) {
    Response r = download(req.get_header_value("authorization"), req.get_param_value("slug"),
                          req.get_param_value("platform"));
    // Errors go back whole as JSON; only a 200 is streamed.
    if (r.status != 200) return reply(res, r);
    // The rate is read once per request, so a throttle change applies only to later downloads.
    const std::uint64_t rate = download_rate_;
    // Served by offset, so a Range request gets its 206 and Content-Range from the server.
    // A slow link: the Content-Length up front, then the body paced so that byte n leaves
    // no earlier than n / rate seconds after the request, in pieces of a twentieth of a
    // second. A pending cut closes the connection at its byte, once.
    // The status is left to the server: 200, or 206 for a Range request.
    res.set_header("Accept-Ranges", "bytes");
    const auto body = std::make_shared<const std::string>(std::move(r.body));
    const auto start = std::chrono::steady_clock::now();
    // Unthrottled downloads go out in 1 MiB pieces. Throttled ones go out in rate/20-byte pieces
    // of at least one byte; for example, 100000 B/s gives 5000-byte pieces, twenty a second.
    const auto piece = rate == 0 ? std::size_t{1} << 20
                                 : static_cast<std::size_t>(std::max<std::uint64_t>(1, rate / 20));
    res.set_content_provider(
        body->size(), r.content_type,
        [this, body, start, rate, piece](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
          if (rate != 0) {
            // The offset counts from the start of the whole body. At 100000 B/s, offset 250000
            // waits until 2.5 s after the request, so a Range request resuming there also waits
            // 2.5 s before its first byte.
            const std::chrono::duration<double> after(double(offset) / double(rate));
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(after));
          }
          std::size_t n = std::min(length, piece);
          const std::int64_t cut = cut_at_.load();
          // A cut at 1000 with offset 0 and n 5000 sends 1000 bytes and closes. A cut at or below
          // offset sends nothing here. A cut at or past the body's size never fires and stays
          // pending for a later download.
          if (cut >= 0 && static_cast<std::uint64_t>(cut) < offset + n) {
            if (static_cast<std::uint64_t>(cut) > offset) {
              sink.write(body->data() + offset, static_cast<std::size_t>(cut) - offset);
            }
            // Clearing the cut means only one download is cut per request to /demo/cut.
            cut_at_.store(-1);
            return false;  // the connection closes mid-body
          }
          return sink.write(body->data() + offset, n);
        });
  });
  // No sign-in is needed here; any platform other than "mac" gets 404.
  server.Get("/api/hub/update", [reply](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("platform") != "mac") {
      return reply(res, {404, error_body("No update for this platform.")});
    }
    reply(res, {200, Json{{"version", kUpdateVersion},
                          {"notes", "Faster catalog loading and clearer install errors."},
                          {"download_url", "https://hub.tarnwick.com/downloads/veld-hub-0.3.0.dmg"},
                          {"sha256", sha256_hex("veld-hub-0.3.0.dmg")},
                          {"published_at", "2026-12-01T09:00:00Z"}}
                         .dump()});
  });

  // The switches take no body. A plain `curl -X POST` sends neither a body nor a
  // Content-Length, and the server would read on until its read timed out and then answer
  // 400; so the body is read (and dropped, to keep the connection usable) only when the
  // request announces one.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Uses the Post overload with a ContentReader, which leaves the body unread until the handler
  // asks for it.
  const auto on_switch = [&server](const char* path, Handler handle) {
    server.Post(path,
                [handle = std::move(handle)](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& body) {
                  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
                    body([](const char*, std::size_t) { return true; });
                  }
                  handle(req, res);
                });
  };
  on_switch("/demo/publish", [this, control](const httplib::Request& req, httplib::Response& res) {
    control(res, publish(req.get_param_value("slug"), req.get_param_value("version")));
  });
  on_switch("/demo/tamper", [this, control](const httplib::Request& req, httplib::Response& res) {
    control(res, tamper(req.get_param_value("slug")));
  });
  // throttle and cut report bad input as 400, unlike control's 404.
  on_switch("/demo/throttle", [this, reply](const httplib::Request& req, httplib::Response& res) {
    const Status s = throttle(req.get_param_value("bytes_per_second"));
    reply(res, s ? Response{204, ""} : Response{400, error_body(s.error())});
  });
  // For example, POST /demo/cut?at_byte=1000 cuts the next download after 1000 bytes, while a POST
  // with no at_byte clears a pending cut.
  on_switch("/demo/cut", [this, reply](const httplib::Request& req, httplib::Response& res) {
    const Status s = cut(req.get_param_value("at_byte"));
    reply(res, s ? Response{204, ""} : Response{400, error_body(s.error())});
  });
  on_switch("/demo/end-sessions", [this](const httplib::Request&, httplib::Response& res) {
    end_sessions();
    res.status = 204;
  });

  // Only an empty body is filled in, so the JSON errors set by handlers stay and unmatched routes
  // get {"error":"Not found."}.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(error_body("Not found."), "application/json");
  });
}

}  // namespace veld::demo
