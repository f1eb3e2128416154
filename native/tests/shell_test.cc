// The real window under X: the embedded page, the bridge, asset serving and the window's
// limits, driven from the outside through the web view the way a user's page would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/dispatcher.h"
#include "hub/client.h"
#include "loopback_hub.h"
#include "raw_hub.h"
#include "session/token.h"
#include "shell/bridge.h"
#include "shell/linux/gtk_shell.h"
#include "shell/linux/parts.h"
#include "support/memory_secret_store.h"
#include "support/services.h"
#include "support/temp_dir.h"

// Under the leak checker: the font, D-Bus and JavaScript engine libraries keep a fixed set of
// process-lifetime allocations, the same however many calls the tests make.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace veld {
namespace {

using namespace std::chrono_literals;

std::atomic<int> restore_calls = 0;

Result<Json> echo(const Services&, const Args& args) {
  Result<std::string> text = args.text("text");
  if (!text) return std::move(text).take_error();
  return Json(*text);
}
Result<Json> refuse(const Services&, const Args&) {
  return fail("No build available for this platform.");
}
// What the Help menu's entries sent, in order.
std::vector<std::string> help_calls;
// Notes the call, then opens the address for real.
Result<Json> record_open_url(const Services& services, const Args& args) {
  Result<std::string> url = args.text("url");
  help_calls.push_back("open_url " + (url ? *url : url.error()));
  return find_command(command_table(), "open_url")->body(services, args);
}
Result<Json> record_show_folder(const Services&, const Args&) {
  help_calls.push_back("show_plugins_folder");
  return Json(nullptr);
}
Result<Json> restore_session(const Services&, const Args&) {
  ++restore_calls;
  return Json(nullptr);
}

// Stand-ins for the real bodies: one of each way a command runs and ends; and the real
// commands that talk to the Hub or answer at once.
const std::vector<Command>& test_commands() {
  static const std::vector<Command> table = [] {
    std::vector<Command> out{
        {"echo", Runs::as_task, echo},
        {"echo_here", Runs::on_caller, echo},
        {"refuse", Runs::as_task, refuse},
        {"restore_session", Runs::on_caller, restore_session},
        {"open_url", Runs::on_caller, record_open_url},
        {"show_plugins_folder", Runs::on_caller, record_show_folder},
    };
    for (const char* name : {"sign_in", "sign_out", "paths_info"}) {
      out.push_back(*find_command(command_table(), name));
    }
    return out;
  }();
  return table;
}

// Turns the main loop until done() holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

class Window : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    builder_ = new ShellBuilder;
    executor_ = &builder_->executor();
    use_hub(hub_link(Environment()).api_base);
    builder_->command_handler([](std::string_view name, json::Value args, ReplyFn reply) {
      return dispatcher_->dispatch(name, std::move(args), std::move(reply));
    });
    Result<std::unique_ptr<Shell>> built = builder_->build(app_config());
    ASSERT_TRUE(built.ok()) << built.error();
    shell_ = built->release();
    // The page asks for the session as soon as its script runs.
    ASSERT_TRUE(spin_until([] { return restore_calls > 0; })) << "the page never called in";
  }

  static void TearDownTestSuite() {
    delete shell_;
    dispatchers_.clear();
    delete builder_;
    // Let the queued releases of the bridge's reply handles run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs body as an async function in the page; its result comes back as JSON text.
  static std::string page_eval(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string json;
    } outcome;
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        main_web_view(*shell_), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            out->json = text;
            g_free(text);
            g_object_unref(value);
          } else {
            out->json = std::string("script failed: ") + error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(spin_until([&] { return outcome.done; }));
    return outcome.json;
  }

  static GtkWindow* window() { return main_window(*shell_); }

  static inline test::MemorySecretStore secrets_;
  static inline ShellBuilder* builder_ = nullptr;
  static inline Dispatcher* dispatcher_ = nullptr;
  // Every dispatcher the suite made: tasks that one started may still be running.
  static inline std::vector<std::unique_ptr<Dispatcher>> dispatchers_;
  static inline test::TempDir home_;
  static inline Executor* executor_ = nullptr;  // the shell's, once built

  // The page's calls go to the Hub at base from now on.
  static void use_hub(const std::string& base) {
    dispatchers_.push_back(std::make_unique<Dispatcher>(
        test::services(*executor_, secrets_, FD_LISTER_PATH, base, home_.path()), test_commands()));
    dispatcher_ = dispatchers_.back().get();
  }
  static inline Shell* shell_ = nullptr;
};

