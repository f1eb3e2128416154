// The single doorway between the page (or the headless runner) and the core's commands.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/call.h"
#include "app/services.h"
#include "base/json.h"

namespace veld {

struct Command;

class Dispatcher {
 public:
  // table defaults to the application's command table; tests may hand their own.
  explicit Dispatcher(Services services);
  Dispatcher(Services services, std::span<const Command> table)
      : services_(std::move(services)), table_(table) {}

  // False when name is not a command (nothing is replied). Otherwise reply is called exactly
  // once: before returning for the commands that run on the caller's thread, later from a
  // task for the others.
  bool dispatch(std::string_view name, json::Value args, ReplyFn reply) const;

 private:
  Services services_;
  std::span<const Command> table_;
};

}  // namespace veld
