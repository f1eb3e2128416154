// Replies to the page's calls. WebKit's reply handler belongs to the main thread: it is called
// there, and released there, whichever worker thread finishes the command.
#include <dispatch/dispatch.h>

#include <utility>

#include "shell/bridge.h"
#include "shell/macos/cocoa_shell.h"

namespace veld {
namespace {

class PendingReply {
 public:
  PendingReply(ReplyHandler handler, std::shared_ptr<const bool> open)
      : handler_([handler copy]), open_(std::move(open)) {}

  ~PendingReply() {
    if (!handler_ || [NSThread isMainThread]) return;
    // A handler released unanswered rejects the page's promise from within WebKit, which
    // must happen on the main thread: hand the last reference over to it.
    const void* handler = CFBridgingRetain(handler_);
    handler_ = nil;
    dispatch_async_f(dispatch_get_main_queue(), const_cast<void*>(handler),
                     [](void* last) { CFRelease(last); });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void answer(NSString* envelope) {
    if (!handler_ || !*open_) return;  // quitting: the page is going away
    ReplyHandler handler = handler_;
    handler_ = nil;
    // The envelope is JSON text the bridge script parses; a reply that cannot be carried as
    // text rejects the call instead of leaving it unanswered.
    handler(envelope, envelope ? nil : @"the reply is not UTF-8 text");
  }

 private:
  ReplyHandler handler_;
  std::shared_ptr<const bool> open_;
};

}  // namespace

ReplyFn reply_channel(ReplyHandler handler, std::shared_ptr<const bool> open) {
  auto pending = std::make_shared<PendingReply>(handler, std::move(open));
  return [pending](Reply reply) {
    // Built on the sending thread, so that the main thread only hands it over.
    NSString* envelope = ns_string(reply_envelope(reply));
    dispatch_async(dispatch_get_main_queue(), ^{
      pending->answer(envelope);
    });
  };
}

}  // namespace veld
