#include <crt_externs.h>
#include <signal.h>

#include <cctype>

#include "platform/launcher.h"

namespace veld {

const char* default_launcher() {
  return "/usr/bin/open";
}

char** process_environment() {
  return *_NSGetEnviron();
}

std::string signal_name(int sig) {
  if (sig <= 0 || sig >= NSIG) return "";
  std::string name = sys_signame[sig];  // lower case here: "kill"
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace veld
