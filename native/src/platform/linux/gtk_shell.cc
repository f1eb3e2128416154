// The Linux window shell: GTK 3 window and menu bar, a WebKitGTK web view, the page served
// from the embedded assets under a custom scheme, and the script bridge.
#include "platform/linux/gtk_shell.h"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/assets.h"
#include "platform/linux/automation.h"

static_assert(WEBKIT_CHECK_VERSION(2, 40, 0), "the bridge needs script message replies (2.40)");

namespace veld {
namespace {

// Deleter that lets a unique_ptr own one GObject reference and drop it with g_object_unref when
// the pointer goes.
template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Deleter for strings allocated by GLib, such as the text jsc_value_to_string returns.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// The script message channel the bridge posts to.
constexpr char kChannel[] = "veld";

// Installed before any page script runs. It keeps its own reference to the channel, so the
// page cannot swap it out, and freezes the object so nothing can be added to it. Replies
// arrive as {"value": ...} or {"error": "..."} so that a failure rejects with the bare
// error text rather than an Error wrapped around it.
constexpr char kBridgeScript[] = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.veld;
  var post = channel.postMessage.bind(channel);
  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (text) {
      var reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
      return reply.value === undefined ? null : reply.value;
    });
  }
  Object.defineProperty(window, 'veldHub', {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
    enumerable: true
  });
})();)JS";