TEST_F(Window, ShowsTheEmbeddedPage) {
  EXPECT_EQ(std::string(webkit_web_view_get_uri(main_web_view(*shell_))),
            "veld://localhost/index.html");
  EXPECT_STREQ(gtk_window_get_title(window()), "VELD Hub");
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(GDK_PIXBUF(icons->data)));
  g_list_free(icons);
  // Every asset arrived: the script called in, the style sheet and the logo applied. The
  // sign-in form follows the splash once restore_session has answered.
  EXPECT_EQ(page_eval(R"~(
      while (document.getElementById('signin').hidden) await new Promise((r) => setTimeout(r, 10));
      const logo = document.querySelector('#signin .logo');
      await logo.decode();
      return [document.title, getComputedStyle(document.body).backgroundColor,
              logo.naturalWidth > 0, !document.getElementById('signin').hidden];)~"),
            R"~(["VELD Hub","rgb(14, 15, 18)",true,true])~");
}

TEST_F(Window, ServesOnlyTheFourAssetsWithTheirTypes) {
  EXPECT_EQ(page_eval(R"~(
      const out = [];
      for (const path of ['/index.html', '/main.js', '/styles.css', '/veld-logo.svg',
                          '/missing.js', '/', '/src/main.js', '/index.html/', '/MAIN.JS',
                          '/main.js?x=1']) {
        const r = await fetch(path);
        out.push(r.status + ' ' + (r.ok ? r.headers.get('content-type') : '') +
                 (r.headers.has('content-security-policy') ? ' with a policy' : ''));
      }
      return out;)~"),
            R"~(["200 text/html with a policy","200 text/javascript with a policy",)~"
            R"~("200 text/css with a policy","200 image/svg+xml with a policy",)~"
            R"~("404  with a policy","404  with a policy","404  with a policy",)~"
            R"~("404  with a policy","404  with a policy","200 text/javascript with a policy"])~");
  // The bytes served are the page's own files, decompressed.
  EXPECT_EQ(page_eval("return (await (await fetch('/main.js')).arrayBuffer()).byteLength;"),
            std::to_string(std::filesystem::file_size(PAGE_DIR "/main.js")));
}

TEST_F(Window, BridgeIsOneFrozenObjectWithInvokeAndDialog) {
  EXPECT_EQ(page_eval(R"~(
      const hub = window.veldHub;
      hub.extra = {};
      return [Object.keys(hub), Object.keys(hub.core), Object.keys(hub.dialog),
              Object.isFrozen(hub), Object.isFrozen(hub.core), Object.isFrozen(hub.dialog),
              'extra' in hub];)~"),
            R"~([["core","dialog"],["invoke"],["message"],true,true,true,false])~");
}

