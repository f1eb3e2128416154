// Serves a realistic plug-in archive (about 200 MiB of Deflate in about 2,000 files) on
// 127.0.0.1 for bench/install/run: the download endpoint for both the runner and curl, and a
// sign-in endpoint so the runner can store a token the ordinary way.
// Prints "PORT SHA256 SIZE" on one line once it listens; serves until stdin closes.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "base/sha256.h"
#include "zip_writer.h"

namespace {

class Random {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15u;
};

// Machine code compresses to roughly half: short repeated instruction patterns with noise.
std::string binary(Random& r, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = r.next();
    const std::uint64_t word = (v & 3) == 0 ? v : (v & 0x0f0f) | 0x4889e5c3480000;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      s[i + k] = static_cast<char>(word >> (8 * k));
  }
  return s;
}

// 16-bit PCM: a tone with noise in the low bits, which Deflate barely shrinks.
std::string sample(Random& r, std::size_t size) {
  std::string s = "RIFF....WAVEfmt ";
  s.resize(size);
  std::int32_t phase = 0;
  for (std::size_t i = 44; i + 1 < size; i += 2) {
    phase += 181;
    const auto v = static_cast<std::int16_t>(((phase >> 4) & 0x3fff) - 0x2000 + (r.next() & 0x3ff));
    s[i] = static_cast<char>(v & 0xff);
    s[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  return s;
}

std::string noise(Random& r, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(r.next() >> 24);
  return s;
}

std::string preset(Random& r, int n) {
  std::string s = "<?xml version=\"1.0\"?>\n<preset name=\"Preset " + std::to_string(n) + "\">\n";
  for (int p = 0; p < 60; ++p) {
    s += "  <param id=\"" + std::to_string(p) + "\" value=\"" + std::to_string(r.next() % 10000) +
         "\"/>\n";
  }
  return s + "</preset>\n";
}

veld::Result<std::string> build_archive() {
  Random r;
  veld::ZipWriter zip;
  const std::string root = "VELD Bench.vst3/Contents/";
  auto add = [&](veld::ZipEntry e) {
    if (veld::Status s = zip.add(e); !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      std::exit(1);
    }
  };
  add(veld::ZipEntry::folder("VELD Bench.vst3/"));
  add(veld::ZipEntry::file(root + "Info.plist", "<plist version=\"1.0\"><dict/></plist>\n"));
  add(veld::ZipEntry::file(root + "MacOS/VELD Bench", binary(r, 40 << 20), 0755));
  for (int i = 0; i < 300; ++i) {
    add(veld::ZipEntry::file(root + "Resources/Samples/tone-" + std::to_string(i) + ".wav",
                             sample(r, 580 * 1024)));
  }
  for (int i = 0; i < 200; ++i) {
    add(veld::ZipEntry::file(root + "Resources/Images/knob-" + std::to_string(i) + ".png",
                             noise(r, 120 * 1024)));
  }
  for (int i = 0; i < 1500; ++i) {
    add(veld::ZipEntry::file(root + "Resources/Presets/Bank " + std::to_string(i / 100) + "/" +
                                 std::to_string(i) + ".vstpreset",
                             preset(r, i)));
  }
  return std::move(zip).finish();
}

}  // namespace

int main() {
  veld::Result<std::string> archive = build_archive();
  if (!archive) return 1;
  const std::string& body = *archive;

  httplib::Server server;
  server.Get("/api/hub/download", [&](const httplib::Request&, httplib::Response& res) {
    // Streamed from memory: no copy of the archive per request.
    res.set_content_provider(body.size(), "application/zip",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset,
                                                 std::min<std::size_t>(length, 1 << 20));
                             });
  });
  server.Post("/api/hub/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"token":"bench-token","email":"bench@example.com","display_name":"Bench"})",
                    "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::printf("%d %s %zu\n", port, veld::sha256_hex(body).c_str(), body.size());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  serving.join();
  return 0;
}
