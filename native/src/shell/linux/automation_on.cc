#include <cstring>

#include "base/handle.h"
#include "catalog/update_check.h"
#include "shell/linux/automation.h"

namespace veld {

using ApplicationInfo = Handle<WebKitApplicationInfo, webkit_application_info_unref>;

bool automation_requested() {
  const char* value = g_getenv("VELD_AUTOMATION");
  return value && std::strcmp(value, "1") == 0;
}

void allow_automation(WebKitWebContext* context, WebKitWebView* web_view) {
  if (!automation_requested()) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Every session drives the one window there is; the driver never opens another.
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
        const ApplicationInfo info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), "tarnwick-hub");
        const VersionTriple version = version_triple(kAppVersion);
        webkit_application_info_set_version(info.get(), version.major, version.minor,
                                            version.patch);
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                           return static_cast<WebKitWebView*>(view);
                         }),
                         view);
      }),
      web_view);
}

}  // namespace veld