// The page's failure reports: a modal dialog on the main window, whose promise settles only
// once the user has dismissed it.
TEST_F(Window, DialogIsModalOnTheWindowAndSettlesWhenDismissed) {
  struct Case {
    const char* call;
    MessageDialog shown;
  } cases[] = {
      {"message('Install failed: Downloaded file failed its integrity check.', "
       "{title: 'VELD Hub', kind: 'error'})",
       {"Install failed: Downloaded file failed its integrity check.", "VELD Hub", true}},
      {"message('Saved.')", {"Saved.", "VELD Hub", false}},
      {"message(42, {title: 'Other', kind: 'warning'})", {"42", "Other", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    page_eval(std::string("window.pending = 'open'; window.veldHub.dialog.") + c.call +
              ".then((v) => { window.pending = ['resolved', v]; }, (e) => { window.pending = "
              "['rejected', e]; }); return null;");
    ASSERT_TRUE(spin_until([] { return open_dialog(*shell_).has_value(); }, 10s));
    const MessageDialog shown = *open_dialog(*shell_);
    EXPECT_EQ(shown.text, c.shown.text);
    EXPECT_EQ(shown.title, c.shown.title);
    EXPECT_EQ(shown.error, c.shown.error);
    GtkDialog* dialog = nullptr;
    open_message_dialog(window(), &dialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window());
    EXPECT_EQ(page_eval("return window.pending;"), R"("open")") << "settled before dismissal";

    EXPECT_TRUE(dismiss_open_dialog(*shell_));
    EXPECT_EQ(page_eval("for (let i = 0; i < 100 && window.pending === 'open'; i++) "
                        "await new Promise((r) => setTimeout(r, 20)); return window.pending;"),
              R"(["resolved",null])");
    EXPECT_FALSE(open_dialog(*shell_).has_value());
    EXPECT_FALSE(dismiss_open_dialog(*shell_));
  }
}

TEST_F(Window, CallsRoundTripThroughTheBridge) {
  struct Case {
    const char* call;
    const char* outcome;
  } cases[] = {
      // Replies from worker threads and from the main thread alike.
      {R"~(invoke('echo', {text: 'h\u00e9 "q"'}))~", R"~(["ok","hé \"q\""])~"},
      {"invoke('echo_here', {text: 'x', extra: [1]})", R"~(["ok","x"])~"},
      {"invoke('restore_session', {})", R"~(["ok",null])~"},
      {"invoke('refuse', {})", R"~(["err","No build available for this platform."])~"},
      {"invoke('Echo', {})", R"~(["err","Command Echo not found"])~"},
      {"invoke('cancel_install', {slug: 'x'})", R"~(["err","Command cancel_install not found"])~"},
      {"invoke('echo', {})",
       R"~(["err","invalid args `text` for command `echo`: command echo missing required key text"])~"},
      {"invoke('echo', {text: 7})",
       R"~(["err","invalid args `text` for command `echo`: invalid type: integer `7`, expected a string"])~"},
      {"invoke('echo')",
       R"~(["err","invalid args `text` for command `echo`: command echo missing required key text"])~"},
  };
  for (const Case& c : cases) {
    const std::string body =
        std::string("const invoke = window.veldHub.core.invoke;") + "try { return ['ok', await " +
        c.call + "]; }" +
        "catch (e) { return ['err', typeof e === 'string' ? e : 'not a string: ' + e]; }";
    EXPECT_EQ(page_eval(body), c.outcome) << c.call;
  }
}

TEST_F(Window, OverlappingCallsEachGetTheirOwnReply) {
  EXPECT_EQ(page_eval(R"~(
      const calls = [];
      for (let i = 0; i < 40; i++) calls.push(window.veldHub.core.invoke('echo', {text: 't' + i}));
      const replies = await Promise.all(calls);
      return replies.every((r, i) => r === 't' + i);)~"),
            "true");
}

// A call waiting on a Hub that never answers holds up no other call, however many wait.
TEST_F(Window, CallsAnswerWhileAHundredWaitOnTheHub) {
  test::RawHub hub;
  hub.on("/api/hub/logout", test::json_reply("{}"));
  use_hub(hub.base());
  ASSERT_TRUE(save_token(secrets_, "token-1").ok());
  page_eval(R"~(
      window.waiting = [];
      for (let i = 0; i < 100; i++) {
        window.waiting.push(window.veldHub.core.invoke('sign_in', {email: 'a@veld.test', password: 'p'})
            .then(() => 'ok', () => 'failed'));
      }
      return 0;)~");
  ASSERT_TRUE(spin_until([&] { return hub.held() == 100; })) << hub.held() << " requests arrived";

  EXPECT_EQ(page_eval(R"~(
      const invoke = window.veldHub.core.invoke;
      const timed = async (name) => {
        const start = performance.now();
        const value = await invoke(name, {});
        return [typeof value, performance.now() - start < 1000];
      };
      return [await timed('paths_info'), await timed('sign_out')];)~"),
            R"~([["object",true],["object",true]])~");
  EXPECT_FALSE(read_token(secrets_));

  // Once the Hub lets go, each waiting call is answered, exactly once.
  hub.release();
  EXPECT_EQ(page_eval(R"~(
      const outcomes = await Promise.all(window.waiting);
      return [outcomes.length, outcomes.every((o) => o === 'failed')];)~"),
            "[100,true]");
}

// The browser that open_url starts gets the standard streams and nothing else of the window's:
// not its connections to the Hub while sign-ins wait on them, not a descriptor some library
// left inheritable.
TEST_F(Window, TheLauncherInheritsOnlyTheStandardStreams) {
  test::RawHub hub;
  test::TempDir dir;
  use_hub(hub.base());
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  page_eval(R"~(
      window.waiting = [];
      for (let i = 0; i < 5; i++) {
        window.waiting.push(window.veldHub.core.invoke('sign_in', {email: 'a@veld.test', password: 'p'})
            .catch(() => 'failed'));
      }
      return 0;)~");
  ASSERT_TRUE(spin_until([&] { return hub.held() == 5; })) << hub.held() << " requests arrived";

  // The stand-in launcher writes its list to the file the address's fragment names.
  EXPECT_EQ(page_eval("return await window.veldHub.core.invoke('open_url', {url: "
                      "'https://hub.example.test/downloads/veld-hub.dmg#" +
                      (dir / "fds").string() + "'});"),
            "null");
  ASSERT_TRUE(std::filesystem::exists(dir / "fds")) << "the launcher did not run";
  EXPECT_EQ(test::read_file(dir / "fds"), "") << "descriptors the launcher was started with";

  hub.release();
  EXPECT_EQ(page_eval("return (await Promise.all(window.waiting)).length;"), "5");
  close(stray);
}

// Calls far larger than any the page makes are refused with one answer each, whether through
// invoke (two in a row, as a runaway page might) or posted straight to the channel, and the
// window keeps answering afterwards.
TEST_F(Window, OversizedCallsAreRefusedAndTheWindowLivesOn) {
  ASSERT_EQ(kCallTooLargeText, "Command call too large: more than 1048576 bytes");
  EXPECT_EQ(page_eval(R"~(
      const invoke = window.veldHub.core.invoke;
      const post = (text) => window.webkit.messageHandlers.veld.postMessage(text);
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', typeof e === 'string' ? e : e.message]);
      const pad = (bytes) => ({pad: 'x'.repeat(bytes)});
      return [
        await settle(invoke('paths_info', pad(256 << 20))),
        await settle(invoke('sign_in', pad(64 << 20))),
        // Under the bound in UTF-16 units, over it in UTF-8 bytes.
        await settle(invoke('echo', {text: '\u00e9'.repeat(600 * 1024)})),
        await settle(post(JSON.stringify({name: 'paths_info', args: pad(4 << 20)}))),
      ];)~"),
            R"~([["err","Command call too large: more than 1048576 bytes"],)~"
            R"~(["err","Command call too large: more than 1048576 bytes"],)~"
            R"~(["err","Command call too large: more than 1048576 bytes"],)~"
            R"~(["err","{\"error\":\"Command call too large: more than 1048576 bytes\"}"]])~");
  // Just under the bound still goes through.
  EXPECT_EQ(page_eval("return (await window.veldHub.core.invoke('echo', {text: 'x'.repeat(1000 * "
                      "1000)})).length;"),
            "1000000");
  EXPECT_EQ(page_eval("return await window.veldHub.core.invoke('echo', {text: 'still here'});"),
            R"("still here")");
}

