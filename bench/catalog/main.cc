// catalog_bench make KIND MIB FILE   write a catalog answer of about MIB mebibytes: realistic
//                                    entries, minimal entries (three empty texts each), or
//                                    one entry and a bulky member that no record reads (ignored)
// catalog_bench ours FILE                         decode it as the Hub client does
// catalog_bench peer FILE                         parse it into nlohmann's DOM
// The last two print "<body bytes> <peak resident growth KiB> <plug-ins>", the growth counted
// from before the body is read, so the body itself is part of it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "hub/records.h"
#include "linux/process_status.h"

namespace {

std::string entry(std::size_t i) {
  static const char* kinds[] = {"Reverb", "Delay", "Compressor", "Synth", "Chorus", "Filter"};
  const std::string kind = kinds[i % 6];
  const std::string n = std::to_string(i);
  const std::string slug = "veld-" + kind + "-" + n;
  const std::string version = "1." + std::to_string(i % 17) + "." + std::to_string(i % 5);
  std::string hex;
  for (std::size_t k = 0; k < 64; ++k) hex += "0123456789abcdef"[(i * 7 + k * 13) % 16];
  std::string notes = "Fixes a crash when the host changes its sample rate during playback; ";
  notes += "lower CPU use with many instances; new presets by " + kind + " artists (" + n + ").";
  return R"({"slug":")" + slug + R"(","name":"VELD )" + kind + " " + n + R"(","product":"VELD )" +
         kind + " " + n + R"(","latest":{"version":")" + version + R"(","size":)" +
         std::to_string(20000000 + i * 4099) + R"(,"sha256":")" + hex + R"(","release_notes":")" +
         notes + R"(","min_os":"macOS 11","download_url":")" +
         "https://hub.tarnwick.com/api/hub/download/" + slug + "/" + version + R"("},"is_free":)" +
         (i % 4 == 0 ? "true" : "false") + R"(,"category":")" + kind +
         R"(","tags":["vst3","mac"]})";
}

int make(const std::string& kind, std::size_t bytes, const char* file) {
  std::string body = R"({"account":{"email":"ada@example.com","display_name":"Ada"},"plugins":[)";
  if (kind == "realistic") {
    for (std::size_t i = 0; body.size() < bytes; ++i) body.append(i ? "," : "").append(entry(i));
    body += "]}";
  } else if (kind == "minimal") {
    // The least a plug-in can be: every record costs its fixed size, however short the texts.
    for (std::size_t i = 0; body.size() < bytes; ++i) {
      body.append(i ? "," : "").append(R"({"slug":"","name":"","product":""})");
    }
    body += "]}";
  } else if (kind == "ignored") {
    body += entry(0) + R"(],"pad":[0)";
    while (body.size() + 2 < bytes) body += ",0";
    body += "]}";
  } else {
    return 2;
  }
  std::ofstream(file, std::ios::binary) << body;
  return 0;
}

int decode(const std::string& how, const char* file) {
  const long before = status_kib("VmRSS");
  std::string body;
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    body.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
  }
  std::size_t plugins = 0;
  if (how == "ours") {
    veld::Result<veld::CatalogResp> catalog =
        veld::decode_body<veld::CatalogResp>(body, veld::decode_catalog_resp);
    if (!catalog) {
      std::fprintf(stderr, "%s\n", catalog.error().c_str());
      return 1;
    }
    plugins = catalog->plugins.size();
  } else {
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return 1;
    plugins = document["plugins"].size();
  }
  std::printf("%zu %ld %zu\n", body.size(), status_kib("VmHWM") - before, plugins);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) {
    return make(argv[2], std::strtoull(argv[3], nullptr, 10) << 20, argv[4]);
  }
  if ((mode == "ours" || mode == "peer") && argc == 3) return decode(mode, argv[2]);
  std::fputs(
      "usage: catalog_bench make realistic|minimal|ignored MIB FILE | ours FILE | peer FILE\n",
      stderr);
  return 2;
}