// One call's way back to the page. WebKit's reply object belongs to the main thread, so it
// is both answered and released there, whichever thread finishes the command.
class PendingReply {
 public:
  // Takes a reference of its own on both the reply and the context, since the signal that handed
  // them over returns long before a worker thread may finish the command.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Whatever thread drops the last shared reference, the release is queued on the main loop rather
  // than done here; the handles are copied into a heap struct because this object is gone by the
  // time the idle callback runs.
  ~PendingReply() {
    struct Handles {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          // Runs once on the main thread: drops both references, frees the struct and removes
          // itself.
          auto* handles = static_cast<Handles*>(data);
          webkit_script_message_reply_unref(handles->reply);
          g_object_unref(handles->context);
          delete handles;
          return G_SOURCE_REMOVE;
        },
        new Handles{reply_, context_});
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void answer(const Reply& reply) {
    // The bridge script JSON.parses this envelope, then resolves with value or rejects with error.
    std::string envelope;
    if (reply.ok) {
      // An ok payload is already JSON text and is spliced in unparsed, so it has to be one valid
      // JSON value; an empty payload becomes null, so "" gives {"value":null} and "[1,2]" gives
      // {"value":[1,2]}.
      envelope = "{\"value\":" + (reply.payload.empty() ? std::string("null") : reply.payload) + "}";
    } else {
      // Error texts may carry bytes from the outside world; never let them break the reply.
      envelope = nlohmann::json{{"error", reply.payload}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The envelope goes back as a script string, not an object; the temporary JSCValue reference
    // is dropped once WebKit has it.
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Wraps the reply in a function that any thread may call: each call moves the answer into a heap
// Delivery and queues it on the main loop, whose destroy notify frees it and so drops that
// Delivery's share of the PendingReply. Once the returned function and every queued delivery are
// gone, ~PendingReply releases WebKit's handles on the main thread.
ReplyFn reply_channel(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](Reply reply) {
    struct Delivery {
      std::shared_ptr<PendingReply> pending;
      Reply reply;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* delivery = static_cast<Delivery*>(data);
          // Returning G_SOURCE_REMOVE makes GLib run the destroy notify below, which frees the
          // Delivery.
          delivery->pending->answer(delivery->reply);
          return G_SOURCE_REMOVE;
        },
        new Delivery{pending, std::move(reply)},
        [](gpointer data) { delete static_cast<Delivery*>(data); });
  };
}

// Finishes a custom-scheme request with the given status, type and body, adding a
// Content-Security-Policy header only when policy is not empty.
void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view content_type, std::string body, std::string_view policy = {}) {
  // The body moves to the heap and is freed by the GBytes free function only when the bytes are
  // released, so its data pointer stays valid after this function returns.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so this one can go at once.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so that the page's own requests see the type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  // Every path through respond finishes the request exactly once; GObjectPtr drops the response
  // and stream references afterwards.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers every request of the page's origin from the embedded table; nothing else exists.
void serve_asset(WebKitURISchemeRequest* request, gpointer app_config) {
  // The config pointer was registered with the scheme in create, so the AppConfig has to outlive
  // the web context.
  const AppConfig& config = *static_cast<const AppConfig*>(app_config);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = nullptr;
  // Only addresses that begin with the page origin followed by "/" are looked up; any other
  // address on the scheme is answered 404 without a lookup.
  if (uri.starts_with(std::string(kPageOrigin) + "/")) {
    asset = find_asset(config.assets, webkit_uri_scheme_request_get_path(request));
  }
  if (!asset) return respond(request, 404, "Not Found", "text/plain", "Not Found");
  Result<std::string> bytes = asset_bytes(*asset);
  // The asset's error text becomes the plain-text body of the 500 answer.
  if (!bytes) return respond(request, 500, "Internal Server Error", "text/plain", bytes.error());
  // Only successful asset answers carry the configured content security policy.
  respond(request, 200, "OK", asset->content_type, std::move(*bytes),
          config.permissions.content_security_policy);
}

bool is_page_uri(const char* uri) {
  // A null address counts as outside the page; the prefix test is the same one serve_asset makes.
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// The page never leaves its origin: the bridge must not end up in front of another page.
// Outside addresses are opened with open_url instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Navigations inside the page origin go ahead by default; any other navigation, and every
  // new-window request whatever its address, is ignored, and TRUE tells WebKit the decision was
  // made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

class GtkShell final : public Shell {
 public:
  // The main loop exists from construction, so quit and the destroy handler can reach it even
  // while create is half done.
  GtkShell(const AppConfig& config, CommandHandler handler, std::unique_ptr<TaskThreads> executor)
      : config_(config),
        handler_(std::move(handler)),
        executor_(std::move(executor)),
        loop_(g_main_loop_new(nullptr, FALSE)) {}

  // Order matters: the executor goes first so no task outlives the shell, then handlers carrying
  // this are disconnected before the window is destroyed, so its destroy handler cannot call back
  // into a shell being torn down; the loop goes last.
  ~GtkShell() override {
    // Tasks still running finish first; their replies only queue idle callbacks.
    executor_.reset();
    // The null checks cover a create that failed before these objects were made.
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
    g_main_loop_unref(loop_);
  }

  Status create();
  void run() override { g_main_loop_run(loop_); }
  void quit() override { g_main_loop_quit(loop_); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  GtkWidget* menu_bar();
  // Runs a WebKit editing command on the page; the Edit menu's items all go through here.
  void edit(const char* command) { webkit_web_view_execute_editing_command(web_view_, command); }

  const AppConfig& config_;
  CommandHandler handler_;
  std::unique_ptr<TaskThreads> executor_;
  GMainLoop* loop_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<GdkPixbuf> icon_;
  // accelerators_ has to exist before menu_bar runs, since every item with a key registers on it.
  GtkAccelGroup* accelerators_ = nullptr;  // owned by the window
  GtkWindow* window_ = nullptr;            // owned by GTK until destroyed
  WebKitWebView* web_view_ = nullptr;      // owned by the window
};

// send is made before any check so that every path, a malformed message included, answers the
// page.
void GtkShell::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  ReplyFn send = reply_channel(reply, jsc_value_get_context(message));
  // Anything but a string, such as an object posted to the channel directly, is refused.
  if (!jsc_value_is_string(message)) return send({false, "invalid command call"});
  GCharPtr text(jsc_value_to_string(message));
  Result<json::Value> call = json::parse(text.get());
  const json::Value* name = call ? call->find("name") : nullptr;
  const json::Value* args = call ? call->find("args") : nullptr;
  // A call needs a string name and an args member of any kind; anything else gets the same error
  // text.
  if (!name || name->kind != json::Value::Kind::string || !args) {
    return send({false, "invalid command call"});
  }
  // A false return means the handler does not know the name; with no handler at all every name
  // counts as unknown. An accepted command answers later through the send it was given.
  if (!handler_ || !handler_(name->text, *args, send)) {
    send({false, command_not_found_text(name->text)});
  }
}

GtkWidget* GtkShell::menu_bar() {
  GtkWidget* bar = gtk_menu_bar_new();
  // Adds a top-level menu titled title to the bar and returns its submenu for the items.
  auto menu = [bar](const std::string& title) {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return submenu;
  };
  using Action = void (*)(GtkShell*);
  // G_CALLBACK needs a plain function, so each entry keeps its captureless action as object data
  // under "veld-action" and one shared trampoline fetches and calls it with the shell passed as
  // user data. A nonzero key adds a visible accelerator, with Ctrl as the default modifier.
  auto item = [this](GtkWidget* submenu, const std::string& label, Action action,
                     guint key = 0, GdkModifierType mods = GDK_CONTROL_MASK) {
    GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data(G_OBJECT(entry), "veld-action", reinterpret_cast<gpointer>(action));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       reinterpret_cast<Action>(g_object_get_data(G_OBJECT(entry), "veld-action"))(
                           static_cast<GtkShell*>(self));
                     }),
                     this);
    if (key) gtk_widget_add_accelerator(entry, "activate", accelerators_, key, mods, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
  };
  auto separator = [](GtkWidget* submenu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
  };
  const std::string product(config_.identity.product_name);

  GtkWidget* app = menu(product);
  // The About dialog is parented to the window and shows the shell's icon as its logo.
  item(app, "About " + product, [](GtkShell* s) {
    const std::string name(s->config_.identity.product_name);
    const std::string version(s->config_.identity.version);
    gtk_show_about_dialog(s->window_, "program-name", name.c_str(), "version", version.c_str(),
                          "logo", s->icon_.get(), "title", ("About " + name).c_str(), nullptr);
  });
  separator(app);
  // Quit stops the main loop directly; Close Window below closes the window, whose destroy handler
  // then quits too.
  item(app, "Quit " + product, [](GtkShell* s) { s->quit(); }, GDK_KEY_q);

  GtkWidget* file = menu("File");
  item(file, "Close Window", [](GtkShell* s) { gtk_window_close(s->window_); }, GDK_KEY_w);

  GtkWidget* edit = menu("Edit");
  item(edit, "Undo", [](GtkShell* s) { s->edit(WEBKIT_EDITING_COMMAND_UNDO); }, GDK_KEY_z);
  // Redo shares the Z key with Undo and is told apart by Shift.
  item(edit, "Redo", [](GtkShell* s) { s->edit(WEBKIT_EDITING_COMMAND_REDO); }, GDK_KEY_z,
       GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  separator(edit);
  item(edit, "Cut", [](GtkShell* s) { s->edit(WEBKIT_EDITING_COMMAND_CUT); }, GDK_KEY_x);
  item(edit, "Copy", [](GtkShell* s) { s->edit(WEBKIT_EDITING_COMMAND_COPY); }, GDK_KEY_c);
  item(edit, "Paste", [](GtkShell* s) { s->edit(WEBKIT_EDITING_COMMAND_PASTE); }, GDK_KEY_v);
  item(edit, "Select All", [](GtkShell* s) { s->edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); },
       GDK_KEY_a);

  GtkWidget* view = menu("View");
  // Toggles by reading the GDK window's state; before the window is realised there is no
  // GdkWindow, so it goes full screen. F11 takes no modifier.
  item(view, "Full Screen", [](GtkShell* s) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s->window_));
    if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN)) {
      gtk_window_unfullscreen(s->window_);
    } else {
      gtk_window_fullscreen(s->window_);
    }
  }, GDK_KEY_F11, GdkModifierType(0));

  GtkWidget* window = menu("Window");
  item(window, "Minimize", [](GtkShell* s) { gtk_window_iconify(s->window_); }, GDK_KEY_m);
  // Zoom has no key and toggles between maximised and normal.
  item(window, "Zoom", [](GtkShell* s) {
    if (gtk_window_is_maximized(s->window_)) {
      gtk_window_unmaximize(s->window_);
    } else {
      gtk_window_maximize(s->window_);
    }
  });

  // Help is added with no items.
  menu("Help");
  return bar;
}

