// Quitting the real application while commands are in flight: the window goes at once, the
// process exits 0 soon after, and an install that is extracting finishes whole. The binary is
// started by WebKitWebDriver (through a small wrapper that records how it ended), driven
// through its page, and quit the way a user quits it: Ctrl+Q on its window. (Closing the
// window takes the same way out, but a window driven through WebDriver does not close.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sha256.h"
#include "raw_hub.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

// Last: Xlib's macros (Status, Bool, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace veld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Until the run time's network waits give up at shutdown, the Hub lets the waiting requests
// go once the window is gone, so that the process can end at all.
constexpr bool kHubLetsGoAtQuit = false;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The application's main window on the X display, found by its title.
class XScreen {
 public:
  XScreen() : display_(XOpenDisplay(nullptr)) {
    // A window may go between listing it and asking about it; that is no failure.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~XScreen() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

  Window main_window() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      char* name = nullptr;
      if (XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == IsViewable && XFetchName(display_, children[i], &name) && name) {
        if (std::string(name) == "VELD Hub") found = children[i];
      }
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }

  void press_ctrl(Window window, KeySym key) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, control, True, 0);
    XTestFakeKeyEvent(display_, q, True, 0);
    XTestFakeKeyEvent(display_, q, False, 0);
    XTestFakeKeyEvent(display_, control, False, 0);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The application under WebKitWebDriver, with its HOME and Hub.
class App {
 public:
  App(const fs::path& home, const std::string& hub)
      : home_(home), port_(free_port()), driver_("127.0.0.1", port_) {
    // The wrapper is what the driver starts: it runs the application and records its status.
    wrapper_ = home_ / "app-wrapper";
    status_ = home_ / "app-status";
    test::write_file(wrapper_, "#!/bin/sh\n\"" APP_PATH "\" \"$@\"\necho $? > \"" +
                                   status_.string() + ".part\"\nmv \"" + status_.string() +
                                   ".part\" \"" + status_.string() + "\"\n");
    fs::permissions(wrapper_, fs::perms::owner_all);
    driver_pid_ =
        spawn({"/usr/bin/WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port_)},
              {"HOME=" + home_.string(), "TARNWICK_HUB_API_BASE=" + hub, "VELD_AUTOMATION=1",
               "NO_AT_BRIDGE=1"});
    wait_for([&] { return static_cast<bool>(driver_.Get("/status")); }, 10s);
    const nlohmann::json caps = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions",
             {{"binary", wrapper_.string()}, {"args", nlohmann::json::array()}}}}}}}};
    auto created = driver_.Post("/session", caps.dump(), "application/json");
    if (created && created->status == 200)
      session_ = nlohmann::json::parse(created->body)["value"]["sessionId"];
  }

  ~App() {
    if (driver_pid_ > 0) {
      kill(driver_pid_, SIGTERM);
      waitpid(driver_pid_, nullptr, 0);
    }
  }

  bool started() const { return !session_.empty(); }

  // Runs script in the page; its return value as JSON text.
  std::string script(const std::string& source) {
    const nlohmann::json body = {{"script", source}, {"args", nlohmann::json::array()}};
    auto result =
        driver_.Post("/session/" + session_ + "/execute/sync", body.dump(), "application/json");
    return result ? nlohmann::json::parse(result->body)["value"].dump() : "no answer";
  }

  // The exit status, once the application has ended.
  std::optional<int> status() const {
    if (!fs::exists(status_)) return std::nullopt;
    return std::stoi(test::read_file(status_));
  }

 private:
  fs::path home_, wrapper_, status_;
  int port_;
  httplib::Client driver_;
  pid_t driver_pid_ = -1;
  std::string session_;
};

