#include <cstring>

#include "platform/launcher.h"

extern char** environ;

namespace veld {

const char* default_launcher() {
  return "/usr/bin/xdg-open";
}

char** process_environment() {
  return environ;
}

int inherit_only_standard_streams(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
  // Closes every descriptor from 3 up in the child, after the standard streams are set.
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? abbrev : "";
}

}  // namespace veld
