// What the Linux shell's own tests and tools may reach inside a built shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.h"

namespace veld {

// The custom scheme under which the page is served: "veld://localhost/index.html".
inline constexpr const char* kPageScheme = "veld";
inline constexpr const char* kPageOrigin = "veld://localhost";

// shell must come from ShellBuilder::build on Linux.
GtkWindow* main_window(Shell& shell);
WebKitWebView* main_web_view(Shell& shell);

}  // namespace veld
