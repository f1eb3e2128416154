#include "app/commands.h"

#include <array>

#include "app/open_url.h"

namespace veld {
namespace {

// Adapts a body's typed outcome to the reply's JSON value.
Result<Json> null_reply(Status s) {
  if (!s) return std::move(s).take_error();
  return Json(nullptr);
}

Result<Json> open_url_command(const Services& services, const Args& args) {
  Result<std::string> url = args.text("url");
  if (!url) return std::move(url).take_error();
  return null_reply(open_url(services.launcher, *url));
}

constexpr std::array kCommands{
    Command{"open_url", Runs::on_caller, open_url_command},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const Command& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace veld
