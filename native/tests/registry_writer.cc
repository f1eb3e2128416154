// A process of its own that updates the registry, for the tests that need more than one
// process at the registry or a process to kill mid-save.
// The registry is the one under HOME:
//   registry_writer HOME churn PREFIX COUNT   record PREFIX0..PREFIX{COUNT-1}, then forget the
//                                             odd ones
//   registry_writer HOME save-forever         fill the registry, say "ready" on stdout, save
//                                             until killed
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/registry.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: registry_writer HOME (churn PREFIX COUNT | save-forever)\n");
  return 2;
}

int failed(const veld::Status& s) {
  std::fprintf(stderr, "%s\n", s.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const veld::Folders folders = veld::folders_in(argv[1]);
  const std::string mode = argv[2];
  if (mode == "churn" && argc == 5) {
    const std::string prefix = argv[3];
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      if (veld::Status s =
              veld::record_installed(folders, prefix + std::to_string(i), "v" + std::to_string(i));
          !s) {
        return failed(s);
      }
    }
    for (int i = 1; i < count; i += 2) {
      if (veld::Status s = veld::forget_installed(folders, prefix + std::to_string(i)); !s)
        return failed(s);
    }
    return 0;
  }
  if (mode == "save-forever") {
    // A registry of some size, so that a save takes long enough to be caught in the middle.
    veld::InstalledRegistry registry;
    for (int i = 0; i < 400; ++i)
      registry["plugin-" + std::to_string(i)] = "1.0." + std::to_string(i);
    if (veld::Status s = veld::save_installed(folders, registry); !s) return failed(s);
    if (write(STDOUT_FILENO, "ready", 5) != 5) return 1;
    for (unsigned long round = 0;; ++round) {
      if (veld::Status s = veld::record_installed(folders, "counter", std::to_string(round)); !s)
        return failed(s);
    }
  }
  return usage();
}
