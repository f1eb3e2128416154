// A check of the running application from inside, for the workflow's smoke test
// (scripts/macos/smoke-test). Test builds (CMake option VELD_SMOKE_TEST) compile it in;
// release builds get the stub in smoke_off.mm and carry none of it.
#pragma once

#import <WebKit/WebKit.h>

#include "base/environment.h"

namespace veld {

// With VELD_SMOKE_REPORT in environment naming a file: once the page has loaded, calls through the
// bridge as the page's own script does, writes what came back to that file, one line per check, and
// quits through NSApp's terminate:, as the Quit menu item does. Without it, nothing.
void start_smoke_test(WKWebView* web_view, const Environment& environment);

}  // namespace veld