struct Quit : testing::Test {
  // Quits, and waits for the window to go and for the process to end.
  // Presses Ctrl+Q and waits for the window, then the process, to go; at_gone runs as soon as
  // the window has gone. How long each took is recorded for reading, never asserted: the
  // bounds here only tell "went" from "waits for what never comes".
  void quit(
      App& app, XScreen& x, test::RawHub& hub, const std::function<void()>& at_gone = [] {}) {
    const Window window = x.main_window();
    ASSERT_NE(window, 0u) << "no window titled VELD Hub";
    const auto start = Clock::now();
    x.press_ctrl(window, XK_q);
    ASSERT_TRUE(wait_for([&] { return x.main_window() == 0; }, 5s)) << "the window stayed";
    at_gone();
    window_gone = Clock::now() - start;
    if (kHubLetsGoAtQuit) hub.release();
    ASSERT_TRUE(wait_for([&] { return app.status().has_value(); }, 20s)) << "the process stayed";
    exited = Clock::now() - start;
    RecordProperty("window_gone_ms", static_cast<int>(ms(window_gone)));
    RecordProperty("exited_ms", static_cast<int>(ms(exited)));
  }

  static std::chrono::milliseconds::rep ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }

  Clock::duration window_gone{}, exited{};
};

TEST_F(Quit, WithAHundredCallsWaitingTheWindowGoesAtOnceAndTheProcessExits0) {
  test::TempDir home;
  test::RawHub hub;
  XScreen x;
  ASSERT_TRUE(x) << "no X display";
  App app(home.path(), hub.base());
  ASSERT_TRUE(app.started());
  app.script(R"~(
      for (let i = 0; i < 100; i++) window.veldHub.core.invoke('check_for_update', {});
      return 0;)~");
  ASSERT_TRUE(wait_for([&] { return hub.held() >= 100; }, 20s))
      << hub.held() << " requests arrived";

  // The hub never answers: a window or a process that waited for the calls would never go.
  quit(app, x, hub);
  EXPECT_EQ(app.status(), 0);
}

// An archive that takes a while to extract: 384 MiB of zeros in eight files.
std::string slow_archive() {
  std::vector<ZipEntry> entries{ZipEntry::folder("Gain.vst3/")};
  for (int i = 0; i < 8; ++i) {
    entries.push_back(ZipEntry::file("Gain.vst3/Contents/Resources/part" + std::to_string(i),
                                     std::string(48 << 20, '\0')));
  }
  Result<std::string> bytes = write_zip(entries);
  return bytes ? *bytes : std::string();
}

TEST_F(Quit, AnInstallThatIsExtractingFinishesWhole) {
  test::TempDir home;
  const std::string archive = slow_archive();
  ASSERT_FALSE(archive.empty());
  test::RawHub hub;
  hub.on("/api/hub/login", test::json_reply(R"({"token":"t","email":"a@veld.test"})"));
  hub.on("/api/hub/download", test::json_reply(archive));
  XScreen x;
  ASSERT_TRUE(x) << "no X display";
  App app(home.path(), hub.base());
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.script(R"~(
      const invoke = window.veldHub.core.invoke;
      return invoke('sign_in', {email: 'a@veld.test', password: 'p'}).then((a) => a.email);)~"),
            R"("a@veld.test")");
  app.script(R"~(
      window.veldHub.core.invoke('install_plugin', {plugin: {slug: 'veld-gain', name: 'VELD Gain',
          product: 'Gain', latest: {version: '1.2.0', sha256: ')~" +
             sha256_hex(archive) + R"~('}}});
      return 0;)~");
  // Quit as soon as the staging folder shows that extraction has begun.
  const fs::path vst3 = home / "Library/Audio/Plug-Ins/VST3";
  ASSERT_TRUE(wait_for(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(vst3, ec)) {
          if (e.path().filename().string().starts_with(".")) return true;
        }
        return false;
      },
      30s))
      << "extraction never began";

  // The window goes at once, before the extraction has finished; the process stays until then.
  bool installed_when_gone = true;
  quit(app, x, hub, [&] { installed_when_gone = fs::exists(vst3 / "Gain.vst3"); });
  EXPECT_FALSE(installed_when_gone) << "the window waited for the extraction";
  EXPECT_EQ(app.status(), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(fs::file_size(vst3 / ("Gain.vst3/Contents/Resources/part" + std::to_string(i))),
              48u << 20)
        << i;
  }
  EXPECT_EQ(test::read_file(home / "Library/Application Support/VELD Hub/installed.json"),
            "{\n  \"veld-gain\": \"1.2.0\"\n}");
}

}  // namespace
}  // namespace veld
