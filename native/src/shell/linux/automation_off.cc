/*
 * Release stubs: automation is never requested, and the other two calls do nothing.
 */
#include "shell/linux/automation.h"

namespace veld {

bool automation_requested(const Environment&) {
  return false;
}
void allow_automation(WebKitWebContext*, WebKitWebView*, const Environment&) {}
void automation_dialog_opened(GtkDialog*, const Environment&) {}

}  // namespace veld
