#include <crt_externs.h>
#include <signal.h>
#include <spawn.h>

#include <cctype>

#include "platform/launcher.h"

namespace veld {

const char* default_launcher() {
  return "/usr/bin/open";
}

char** process_environment() {
  return *_NSGetEnviron();
}

int inherit_only_standard_streams(posix_spawn_file_actions_t&, posix_spawnattr_t& attributes) {
  // Every descriptor is closed in the child except those the file actions set up (the
  // standard streams on the null device).
  short flags = 0;
  if (const int error = posix_spawnattr_getflags(&attributes, &flags); error != 0) return error;
  return posix_spawnattr_setflags(&attributes,
                                  static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
}

std::string signal_name(int sig) {
  if (sig <= 0 || sig >= NSIG) return "";
  std::string name = sys_signame[sig];  // lower case here: "kill"
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace veld
