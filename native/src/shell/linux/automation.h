// WebDriver automation of the main web view. Only test builds (CMake option VELD_WEBDRIVER)
// compile it in; release builds get the stubs in automation_off.cc.
#pragma once

#include <webkit2/webkit2.h>

namespace veld {

// Whether this run is to be driven: VELD_AUTOMATION=1 in the environment of an automation build.
bool automation_requested();

// Lets a WebDriver session take over web_view, which must have been created with
// "is-controlled-by-automation" set to automation_requested().
void allow_automation(WebKitWebContext* context, WebKitWebView* web_view);

}  // namespace veld
