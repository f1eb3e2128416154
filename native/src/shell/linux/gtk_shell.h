// What the Linux shell's own tests and tools may reach inside a built shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace veld {

// shell must come from ShellBuilder::build on Linux. Both are null once the window is gone.
GtkWindow* main_window(Shell& shell);
WebKitWebView* main_web_view(Shell& shell);

// The main window's open message dialog as shown (the latest, when several are open), for tests
// that need to see what the user sees: a native dialog is out of the page's reach.
std::optional<MessageDialog> open_dialog(Shell& shell);
// Dismisses it as its OK button would; false when none is open.
bool dismiss_open_dialog(Shell& shell);

}  // namespace veld
