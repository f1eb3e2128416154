// The standard main menu. Every standard item sends its action along the responder chain, so
// editing reaches the web view, full screen and the window commands reach the window, and the
// application commands reach NSApp. The Help menu's entries run commands, as the page's calls
// do.
#include <functional>
#include <string>
#include <utility>

#include "shell/macos/cocoa_shell.h"

// The target of an item that runs a function when chosen.
@interface VeldMenuAction : NSObject
- (instancetype)initWithAction:(std::function<void()>)action NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;
- (void)choose:(id)sender;
@end

@implementation VeldMenuAction {
  std::function<void()> _action;
}

- (instancetype)initWithAction:(std::function<void()>)action {
  if ((self = [super init])) _action = std::move(action);
  return self;
}

- (void)choose:(id)sender {
  (void)sender;
  if (_action) _action();
}

@end

namespace veld {
namespace {

constexpr NSEventModifierFlags kCommand = NSEventModifierFlagCommand;

NSMenu* add_menu(NSMenu* bar, NSString* title) {
  NSMenuItem* holder = [bar addItemWithTitle:title action:nil keyEquivalent:@""];
  NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
  holder.submenu = menu;
  return menu;
}

void add_item(NSMenu* menu, NSString* title, SEL action, NSString* key = @"",
              NSEventModifierFlags modifiers = kCommand) {
  NSMenuItem* item = [menu addItemWithTitle:title action:action keyEquivalent:key];
  item.keyEquivalentModifierMask = modifiers;
}

void add_separator(NSMenu* menu) {
  [menu addItem:[NSMenuItem separatorItem]];
}

void add_command_item(NSMenu* menu, const std::string& title, std::function<void()> action) {
  VeldMenuAction* target = [[VeldMenuAction alloc] initWithAction:std::move(action)];
  NSString* text = ns_string(title);
  NSMenuItem* item = [menu addItemWithTitle:(text != nil ? text : @"")
                                     action:@selector(choose:)
                              keyEquivalent:@""];
  item.target = target;
  item.representedObject = target;  // an item does not keep its target alive
}

}  // namespace

void install_main_menu(const AppConfig& config, CommandHandler handler) {
  NSString* product = ns_string(config.identity.product_name);
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

  // The first menu is the application menu; the system titles it with the product's name.
  NSMenu* app = add_menu(bar, product);
  add_item(app, [@"About " stringByAppendingString:product],
           @selector(orderFrontStandardAboutPanel:));
  add_separator(app);
  add_item(app, [@"Hide " stringByAppendingString:product], @selector(hide:), @"h");
  add_item(app, @"Hide Others", @selector(hideOtherApplications:), @"h",
           kCommand | NSEventModifierFlagOption);
  add_item(app, @"Show All", @selector(unhideAllApplications:));
  add_separator(app);
  add_item(app, [@"Quit " stringByAppendingString:product], @selector(terminate:), @"q");

  NSMenu* file = add_menu(bar, @"File");
  add_item(file, @"Close Window", @selector(performClose:), @"w");

  NSMenu* edit = add_menu(bar, @"Edit");
  add_item(edit, @"Undo", @selector(undo:), @"z");
  add_item(edit, @"Redo", @selector(redo:), @"z", kCommand | NSEventModifierFlagShift);
  add_separator(edit);
  add_item(edit, @"Cut", @selector(cut:), @"x");
  add_item(edit, @"Copy", @selector(copy:), @"c");
  add_item(edit, @"Paste", @selector(paste:), @"v");
  add_item(edit, @"Select All", @selector(selectAll:), @"a");

  // AppKit retitles this item "Exit Full Screen" while the window is full screen.
  NSMenu* view = add_menu(bar, @"View");
  add_item(view, @"Enter Full Screen", @selector(toggleFullScreen:), @"f",
           kCommand | NSEventModifierFlagControl);

  NSMenu* window = add_menu(bar, @"Window");
  add_item(window, @"Minimize", @selector(performMiniaturize:), @"m");
  add_item(window, @"Zoom", @selector(performZoom:));

  NSMenu* help = add_menu(bar, @"Help");
  for (const MenuCommand& entry : config.help_menu) {
    add_command_item(help, std::string(entry.label), [handler, entry] {
      // As the page's own calls; the outcome is not shown, like the page's open_url.
      if (handler) (void)handler(entry.command, entry.args(), [](Reply) {});
    });
  }

  NSApp.mainMenu = bar;
  NSApp.windowsMenu = window;  // AppKit lists the open windows here
  NSApp.helpMenu = help;       // and adds its help search field here
}

}  // namespace veld