// Steps run in order: the start page check first, so a bad config fails before any GTK object
// exists, then the web context and scheme, the bridge, the icon, the window and accelerators, the
// web view and layout, and last the first load and showing the window.
Status GtkShell::create() {
  const WindowConfig& w = config_.window;
  if (!find_asset(config_.assets, w.start_page)) {
    return fail("start page " + std::string(w.start_page) + " is not among the embedded assets");
  }

  // Ephemeral: the page keeps nothing, so the engine writes no caches or storage to disk.
  context_.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, serve_asset,
                                         const_cast<AppConfig*>(&config_), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  content_.reset(webkit_user_content_manager_new());
  // Without global_bridge the page gets neither the veldHub object nor a message handler.
  if (config_.permissions.global_bridge) {
    // The bridge is injected only into top frames whose address matches this pattern, at document
    // start.
    const char* only_our_page[] = {"veld://localhost/*", nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_our_page, nullptr);
    webkit_user_content_manager_add_script(content_.get(), bridge);
    // The content manager keeps its own reference to the script, so this one can go.
    webkit_user_script_unref(bridge);
    // A registration failure aborts create; the destructor then cleans up whatever exists.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                                 kChannel, nullptr)) {
      return fail("cannot register the script bridge");
    }
    g_signal_connect(content_.get(), "script-message-with-reply-received",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                       // Nothing may unwind into WebKit; an unanswered reply rejects the call.
                       try {
                         // Returning TRUE claims the reply, so WebKit waits for an answer; a throw
                         // inside receive leaves it unanswered, and the page's call rejects.
                         static_cast<GtkShell*>(self)->receive(message, reply);
                       } catch (...) {
                       }
                       return TRUE;
                     }),
                     this);
  }

  // The pixbuf does not copy the pixels, so config_.window_icon has to outlive it; rows are
  // width*4 bytes of 8-bit RGBA, so a 32-pixel-wide icon has 128-byte rows.
  icon_.reset(gdk_pixbuf_new_from_data(config_.window_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                       config_.window_icon.width, config_.window_icon.height,
                                       config_.window_icon.width * 4, nullptr, nullptr));
  // Set as the default icon for every window the process opens, the main one included.
  gtk_window_set_default_icon(icon_.get());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The label names the widget and the window role; the title is what the user sees.
  gtk_widget_set_name(GTK_WIDGET(window_), std::string(w.label).c_str());
  gtk_window_set_role(window_, std::string(w.label).c_str());
  gtk_window_set_title(window_, std::string(w.title).c_str());
  gtk_window_set_default_size(window_, w.inner_size.width, w.inner_size.height);
  GdkGeometry hints{};
  hints.min_width = w.min_inner_size.width;
  hints.min_height = w.min_inner_size.height;
  // Only a minimum size is hinted; the window has no maximum.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Nulls both pointers so the destructor skips the destroyed widgets, then ends the loop so run
  // returns.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->web_view_ = nullptr;
                     shell->quit();
                   }),
                   this);
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators_);
  // The window keeps its own reference to the group, so this one is dropped at once and
  // accelerators_ stays valid as long as the window.
  g_object_unref(accelerators_);

  // Built on this context and content manager so it gets the scheme and the bridge;
  // automation_requested decides whether automation may drive it.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
      "is-controlled-by-automation", automation_requested(), nullptr));
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  allow_automation(context_.get(), web_view_);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // menu_bar runs here, after accelerators_ exists; the web view takes all the remaining space.
  gtk_box_pack_start(GTK_BOX(layout), menu_bar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout);

  // The first load passes through decide_policy and serve_asset like every later one.
  webkit_web_view_load_uri(web_view_, (std::string(kPageOrigin) + std::string(w.start_page)).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Focus goes to the view so keys reach the page at once.
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  return {};
}