// Dialogs asked for while one is open wait their turn: one on screen at a time, in order, and
// each promise settles when its own dialog is dismissed.
TEST_F(Window, DialogsWaitTheirTurn) {
  const auto visible_dialogs = [] {
    int n = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
      if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) ++n;
    }
    g_list_free(windows);
    return n;
  };
  page_eval(R"~(
      window.settled = [];
      for (const text of ['first', 'second', 'third'])
        window.veldHub.dialog.message(text, {kind: 'error'}).then(() => window.settled.push(text));
      return null;)~");
  for (const char* text : {"first", "second", "third"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(spin_until(
        [&] { return open_dialog(*shell_) && open_dialog(*shell_)->text == text; }, 10s));
    // Give a second dialog every chance to appear on top before counting.
    page_eval("await new Promise((r) => setTimeout(r, 100)); return null;");
    EXPECT_EQ(visible_dialogs(), 1);
    EXPECT_TRUE(dismiss_open_dialog(*shell_));
  }
  EXPECT_EQ(page_eval("for (let i = 0; i < 100 && window.settled.length < 3; i++) "
                      "await new Promise((r) => setTimeout(r, 20)); return window.settled;"),
            R"(["first","second","third"])");
  EXPECT_EQ(visible_dialogs(), 0);
}

