// One command call and its one reply: what the window shell, the headless runner and the
// dispatcher pass between them. It names no command: the shell passes calls through without
// knowing what any of them does.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace veld {

// Exactly one per command call: on success the result as JSON text, on failure the error text.
struct Reply {
  bool ok = false;
  std::string payload;
};
using ReplyFn = std::function<void(Reply)>;

// Takes one command call from the page. False when the name is not handled; otherwise
// reply is called exactly once, from any thread.
using CommandHandler = std::function<bool(std::string_view name, json::Value args, ReplyFn reply)>;

// The text with which a caller rejects a name the handler did not handle.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace veld
