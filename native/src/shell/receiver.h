// Receiving the page's messages, as both platforms' shells share it. A platform hands over
// the channel a message came on, who posted it, its text and the way back; everything else
// (the sender check, the size bound, parsing, dispatch and the refusals) happens here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/call.h"
#include "shell/bridge.h"

namespace veld {

// Who posted a message, as far as the platform can tell.
struct MessageSender {
  bool main_frame = false;
  std::string origin;  // "scheme://host[:port]" of the posting frame's page
};

// Shows one dialog and calls dismissed once, when the user has dismissed it.
using DialogFn = std::function<void(const MessageDialog&, std::function<void()> dismissed)>;

struct Receiver {
  CommandHandler handler;
  DialogFn dialog;
};

// The refusal of a message that does not come from the main frame of the page's origin.
extern const std::string_view kNotFromPageText;

// Whether a message of this many UTF-16 code units is surely above kMaxCallBytes, so that it
// can be refused before its text is converted (no code unit is shorter than one UTF-8 byte).
inline bool surely_too_large(std::size_t utf16_length) {
  return utf16_length > kMaxCallBytes;
}

// One message from the page. reply is called exactly once: at once for a refusal, when the
// command answers for a call, and once the dialog is dismissed for a dialog.
void receive_message(const Receiver& receiver, std::string_view channel,
                     const MessageSender& sender, std::string_view text, ReplyFn reply);

}  // namespace veld