// The page runs under a policy that lets in only its own files: markup that reaches the page
// can run no script and open no frame, so nothing but the page itself can post to the bridge.
TEST_F(Window, InjectedMarkupRunsNothingAndFramesNothing) {
  EXPECT_EQ(page_eval(R"~(
      window.ran = [];
      const box = document.createElement('div');
      box.innerHTML = '<img src="missing.png" onerror="window.ran.push(\'handler\')">' +
          '<iframe id="same" src="veld://localhost/index.html"></iframe>' +
          '<iframe srcdoc="<script>parent.ran.push(\'srcdoc\')</scr' + 'ipt>"></iframe>';
      document.body.appendChild(box);
      const inline = document.createElement('script');
      inline.textContent = "window.ran.push('inline')";
      document.body.appendChild(inline);
      await new Promise((r) => setTimeout(r, 500));
      let framed = null;
      try {
        framed = document.getElementById('same').contentDocument.querySelector('#signin-form') !== null;
      } catch (e) {
        framed = 'blocked';
      }
      box.remove();
      inline.remove();
      return [window.ran, framed];)~"),
            R"~([[],false])~");
}

TEST_F(Window, PageCannotLeaveItsOrigin) {
  EXPECT_EQ(page_eval(R"~(
      const opened = window.open('veld://localhost/index.html');
      location.href = 'https://example.com/';
      await new Promise(r => setTimeout(r, 300));
      return [opened, location.href];)~"),
            R"~([null,"veld://localhost/index.html"])~");
}

// The menu bar's entries, "Label" or "Label [accelerator]", menu by menu.
std::vector<std::string> menu_entries(GtkWindow* window) {
  GtkWidget* layout = gtk_bin_get_child(GTK_BIN(window));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(layout));
  std::vector<std::string> out;
  GList* menus = gtk_container_get_children(GTK_CONTAINER(parts->data));
  for (GList* m = menus; m; m = m->next) {
    out.push_back(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(m->data))) + ":");
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
    for (GList* i = items; i; i = i->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
      std::string entry = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(i->data));
      for (GList* c = closures; c; c = c->next) {
        GtkAccelKey* key = gtk_accel_group_find(
            gtk_accel_group_from_accel_closure(static_cast<GClosure*>(c->data)),
            [](GtkAccelKey*, GClosure* closure, gpointer wanted) -> gboolean {
              return closure == wanted;
            },
            c->data);
        if (key) {
          char* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
          entry += " [" + std::string(name) + "]";
          g_free(name);
        }
      }
      g_list_free(closures);
      out.push_back(entry);
    }
    g_list_free(items);
  }
  g_list_free(menus);
  g_list_free(parts);
  return out;
}

