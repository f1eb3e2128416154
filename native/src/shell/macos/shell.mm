// The macOS window shell: an AppKit application with the standard main menu, one window
// holding a WKWebView that shows the embedded page, and the script bridge. Quit goes through
// NSApp's termination, so Quit, the last window closing and the system's own requests (log
// out, Dock) all take the same road: the window goes, network waits are abandoned, running
// tasks finish, and AppKit ends the process with status 0.
#include "shell/shell.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/assets.h"
#include "app/executor.h"
#include "base/shutdown.h"
#include "shell/bridge.h"
#include "shell/dialog_queue.h"
#include "shell/macos/cocoa_shell.h"
#include "shell/receiver.h"

@interface VeldAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithShutDown:(std::function<void()>)shut_down NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;
@end

@implementation VeldAppDelegate {
  std::function<void()> _shutDown;
}

- (instancetype)initWithShutDown:(std::function<void()>)shut_down {
  if ((self = [super init])) _shutDown = std::move(shut_down);
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  // Started from a terminal the process is not brought forward on its own.
  [NSApp activateIgnoringOtherApps:YES];
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)application {
  (void)application;
  return YES;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)application {
  (void)application;
  _shutDown();
  return NSTerminateNow;
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)application {
  (void)application;
  return YES;
}

@end

namespace veld {
namespace {

class CocoaShell final : public Shell {
 public:
  CocoaShell(const AppConfig& config, CommandHandler handler, std::unique_ptr<Executor> executor)
      : config_(config),
        executor_(std::move(executor)),
        dialogs_([this](const MessageDialog& dialog, std::function<void()> dismissed) {
          show_dialog(dialog, std::move(dismissed));
        }) {
    receiver_.handler = std::move(handler);
    receiver_.dialog = [this](const MessageDialog& dialog, std::function<void()> dismissed) {
      dialogs_.push(dialog, std::move(dismissed));
    };
  }
  ~CocoaShell() override { shut_down(); }

  Status create();
  // AppKit ends the process from inside the loop once the application terminates, so this
  // does not return.
  void run() override { [NSApp run]; }

 private:
  void show_dialog(const MessageDialog& dialog, std::function<void()> dismissed);
  void shut_down();

  const AppConfig& config_;
  std::unique_ptr<Executor> executor_;
  DialogQueue dialogs_;
  Receiver receiver_;
  // False once quitting; main thread only.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
  // Held here because NSApp and the web view hold their delegates weakly.
  VeldAppDelegate* delegate_ = nil;
  VeldPageHost* host_ = nil;
  NSWindow* window_ = nil;
  WKWebView* web_view_ = nil;
};

// A sheet on the main window. The text is the alert's headline; a title other than the
// product's name (which the alert's icon already says) goes above it, the text below. The
// dialog queue shows one at a time, so sheets never stack.
void CocoaShell::show_dialog(const MessageDialog& dialog, std::function<void()> dismissed) {
  if (!window_) return;  // quitting: the page and its promise go too
  NSAlert* alert = [[NSAlert alloc] init];
  alert.alertStyle = dialog.error ? NSAlertStyleCritical : NSAlertStyleInformational;
  const bool own_title = !dialog.title.empty() && dialog.title != config_.identity.product_name;
  // Nil only for bytes that are not UTF-8, which the bridge never sends.
  NSString* text = ns_string(dialog.text);
  if (text == nil) text = @"";
  if (own_title) {
    NSString* title = ns_string(dialog.title);
    alert.messageText = title != nil ? title : @"";
    alert.informativeText = text;
  } else {
    alert.messageText = text;
  }
  [alert addButtonWithTitle:@"OK"];
  // Called on the main thread once the user dismisses it.
  auto settle = std::make_shared<std::function<void()>>(std::move(dismissed));
  [alert beginSheetModalForWindow:window_
                completionHandler:^(NSModalResponse) {
                  (*settle)();
                }];
}

// Main thread; runs once.
void CocoaShell::shut_down() {
  if (!*open_) return;
  *open_ = false;  // replies from now on have no page to go to
  if (web_view_) {
    [web_view_.configuration.userContentController removeAllScriptMessageHandlers];
    web_view_.navigationDelegate = nil;
    web_view_.UIDelegate = nil;
  }
  // Off the screen at once; not closed, which would ask AppKit to terminate a second time.
  [window_ orderOut:nil];
  request_shutdown();   // network waits give up now
  executor_->finish();  // file work under way (extraction, move, registry) completes
}

Status CocoaShell::create() {
  const WindowConfig& w = config_.window;
  if (!find_asset(config_.assets, w.start_page)) {
    return fail("start page " + std::string(w.start_page) + " is not among the embedded assets");
  }

  [NSApplication sharedApplication];
  // A regular application with a Dock icon and the menu bar, also when started outside the
  // bundle.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  delegate_ = [[VeldAppDelegate alloc] initWithShutDown:[this] { shut_down(); }];
  NSApp.delegate = delegate_;
  install_main_menu(config_.identity);

  host_ = [[VeldPageHost alloc] initWithConfig:&config_ receiver:&receiver_ open:open_];
  web_view_ = [host_ makeWebView];

  // One window, so no tab bar and no tab items in the menus.
  NSWindow.allowsAutomaticWindowTabbing = NO;
  window_ = [[NSWindow alloc]
      initWithContentRect:NSMakeRect(0, 0, w.inner_size.width, w.inner_size.height)
                styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                          NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable
                  backing:NSBackingStoreBuffered
                    defer:NO];
  window_.releasedWhenClosed = NO;  // ARC owns it
  window_.identifier = ns_string(w.label);
  window_.title = ns_string(w.title);
  window_.contentMinSize = NSMakeSize(w.min_inner_size.width, w.min_inner_size.height);
  window_.collectionBehavior |= NSWindowCollectionBehaviorFullScreenPrimary;
  window_.contentView = web_view_;
  [window_ center];
  [window_ makeKeyAndOrderFront:nil];
  [window_ makeFirstResponder:web_view_];
  return {};
}

}  // namespace

Result<std::unique_ptr<Shell>> ShellBuilder::build(const AppConfig& config) {
  if (!executor_) return fail("the shell builder was already used");
  @autoreleasepool {
    auto shell = std::make_unique<CocoaShell>(config, std::move(handler_), std::move(executor_));
    if (Status created = shell->create(); !created) return std::move(created).take_error();
    return std::unique_ptr<Shell>(std::move(shell));
  }
}

}  // namespace veld
