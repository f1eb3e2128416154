// The smoke test's half inside the application: the page is polled until it has loaded and
// the bridge is there, then one script runs in the page's own world and makes the calls.
#include <dispatch/dispatch.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/macos/cocoa_shell.h"
#include "shell/macos/smoke.h"

namespace veld {
namespace {

constexpr int kPolls = 600;  // ten a second: a minute for the page to load
constexpr int64_t kPollInterval = 100 * NSEC_PER_MSEC;

// "HREF READY_STATE TYPE_OF_INVOKE"; "veld://localhost/index.html complete function" once the
// page is there with the bridge.
constexpr char kProbe[] =
    "location.href + ' ' + document.readyState + ' ' + "
    "typeof (window.veldHub && window.veldHub.core && window.veldHub.core.invoke)";

// An async function body with the arguments bound (the call bound) and channel. Three calls:
// paths_info as the page would make it; one just over the bound through invoke, which the
// bridge script refuses; and the same text posted straight to the channel, around the script,
// which the shell must refuse. A reply is judged as the bridge script judges it.
constexpr char kChecks[] = R"JS(
  const lines = [];
  const text = (e) => (e instanceof Error ? e.message : String(e));
  // A reply envelope with an error, or a rejection whose message is no envelope, is a refusal.
  const judged = (reply, rejected) => {
    try {
      const r = JSON.parse(reply);
      if (r !== null && typeof r === 'object' && 'error' in r) return 'refused ' + r.error;
    } catch (e) {
      if (rejected) return 'refused ' + reply;
    }
    return 'answered ' + String(reply).slice(0, 200);
  };
  try {
    lines.push('paths_info: ' + JSON.stringify(await window.veldHub.core.invoke('paths_info', {})));
  } catch (e) {
    lines.push('paths_info: failed ' + text(e));
  }
  const padding = 'x'.repeat(bound + 1);
  try {
    await window.veldHub.core.invoke('paths_info', {padding: padding});
    lines.push('invoke over the bound: answered');
  } catch (e) {
    lines.push('invoke over the bound: refused ' + text(e));
  }
  const message = JSON.stringify({name: 'paths_info', args: {padding: padding}});
  try {
    const reply = await window.webkit.messageHandlers[channel].postMessage(message);
    lines.push('post over the bound: ' + judged(reply, false));
  } catch (e) {
    lines.push('post over the bound: ' + judged(text(e), true));
  }
  return lines.join('\n');
)JS";

void finish(NSString* report, NSString* lines) {
  NSError* error = nil;
  if (![[lines stringByAppendingString:@"\n"] writeToFile:report
                                               atomically:YES
                                                 encoding:NSUTF8StringEncoding
                                                    error:&error]) {
    NSLog(@"smoke test: cannot write %@: %@", report, error.localizedDescription);
  }
  [NSApp terminate:nil];
}

void run_checks(WKWebView* view, NSString* report, NSString* href) {
  NSString* page = [@"page: " stringByAppendingString:href];
  [view callAsyncJavaScript:ns_string(kChecks)
      arguments:@{
        @"bound" : @(kMaxCallBytes),
        @"channel" : ns_string(kBridgeChannel)
      }
      inFrame:nil
      inContentWorld:WKContentWorld.pageWorld
      completionHandler:^(id result, NSError* error) {
        NSString* lines =
            [result isKindOfClass:[NSString class]]
                ? result
                : [@"checks: failed " stringByAppendingString:error ? error.localizedDescription
                                                                    : @"no text came back"];
        finish(report, [NSString stringWithFormat:@"%@\n%@", page, lines]);
      }];
}

void poll(WKWebView* view, NSString* report, int left) {
  [view evaluateJavaScript:ns_string(kProbe)
         completionHandler:^(id result, NSError* error) {
           (void)error;  // not loaded yet: tried again
           NSString* probe = [result isKindOfClass:[NSString class]] ? result : @"";
           NSString* ready = @" complete function";
           if ([probe hasSuffix:ready]) {
             run_checks(view, report, [probe substringToIndex:probe.length - ready.length]);
           } else if (left == 0) {
             finish(report, [@"page: did not load; last seen: " stringByAppendingString:probe]);
           } else {
             dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kPollInterval),
                            dispatch_get_main_queue(), ^{
                              poll(view, report, left - 1);
                            });
           }
         }];
}

}  // namespace

void start_smoke_test(WKWebView* web_view, const Environment& environment) {
  const std::optional<std::string> report = environment.non_empty("VELD_SMOKE_REPORT");
  if (!report) return;
  NSString* path = ns_string(*report);
  if (!path) return;
  dispatch_async(dispatch_get_main_queue(), ^{
    poll(web_view, path, kPolls);
  });
}

}  // namespace veld
