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

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? abbrev : "";
}

}  // namespace veld
