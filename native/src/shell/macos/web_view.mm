// The web view: the embedded page served under its own origin through a URL scheme handler,
// the navigation policy that keeps the view on that origin, and the script bridge.
#include <string>
#include <utility>

#include "app/assets.h"
#include "shell/bridge.h"
#include "shell/macos/cocoa_shell.h"
#include "shell/page.h"
#include "shell/receiver.h"

namespace veld {

std::string utf8(NSString* text) {
  @autoreleasepool {
    NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
    if (bytes.length == 0) return {};
    return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
  }
}

}  // namespace veld

@implementation VeldPageHost {
  const veld::AppConfig* _config;
  const veld::Receiver* _receiver;
  std::shared_ptr<const bool> _open;
}

- (instancetype)initWithConfig:(const veld::AppConfig*)config
                      receiver:(const veld::Receiver*)receiver
                          open:(std::shared_ptr<const bool>)open {
  if ((self = [super init])) {
    _config = config;
    _receiver = receiver;
    _open = std::move(open);
  }
  return self;
}

- (WKWebView*)makeWebView {
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  // Non-persistent: the page keeps nothing, so the engine writes no caches or storage to disk.
  configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
  [configuration setURLSchemeHandler:self forURLScheme:veld::ns_string(veld::kPageScheme)];
  WKUserContentController* content = configuration.userContentController;
  WKUserScript* bridge =
      [[WKUserScript alloc] initWithSource:veld::ns_string(veld::kBridgeScript)
                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                          forMainFrameOnly:YES
                            inContentWorld:WKContentWorld.pageWorld];
  [content addUserScript:bridge];
  [content addScriptMessageHandlerWithReply:self
                               contentWorld:WKContentWorld.pageWorld
                                       name:veld::ns_string(veld::kBridgeChannel)];
  [content addScriptMessageHandlerWithReply:self
                               contentWorld:WKContentWorld.pageWorld
                                       name:veld::ns_string(veld::kDialogChannel)];

  WKWebView* view = [[WKWebView alloc] initWithFrame:NSZeroRect configuration:configuration];
  view.navigationDelegate = self;
  view.UIDelegate = self;
  const std::string start =
      std::string(veld::kPageOrigin) + std::string(_config->window.start_page);
  [view loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:veld::ns_string(start)]]];
  return view;
}

// Every request of the page's origin is answered from the embedded table; nothing else exists.
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  NSURL* url = task.request.URL;
  const veld::PageResponse page = veld::serve_page(*_config, veld::utf8(url.absoluteString));
  NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
  headers[@"Content-Type"] = veld::ns_string(page.content_type);
  if (!page.csp.empty()) headers[@"Content-Security-Policy"] = veld::ns_string(page.csp);
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:page.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  // Answered at once, so WebKit cannot stop the task in between.
  [task didReceiveResponse:response];
  [task didReceiveData:[NSData dataWithBytes:page.body.data() length:page.body.size()]];
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Nothing to stop: every task is finished before startURLSchemeTask returns.
  (void)webView;
  (void)task;
}

// The page never leaves its origin: the bridge must not end up in front of another page.
// Outside addresses are opened with open_url instead.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decide {
  (void)webView;
  const bool ours = veld::is_page_uri(veld::utf8(action.request.URL.absoluteString));
  decide(ours ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

// No new windows.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  (void)webView;
  (void)configuration;
  (void)action;
  (void)features;
  return nil;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id, NSString*))replyHandler {
  (void)controller;
  veld::ReplyFn reply = veld::reply_channel(replyHandler, _open);
  // Who posted it: the handlers exist in every frame, and only the page's main frame may call.
  WKFrameInfo* frame = message.frameInfo;
  WKSecurityOrigin* from = frame.securityOrigin;
  veld::MessageSender sender{static_cast<bool>(frame.isMainFrame),
                             veld::utf8(from.protocol) + "://" + veld::utf8(from.host)};
  if (from.port != 0) sender.origin += ":" + std::to_string(from.port);
  // The bridge script posts text; anything else is not a call, and the parser says so. A
  // message surely above the bound is refused before its text is converted.
  NSString* body = [message.body isKindOfClass:[NSString class]] ? message.body : nil;
  const std::string channel = veld::utf8(message.name);
  // Nothing may unwind into WebKit; a reply released unanswered rejects the call.
  try {
    if (body != nil && veld::surely_too_large(body.length)) {
      return reply({false, std::string(veld::kCallTooLargeText)});
    }
    veld::receive_message(*_receiver, channel, sender,
                          body != nil ? veld::utf8(body) : std::string(), std::move(reply));
  } catch (...) {
  }
}

@end
