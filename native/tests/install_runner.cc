// A process of its own that installs one plug-in with an in-memory token, for the tests
// that kill an install part-way (the runner's token store needs a Secret Service).
//   install_runner HUB_BASE HOME PLUGIN_JSON [tell]   prints the version, or the error text and
//   exits 1; with "tell", first prints "receiving" once the download's first bytes are kept.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "install/install.h"
#include "install/progress.h"
#include "session/token.h"
#include "support/memory_secret_store.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "tell") == 0)) {
    std::fprintf(stderr, "usage: install_runner HUB_BASE HOME PLUGIN_JSON [tell]\n");
    return 2;
  }
  veld::Result<veld::json::Value> json = veld::json::parse(argv[3]);
  if (!json) return 2;
  veld::Result<veld::Plugin> plugin = veld::decode_plugin(*json);
  if (!plugin) return 2;
  veld::HubLink link;
  link.api_base = argv[1];
  veld::test::MemorySecretStore secrets;
  if (!veld::save_token(secrets, "device-token-1")) return 2;
  if (argc == 5) {
    // The progress is reported once the bytes are in the body, which is the moment a test
    // that kills the install needs to know.
    std::thread([slug = plugin->slug] {
      for (;;) {
        const std::optional<veld::DownloadProgress> progress = veld::download_progress(slug);
        if (progress && progress->received > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::printf("receiving\n");
      std::fflush(stdout);
    }).detach();
  }
  veld::Result<std::string> version =
      veld::install_plugin(secrets, link, veld::folders_in(argv[2]), *plugin);
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().c_str());
    return 1;
  }
  std::printf("%s\n", version->c_str());
  return 0;
}
