/*
 * Lets a test run drive the application. automation_requested reads VELD_AUTOMATION,
 * allow_automation lets WebKit start WebDriver sessions that are handed the existing web view, and
 * automation_dialog_opened copies a native dialog's text into a file and dismisses the dialog once
 * the test deletes that file. The dialog watch is a heap object polled by a 100 ms timeout, with a
 * weak pointer clearing its dialog field; the timeout's destroy notifier frees it.
 */
#include <glib/gstdio.h>

#include <optional>
#include <string>

#include "app/config.h"
#include "base/handle.h"
#include "base/version.h"
#include "shell/linux/automation.h"

namespace veld {

using ApplicationInfo = Handle<WebKitApplicationInfo, webkit_application_info_unref>;

bool automation_requested(const Environment& environment) {
  // Only the exact text "1" counts; any other value, or none, leaves the run undriven.
  return environment.get("VELD_AUTOMATION") == "1";
}

void allow_automation(WebKitWebContext* context, WebKitWebView* web_view,
                      const Environment& environment) {
  if (!automation_requested(environment)) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Every session drives the one window there is; the driver never opens another.
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
        // The session reports the package name and the version, split into a triple, as its
        // application info; the handle drops this callback's own reference when it returns.
        const ApplicationInfo info(webkit_application_info_new());
        const Identity& identity = app_config().identity;
        webkit_application_info_set_name(info.get(), std::string(identity.package_name).c_str());
        const VersionTriple version = version_triple(identity.version);
        webkit_application_info_set_version(info.get(), version.major, version.minor,
                                            version.patch);
        webkit_automation_session_set_application_info(session, info.get());
        // The view pointer comes in as the signal's user data given when connecting.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                           return static_cast<WebKitWebView*>(view);
                         }),
                         view);
      }),
      web_view);
}

void automation_dialog_opened(GtkDialog* dialog, const Environment& environment) {
  const std::optional<std::string> file = environment.non_empty("VELD_DIALOG_FILE");
  if (!automation_requested(environment) || !file) return;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  // A null text is written as an empty file so the test still sees that a dialog opened; when
  // writing fails, nothing watches the dialog.
  const bool written = g_file_set_contents(file->c_str(), text ? text : "", -1, nullptr);
  g_free(text);
  if (!written) return;
  // Watched until the file goes or the dialog does; the weak pointer notices the latter.
  struct Watch {
    std::string file;
    GtkDialog* dialog;
  };
  auto* watch = new Watch{*file, dialog};
  // When the dialog is finalized, GObject sets watch->dialog to null, which the timeout checks
  // before using it.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&watch->dialog));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (!w->dialog) return G_SOURCE_REMOVE;
        // Polled again every 100 ms for as long as the file exists.
        if (g_file_test(w->file.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
        // The OK response runs the dialog's response handlers as its button would, such as the one
        // in show_message_dialog that destroys it.
        gtk_dialog_response(w->dialog, GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      watch,
      [](gpointer data) {
        auto* w = static_cast<Watch*>(data);
        // Removed only while the dialog lives; after finalization the weak pointer is already
        // gone.
        if (w->dialog) {
          g_object_remove_weak_pointer(G_OBJECT(w->dialog),
                                       reinterpret_cast<gpointer*>(&w->dialog));
        }
        delete w;
      });
}

}  // namespace veld
