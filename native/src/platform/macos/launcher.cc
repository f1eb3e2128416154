#include "platform/launcher.h"

namespace veld {

const char* default_launcher() { return "/usr/bin/open"; }

}  // namespace veld
