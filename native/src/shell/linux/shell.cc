// The Linux window shell: a GTK 3 window holding the menu bar and a WebKitGTK web view, its
// event loop, and its lifecycle from build to quit.
#include "shell/linux/gtk_shell.h"

#include <optional>
#include <string>
#include <utility>

#include "app/assets.h"
#include "base/shutdown.h"
#include "shell/dialog_queue.h"
#include "shell/linux/parts.h"
#include "shell/page.h"

namespace veld {
namespace {

class GtkShell final : public Shell {
 public:
  GtkShell(const AppConfig& config, CommandHandler handler, std::unique_ptr<Executor> executor,
           Environment environment)
      : config_(config),
        environment_(std::move(environment)),
        executor_(std::move(executor)),
        loop_(g_main_loop_new(nullptr, FALSE)),
        dialogs_([this](const MessageDialog& dialog, std::function<void()> dismissed) {
          // No window, no dialog: the page is going too, and its promise with it.
          if (window_) {
            show_message_dialog(window_, dialog, config_.identity.product_name,
                                std::move(dismissed), environment_);
          }
        }) {
    bridge_.receiver.handler = std::move(handler);
    bridge_.receiver.dialog = [this](const MessageDialog& dialog, std::function<void()> dismissed) {
      dialogs_.push(dialog, std::move(dismissed));
    };
  }

  ~GtkShell() override {
    close_window();
    disconnect_bridge(web_view_, bridge_);
    // Tasks still running only queue replies, which the closed gate drops.
    executor_->finish();
  }

  Status create();

  void run() override {
    g_main_loop_run(loop_.get());
    close_window();
    // Network waits give up; file work already under way (an extraction, a bundle move, a
    // registry save) finishes, so that no install is left cut in half.
    request_shutdown();
    executor_->finish();
  }

  // What Quit does: removes the window at once and ends run().
  void quit() {
    close_window();
    g_main_loop_quit(loop_.get());
  }

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_.view; }

 private:
  // Takes the window off the screen now, not after the tasks have ended, and stops every
  // reply still to come from reaching the page.
  void close_window() {
    bridge_.gate->open = false;
    bridge_.view = nullptr;
    GtkWindow* window = std::exchange(window_, nullptr);
    web_view_.view = nullptr;
    if (!window) return;
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(GTK_WIDGET(window));
    gdk_display_flush(gdk_display_get_default());
  }

  const AppConfig& config_;
  const Environment environment_;
  Bridge bridge_;
  std::unique_ptr<Executor> executor_;
  Handle<GMainLoop, g_main_loop_unref> loop_;
  DialogQueue dialogs_;
  WebView web_view_;
  GObjectPtr<GdkPixbuf> icon_;
  GtkWindow* window_ = nullptr;  // owned by GTK until destroyed
};

Status GtkShell::create() {
  const WindowConfig& w = config_.window;
  if (!find_asset(config_.assets, w.start_page)) {
    return fail("start page " + std::string(w.start_page) + " is not among the embedded assets");
  }
  Result<WebView> web_view = make_web_view(config_, bridge_, environment_);
  if (!web_view) return std::move(web_view).take_error();
  web_view_ = std::move(*web_view);

  icon_.reset(gdk_pixbuf_new_from_data(config_.window_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                       config_.window_icon.width, config_.window_icon.height,
                                       config_.window_icon.width * 4, nullptr, nullptr));
  gtk_window_set_default_icon(icon_.get());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), std::string(w.label).c_str());
  gtk_window_set_role(window_, std::string(w.label).c_str());
  gtk_window_set_title(window_, std::string(w.title).c_str());
  gtk_window_set_default_size(window_, w.inner_size.width, w.inner_size.height);
  GdkGeometry hints{};
  hints.min_width = w.min_inner_size.width;
  hints.min_height = w.min_inner_size.height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Closed by the user or the window manager: the same as Quit.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->quit();
                   }),
                   this);
  const GObjectPtr<GtkAccelGroup> accelerators(gtk_accel_group_new());
  gtk_window_add_accel_group(window_, accelerators.get());

  GtkWidget* menus = make_menu_bar(
      config_, environment_, window_, web_view_.view, accelerators.get(), icon_.get(),
      [this] { quit(); }, bridge_.receiver.handler);
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(layout), menus, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(web_view_.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout);

  webkit_web_view_load_uri(web_view_.view,
                           (std::string(kPageOrigin) + std::string(w.start_page)).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(web_view_.view));
  return {};
}

std::string display_failure(const Environment& environment) {
  const char* arg = gdk_get_display_arg_name();
  std::optional<std::string> name;
  if (arg && *arg) name = arg;
  if (!name) name = environment.non_empty("DISPLAY");
  if (!name) return "cannot open a display: DISPLAY is not set";
  return "cannot open display " + *name;
}

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(const AppConfig& config) {
  if (!executor_) return fail("the shell builder was already used");
  g_set_prgname(std::string(config.identity.package_name).c_str());
  g_set_application_name(std::string(config.identity.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure(environment_));
  auto shell = std::make_unique<GtkShell>(config, std::move(handler_), std::move(executor_),
                                          std::move(environment_));
  if (Status created = shell->create(); !created) return std::move(created).take_error();
  return std::unique_ptr<Shell>(std::move(shell));
}

GtkWindow* main_window(Shell& shell) {
  return static_cast<GtkShell&>(shell).window();
}
WebKitWebView* main_web_view(Shell& shell) {
  return static_cast<GtkShell&>(shell).web_view();
}

std::optional<MessageDialog> open_dialog(Shell& shell) {
  GtkWindow* window = main_window(shell);
  if (!window) return std::nullopt;
  return open_message_dialog(window);
}

bool dismiss_open_dialog(Shell& shell) {
  GtkWindow* window = main_window(shell);
  GtkDialog* dialog = nullptr;
  if (!window || !open_message_dialog(window, &dialog)) return false;
  gtk_dialog_response(dialog, GTK_RESPONSE_OK);
  return true;
}

}  // namespace veld
