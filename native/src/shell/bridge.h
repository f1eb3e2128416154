// The script bridge as both platforms' shells share it: the script the page finds its
// `invoke` in, the shape of one call's message and of its reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/call.h"
#include "base/json.h"
#include "base/result.h"

namespace veld {

// Installed before any page script runs. It posts each call as one JSON text
// {"name": ..., "args": ...} to window.webkit.messageHandlers.veld and settles the call's
// promise from the reply envelope of reply_envelope().
extern const char kBridgeScript[];

// The script message channel the bridge posts to.
inline constexpr char kBridgeChannel[] = "veld";

// The most one call's message may hold, in bytes of UTF-8. The page's largest call (an
// install with its plug-in record) is a few KiB; a call above this is refused before it is
// parsed, so no call can hold up the window for long or make the web engine carry huge strings.
inline constexpr std::size_t kMaxCallBytes = 1 << 20;

// The refusal of a call above kMaxCallBytes.
extern const std::string_view kCallTooLargeText;

struct Call {
  std::string name;
  json::Value args;
};

// One call's message. Fails with kCallTooLargeText, or with "invalid command call" when it is
// not a JSON object with a string "name" and an "args" member.
Result<Call> parse_call(std::string_view message);

// {"value":...} on success (null for an empty payload), {"error":"..."} on failure, so that a
// failure rejects with the bare error text.
std::string reply_envelope(const Reply& reply);

}  // namespace veld
