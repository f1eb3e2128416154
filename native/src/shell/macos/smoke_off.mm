#include "shell/macos/smoke.h"

namespace veld {

void start_smoke_test(WKWebView*, const Environment&) {}

}  // namespace veld
