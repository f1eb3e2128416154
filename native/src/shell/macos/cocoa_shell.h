// What the parts of the macOS shell share. Objective-C++ (ARC) only: nothing outside
// shell/macos/ includes it, so no AppKit or WebKit type reaches a shared header.
#pragma once

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/call.h"
#include "app/config.h"
#include "shell/receiver.h"

namespace veld {

// UTF-8 text to NSString; nil when the bytes are not UTF-8.
inline NSString* ns_string(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

// NSString to UTF-8 text; a lone surrogate becomes "?". Empty for nil.
std::string utf8(NSString* text);

// menus.mm: installs the standard main menu as the application's menu bar; the Help menu's
// entries (config.help_menu) go to handler.
void install_main_menu(const AppConfig& config, CommandHandler handler);

// replies.mm: one call's way back to the page through WebKit's reply handler.
using ReplyHandler = void (^)(id reply, NSString* error_message);
// The reply is handed over on the main thread, whichever thread sends it; when *open is false
// by then (the application is quitting), it is dropped. open is read on the main thread only.
ReplyFn reply_channel(ReplyHandler handler, std::shared_ptr<const bool> open);

}  // namespace veld

// web_view.mm: serves the embedded page under its own origin, keeps the web view on it and
// hands the page's messages to receiver, which must outlive it. The web view holds it weakly as its
// delegates: keep it alive.
@interface VeldPageHost : NSObject <WKURLSchemeHandler,
                                    WKNavigationDelegate,
                                    WKUIDelegate,
                                    WKScriptMessageHandlerWithReply>
- (instancetype)initWithConfig:(const veld::AppConfig*)config
                      receiver:(const veld::Receiver*)receiver
                          open:(std::shared_ptr<const bool>)open NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;
// A web view showing the start page, with the bridge installed.
- (WKWebView*)makeWebView;
@end
