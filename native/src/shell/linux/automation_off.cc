#include "shell/linux/automation.h"

namespace veld {

bool automation_requested() {
  return false;
}
void allow_automation(WebKitWebContext*, WebKitWebView*) {}

}  // namespace veld
