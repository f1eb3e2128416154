// WebDriver automation of the main web view. Only test builds (CMake option VELD_WEBDRIVER)
// compile it in; release builds get the stubs in automation_off.cc.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/environment.h"

namespace veld {

// Whether this run is to be driven: VELD_AUTOMATION=1 in the environment of an automation build.
bool automation_requested(const Environment& environment);

// Lets a WebDriver session take over web_view, which must have been created with
// "is-controlled-by-automation" set to automation_requested().
void allow_automation(WebKitWebContext* context, WebKitWebView* web_view,
                      const Environment& environment);

// Lets an end-to-end test see and dismiss a native dialog, which WebDriver cannot: with
// VELD_DIALOG_FILE set in a driven run, the dialog's text is written to that file, and the
// dialog is dismissed as by its OK button once the test removes the file.
void automation_dialog_opened(GtkDialog* dialog, const Environment& environment);

}  // namespace veld
