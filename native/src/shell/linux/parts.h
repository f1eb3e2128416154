// How the Linux shell's parts meet: the window and its lifecycle (shell.cc), the menus
// (menus.cc), the web view with its page serving, navigation policy and bridge
// (web_view.cc), and the way replies travel back to the page (replies.cc).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/call.h"
#include "app/config.h"
#include "base/environment.h"
#include "base/handle.h"
#include "base/result.h"
#include "shell/bridge.h"
#include "shell/receiver.h"

namespace veld {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;

// Whether replies still have a page to go to; closed when the window goes. Main thread only.
struct ReplyGate {
  bool open = true;
};

// The way back to the page for one call, callable once from any thread. The reply is
// handed to WebKit on the main thread, or dropped there once the gate is closed.
ReplyFn reply_channel(std::shared_ptr<const ReplyGate> gate, WebKitScriptMessageReply* reply);

// What the bridge hands the page's messages to, and whether replies still have a page.
struct Bridge {
  Receiver receiver;
  std::shared_ptr<ReplyGate> gate = std::make_shared<ReplyGate>();
  WebKitWebView* view = nullptr;  // whose page the messages come from
};

struct WebView {
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  WebKitWebView* view = nullptr;  // owned by the widget it is packed into
};

// A web view that shows only the page's origin, served from config's assets, with the
// bridge installed. bridge must outlive the web view's
// content manager or be disconnected from it first (disconnect_bridge).
Result<WebView> make_web_view(const AppConfig& config, Bridge& bridge,
                              const Environment& environment);
void disconnect_bridge(WebView& web_view, Bridge& bridge);

// dialog.cc: a modal message dialog on parent (the product's name as the title unless the
// page gave one); dismissed runs once when it goes, however it goes.
void show_message_dialog(GtkWindow* parent, const MessageDialog& dialog,
                         std::string_view default_title, std::function<void()> dismissed,
                         const Environment& environment);
// The latest visible message dialog on parent (any, when parent is null), and the widget itself
// through found when asked.
std::optional<MessageDialog> open_message_dialog(GtkWindow* parent, GtkDialog** found = nullptr);

// The standard menu bar. Its entries act on window and web_view; quit is what Quit does; the
// Help menu's entries go to handler as the page's calls do, with arguments made from
// environment.
GtkWidget* make_menu_bar(const AppConfig& config, const Environment& environment, GtkWindow* window,
                         WebKitWebView* web_view, GtkAccelGroup* accelerators, GdkPixbuf* icon,
                         std::function<void()> quit, CommandHandler handler);

}  // namespace veld
