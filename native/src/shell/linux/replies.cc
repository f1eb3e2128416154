// Replies from any thread, answered on the main thread.
//
// WebKit's reply object belongs to the main thread, so it is both answered and released
// there. The answer goes back as the reply object's message text: that needs nothing but the
// reply object. Answering with a JavaScript value instead would mean creating it in the
// engine's own context for script messages, which the engine releases and replaces while
// it is idle; holding on to an old one and answering in it mixes two engine instances and
// corrupts the engine's heap.
#include <string>
#include <utility>

#include "shell/bridge.h"
#include "shell/linux/parts.h"

namespace veld {
namespace {

using ReplyHandle = Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

class PendingReply {
 public:
  PendingReply(std::shared_ptr<const ReplyGate> gate, WebKitScriptMessageReply* reply)
      : gate_(std::move(gate)), reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    // The last owner may be a worker thread: the reference goes to the main thread to go.
    g_idle_add(
        [](gpointer reply) -> gboolean {
          const ReplyHandle last(static_cast<WebKitScriptMessageReply*>(reply));
          return G_SOURCE_REMOVE;
        },
        reply_.release());
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only. After the window has gone there is no page to answer.
  void answer(const Reply& reply) {
    if (!gate_->open) return;
    webkit_script_message_reply_return_error_message(reply_.get(), reply_envelope(reply).c_str());
  }

 private:
  std::shared_ptr<const ReplyGate> gate_;
  ReplyHandle reply_;
};

}  // namespace

ReplyFn reply_channel(std::shared_ptr<const ReplyGate> gate, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(std::move(gate), reply);
  return [pending](Reply reply) {
    struct Delivery {
      std::shared_ptr<PendingReply> pending;
      Reply reply;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* delivery = static_cast<Delivery*>(data);
          delivery->pending->answer(delivery->reply);
          return G_SOURCE_REMOVE;
        },
        new Delivery{pending, std::move(reply)},
        [](gpointer data) { delete static_cast<Delivery*>(data); });
  };
}

}  // namespace veld
