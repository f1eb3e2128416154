// The dialog group: modal message dialogs on the main window, and the tests' view of them.
#include <string>
#include <utility>

#include "shell/linux/automation.h"
#include "shell/linux/parts.h"

namespace veld {
namespace {

using GText = Handle<gchar, g_free>;

}  // namespace

// Builds a modal dialog on parent, shows it, and calls dismissed once when the widget is
// destroyed; in a driven run the test hook sees the dialog right after it is shown.
void show_message_dialog(GtkWindow* parent, const MessageDialog& dialog,
                         std::string_view default_title, std::function<void()> dismissed,
                         const Environment& environment) {
  // GTK shows only UTF-8; the page's text is, but a stray byte must not garble the rest.
  const GText text(g_utf8_make_valid(dialog.text.data(), static_cast<gssize>(dialog.text.size())));
  // The text goes in through "%s", so a percent sign in the page's text is never read as a format
  // directive.
  GtkWidget* widget = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      dialog.error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.get());
  // An empty title falls back to default_title, and either is made valid UTF-8 like the text.
  const std::string title = dialog.title.empty() ? std::string(default_title) : dialog.title;
  const GText valid_title(g_utf8_make_valid(title.data(), static_cast<gssize>(title.size())));
  gtk_window_set_title(GTK_WINDOW(widget), valid_title.get());
  // However it goes (OK, Escape, the window closing), the page's promise settles once.
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer) {
                     // Every response destroys the dialog, which fires the destroy handler below.
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   nullptr);
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer done) {
        // The callback lives on the heap, owned by the signal connection and deleted with it;
        // exchange empties it before the call, so a second destroy emission finds nothing to run.
        auto& callback = *static_cast<std::function<void()>*>(done);
        if (callback) std::exchange(callback, nullptr)();
      }),
      new std::function<void()>(std::move(dismissed)),
      [](gpointer done, GClosure*) { delete static_cast<std::function<void()>*>(done); },
      GConnectFlags(0));
  gtk_widget_show_all(widget);
  automation_dialog_opened(GTK_DIALOG(widget), environment);
}

// Reads back the last visible message dialog in the toplevel list, only among those transient for
// parent when parent is given; found receives that widget, or null when there is none.
std::optional<MessageDialog> open_message_dialog(GtkWindow* parent, GtkDialog** found) {
  GtkMessageDialog* latest = nullptr;
  const Handle<GList, g_list_free> windows(gtk_window_list_toplevels());
  for (GList* it = windows.get(); it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    if (parent && gtk_window_get_transient_for(GTK_WINDOW(it->data)) != parent) continue;
    // Later matches overwrite earlier ones, so the last match in the list wins.
    latest = GTK_MESSAGE_DIALOG(it->data);
  }
  if (found) *found = latest ? GTK_DIALOG(latest) : nullptr;
  if (!latest) return std::nullopt;
  gchar* text_out = nullptr;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(latest, "text", &text_out, "message-type", &type, nullptr);
  // The handle frees the copy of the text that g_object_get returned; the title below belongs to
  // the window and is not freed.
  const GText text(text_out);
  const char* title = gtk_window_get_title(GTK_WINDOW(latest));
  // A null text or title becomes an empty string; only GTK_MESSAGE_ERROR marks the dialog as an
  // error.
  return MessageDialog{text ? text.get() : "", title ? title : "", type == GTK_MESSAGE_ERROR};
}

}  // namespace veld
