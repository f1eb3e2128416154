// What the Linux shell's own tests and tools may reach inside a built shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace veld {

// shell must come from ShellBuilder::build on Linux. Both are null once the window is gone.
GtkWindow* main_window(Shell& shell);
WebKitWebView* main_web_view(Shell& shell);

}  // namespace veld