// Names the display that failed: the display argument when GDK has one, else DISPLAY; DISPLAY set
// to ":1" gives "cannot open display :1".
std::string display_failure() {
  const char* name = gdk_get_display_arg_name();
  if (!name || !*name) name = g_getenv("DISPLAY");
  if (!name || !*name) return "cannot open a display: DISPLAY is not set";
  return "cannot open display " + std::string(name);
}

}  // namespace

// The executor exists from construction so commands can be wired to it before build.
ShellBuilder::ShellBuilder() : executor_(std::make_unique<TaskThreads>()) {}
ShellBuilder::~ShellBuilder() = default;

Executor& ShellBuilder::executor() { return *executor_; }

ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(const AppConfig& config) {
  // build moves executor_ into the shell, so a second build finds it empty and fails.
  if (!executor_) return fail("the shell builder was already used");
  // Program and application names are set before gtk_init_check, so GTK uses them from the start.
  g_set_prgname(std::string(config.identity.package_name).c_str());
  g_set_application_name(std::string(config.identity.product_name).c_str());
  // Without a display GTK cannot start; the error text says which display failed.
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure());
  auto shell = std::make_unique<GtkShell>(config, std::move(handler_), std::move(executor_));
  // A failed create destroys the half-built shell here, and its destructor copes with whatever
  // parts exist.
  if (Status created = shell->create(); !created) return std::move(created).take_error();
  return std::unique_ptr<Shell>(std::move(shell));
}

// The cast holds only for shells made by ShellBuilder::build.
GtkWindow* main_window(Shell& shell) { return static_cast<GtkShell&>(shell).window(); }
WebKitWebView* main_web_view(Shell& shell) { return static_cast<GtkShell&>(shell).web_view(); }

}  // namespace veld
