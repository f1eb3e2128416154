// The command table: every command the page may call, how it runs, and its body.
#pragma once

#include <span>
#include <string_view>

#include "app/args.h"
#include "app/services.h"
#include "hub/records.h"

namespace veld {

enum class Runs { on_caller, as_task };

struct Command {
  std::string_view name;
  Runs runs;
  Result<Json> (*body)(const Services&, const Args&);
};

std::span<const Command> command_table();

// Exact, case-sensitive match; nullptr when there is no such command.
const Command* find_command(std::span<const Command> table, std::string_view name);

}  // namespace veld
