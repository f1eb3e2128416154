// A process of its own that installs one plug-in with an in-memory token, for the tests
// that kill an install part-way (the runner's token store needs a Secret Service).
//   install_runner HUB_BASE HOME PLUGIN_JSON   prints the version, or the error text and exits 1
#include <cstdio>

#include "install/install.h"
#include "session/token.h"
#include "support/memory_secret_store.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: install_runner HUB_BASE HOME PLUGIN_JSON\n");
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
  veld::Result<std::string> version =
      veld::install_plugin(secrets, link, veld::folders_in(argv[2]), *plugin);
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().c_str());
    return 1;
  }
  std::printf("%s\n", version->c_str());
  return 0;
}
