// The standard application menu as a GTK menu bar: the application menu named after the
// product, then File, Edit, View, Window and Help.
#include <string>
#include <utility>

#include "shell/linux/parts.h"

namespace veld {
namespace {

using Action = std::function<void()>;

// Builds one GTK menu bar, appending menus and entries in call order; shortcuts go into the
// accelerator group it is given.
class MenuBar {
 public:
  explicit MenuBar(GtkAccelGroup* accelerators)
      : bar_(gtk_menu_bar_new()), accelerators_(accelerators) {}

  // Appends a top-level item titled title to the bar and returns its empty submenu, which item and
  // separator then fill.
  GtkWidget* menu(const std::string& title) {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), item);
    return submenu;
  }

  // Appends an entry that runs action when activated. A nonzero key adds mods plus key as its
  // shortcut, Control by default, shown beside the label; key 0 means no shortcut.
  void item(GtkWidget* submenu, const std::string& label, Action action, guint key = 0,
            GdkModifierType mods = GDK_CONTROL_MASK) {
    GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
    // The action lives as long as its entry.
    g_signal_connect_data(
        entry, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer action) { (*static_cast<Action*>(action))(); }),
        new Action(std::move(action)),
        [](gpointer action, GClosure*) { delete static_cast<Action*>(action); }, GConnectFlags(0));
    if (key)
      gtk_widget_add_accelerator(entry, "activate", accelerators_, key, mods, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
  }

  static void separator(GtkWidget* submenu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
  }

  GtkWidget* widget() const { return bar_; }

 private:
  // Nothing here frees the bar; make_menu_bar returns it to the caller.
  GtkWidget* bar_;
  GtkAccelGroup* accelerators_;
};

}  // namespace

GtkWidget* make_menu_bar(const AppConfig& config, const Environment& environment, GtkWindow* window,
                         WebKitWebView* web_view, GtkAccelGroup* accelerators, GdkPixbuf* icon,
                         std::function<void()> quit, CommandHandler handler) {
  MenuBar bar(accelerators);
  const std::string product(config.identity.product_name);
  const std::string version(config.identity.version);
  // Makes an action that sends the named editing command to the web view, so the Edit entries act
  // on the page.
  auto edit = [web_view](const char* command) {
    return [web_view, command] { webkit_web_view_execute_editing_command(web_view, command); };
  };

  GtkWidget* app = bar.menu(product);
  // product and version are captured by copy because the action runs after this function has
  // returned.
  bar.item(app, "About " + product, [window, icon, product, version] {
    gtk_show_about_dialog(window, "program-name", product.c_str(), "version", version.c_str(),
                          "logo", icon, "title", ("About " + product).c_str(), nullptr);
  });
  MenuBar::separator(app);
  // Control+Q runs the caller's quit.
  bar.item(app, "Quit " + product, std::move(quit), GDK_KEY_q);

  GtkWidget* file = bar.menu("File");
  bar.item(
      file, "Close Window", [window] { gtk_window_close(window); }, GDK_KEY_w);

  GtkWidget* editing = bar.menu("Edit");
  bar.item(editing, "Undo", edit(WEBKIT_EDITING_COMMAND_UNDO), GDK_KEY_z);
  // Redo uses the same Z key as Undo and is told apart by Shift.
  bar.item(editing, "Redo", edit(WEBKIT_EDITING_COMMAND_REDO), GDK_KEY_z,
           GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  MenuBar::separator(editing);
  bar.item(editing, "Cut", edit(WEBKIT_EDITING_COMMAND_CUT), GDK_KEY_x);
  bar.item(editing, "Copy", edit(WEBKIT_EDITING_COMMAND_COPY), GDK_KEY_c);
  bar.item(editing, "Paste", edit(WEBKIT_EDITING_COMMAND_PASTE), GDK_KEY_v);
  bar.item(editing, "Select All", edit(WEBKIT_EDITING_COMMAND_SELECT_ALL), GDK_KEY_a);

  GtkWidget* view = bar.menu("View");
  // Toggles full screen from the window's current state; its shortcut is F11 with no modifier.
  bar.item(
      view, "Full Screen",
      [window] {
        // Before the window is realized there is no GdkWindow, and the action then goes full
        // screen.
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN)) {
          gtk_window_unfullscreen(window);
        } else {
          gtk_window_fullscreen(window);
        }
      },
      GDK_KEY_F11, GdkModifierType(0));

  GtkWidget* windows = bar.menu("Window");
  bar.item(
      windows, "Minimize", [window] { gtk_window_iconify(window); }, GDK_KEY_m);
  // Zoom has no shortcut, since key stays 0; it toggles between maximized and normal.
  bar.item(windows, "Zoom", [window] {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });

  GtkWidget* help = bar.menu("Help");
  // One Help entry per configured command, in config order; each entry's arguments are computed
  // from the environment once, when the bar is built, not on each click.
  for (const MenuCommand& entry : config.help_menu) {
    bar.item(help, std::string(entry.label), [handler, entry, args = entry.args(environment)] {
      // As the page's own calls; the outcome is not shown, like the page's open_url.
      if (handler) (void)handler(entry.command, args, [](Reply) {});
    });
  }
  // Nothing here adds the bar to window; the caller places it.
  return bar.widget();
}

}  // namespace veld
