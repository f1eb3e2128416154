/*
 * Refuses messages from anywhere but the page's main frame, then routes a dialog request to the
 * dialog function or parses a command call and dispatches it.
 */
#include "shell/receiver.h"

#include <utility>

#include "shell/page.h"

namespace veld {

const std::string_view kNotFromPageText =
    "Command calls are accepted only from the application's own page";

void receive_message(const Receiver& receiver, std::string_view channel,
                     const MessageSender& sender, std::string_view text, ReplyFn reply) {
  // The handlers exist in every frame of the view; only the page itself may use them.
  if (!sender.main_frame || sender.origin != kPageOrigin) {
    return reply({false, std::string(kNotFromPageText)});
  }
  if (channel == kDialogChannel) {
    Result<MessageDialog> dialog = parse_dialog(text);
    if (!dialog) return reply({false, dialog.error()});
    if (!receiver.dialog) return reply({false, "no window to show a dialog on"});
    // The reply is held inside the dismissal callback and resolves with "null" only once the
    // dialog is gone.
    receiver.dialog(*dialog, [reply = std::move(reply)] { reply({true, "null"}); });
    return;
  }
  Result<Call> call = parse_call(text);
  if (!call) return reply({false, call.error()});
  // False from the handler means the name is unknown; only args was moved, so call->name is still
  // usable below.
  if (!receiver.handler || !receiver.handler(call->name, std::move(call->args), reply)) {
    reply({false, command_not_found_text(call->name)});
  }
}

}  // namespace veld