TEST_F(Window, HasTheStandardMenus) {
  EXPECT_EQ(menu_entries(window()), (std::vector<std::string>{"VELD Hub:",
                                                              "About VELD Hub",
                                                              "Quit VELD Hub [<Primary>q]",
                                                              "File:",
                                                              "Close Window [<Primary>w]",
                                                              "Edit:",
                                                              "Undo [<Primary>z]",
                                                              "Redo [<Primary><Shift>z]",
                                                              "Cut [<Primary>x]",
                                                              "Copy [<Primary>c]",
                                                              "Paste [<Primary>v]",
                                                              "Select All [<Primary>a]",
                                                              "View:",
                                                              "Full Screen [F11]",
                                                              "Window:",
                                                              "Minimize [<Primary>m]",
                                                              "Zoom",
                                                              "Help:",
                                                              "VELD Hub Support",
                                                              "Show Plug-ins Folder"}));
}

TEST_F(Window, HelpMenuOpensTheSupportPageAndThePlugInsFolder) {
  help_calls.clear();
  GtkWidget* layout = gtk_bin_get_child(GTK_BIN(window()));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(layout));
  GList* menus = gtk_container_get_children(GTK_CONTAINER(parts->data));
  GtkWidget* help = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_last(menus)->data));
  GList* items = gtk_container_get_children(GTK_CONTAINER(help));
  for (GList* i = items; i; i = i->next) gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
  g_list_free(items);
  g_list_free(menus);
  g_list_free(parts);
  std::string base = hub_link(Environment()).api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  EXPECT_EQ(help_calls,
            (std::vector<std::string>{"open_url " + base + "/support", "show_plugins_folder"}));
}

TEST_F(Window, EditMenuActsOnTheFocusedField) {
  auto activate = [](const char* label) {
    GtkWidget* layout = gtk_bin_get_child(GTK_BIN(window()));
    GList* parts = gtk_container_get_children(GTK_CONTAINER(layout));
    GList* menus = gtk_container_get_children(GTK_CONTAINER(parts->data));
    for (GList* m = menus; m; m = m->next) {
      GList* items = gtk_container_get_children(
          GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data))));
      for (GList* i = items; i; i = i->next) {
        if (!GTK_IS_SEPARATOR_MENU_ITEM(i->data) &&
            std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) == label) {
          gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
        }
      }
      g_list_free(items);
    }
    g_list_free(menus);
    g_list_free(parts);
  };
  page_eval(
      "while (document.getElementById('signin').hidden) await new Promise((r) => setTimeout(r, "
      "10));"
      "const e = document.getElementById('email'); e.value = 'someone@veld.test'; e.focus(); "
      "return 0;");
  activate("Select All");
  activate("Cut");
  EXPECT_EQ(page_eval("return document.getElementById('email').value;"), R"("")");
  activate("Undo");
  EXPECT_EQ(page_eval("return document.getElementById('email').value;"), R"("someone@veld.test")");
  page_eval("document.getElementById('email').value = ''; return 0;");
}

TEST_F(Window, StartsAt900x660AndStopsShrinkingAt760x560) {
  int width = 0, height = 0;
  gtk_window_get_size(window(), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 660);

  gtk_window_resize(window(), 300, 200);
  spin_until(
      [&] {
        gtk_window_get_size(window(), &width, &height);
        return width != 900;
      },
      5s);
  EXPECT_EQ(width, 760);
  EXPECT_EQ(height, 560);

  // The limit is also told to the window manager, which enforces it on the user's drags.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window()));
  EXPECT_GE(gdk_window_get_width(native), 760);

  gtk_window_resize(window(), 900, 660);
  spin_until(
      [&] {
        gtk_window_get_size(window(), &width, &height);
        return width == 900;
      },
      5s);
}

// On request (PAGE_SCREENSHOT_DIR set), a picture of the window for a person to review.
TEST_F(Window, Screenshot) {
  const char* dir = std::getenv("PAGE_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "PAGE_SCREENSHOT_DIR is not set";
  std::filesystem::create_directories(dir);
  page_eval("await new Promise(r => requestAnimationFrame(() => setTimeout(r, 300))); return 0;");
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window()));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native),
                                               gdk_window_get_height(native));
  ASSERT_NE(shot, nullptr);
  const std::string path = std::string(dir) + "/window.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

}  // namespace
}  // namespace veld
