#include "app/commands.h"

#include <array>

#include "app/open_url.h"
#include "install/install.h"
#include "session/session.h"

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

Result<Json> sign_in_command(const Services& services, const Args& args) {
  Result<std::string> email = args.text("email");
  if (!email) return std::move(email).take_error();
  Result<std::string> password = args.text("password");
  if (!password) return std::move(password).take_error();
  Result<Account> account = sign_in(services.secrets, *email, *password);
  if (!account) return std::move(account).take_error();
  return to_json(*account);
}

Result<Json> restore_session_command(const Services& services, const Args&) {
  Result<std::optional<Account>> account = restore_session(services.secrets);
  if (!account) return std::move(account).take_error();
  if (!*account) return Json(nullptr);
  return to_json(**account);
}

Result<Json> sign_out_command(const Services& services, const Args&) {
  sign_out(services.secrets);
  return Json(nullptr);
}

Result<Json> install_plugin_command(const Services& services, const Args& args) {
  Result<Plugin> plugin = args.plugin("plugin");
  if (!plugin) return std::move(plugin).take_error();
  Result<std::string> version = install_plugin(services.secrets, *plugin);
  if (!version) return std::move(version).take_error();
  return Json(std::move(*version));
}

Result<Json> uninstall_plugin_command(const Services&, const Args& args) {
  Result<Plugin> plugin = args.plugin("plugin");
  if (!plugin) return std::move(plugin).take_error();
  return null_reply(uninstall_plugin(*plugin));
}

constexpr std::array kCommands{
    Command{"open_url", Runs::on_caller, open_url_command},
    Command{"sign_in", Runs::as_task, sign_in_command},
    Command{"restore_session", Runs::as_task, restore_session_command},
    Command{"sign_out", Runs::as_task, sign_out_command},
    Command{"install_plugin", Runs::as_task, install_plugin_command},
    Command{"uninstall_plugin", Runs::as_task, uninstall_plugin_command},
};

}  // namespace

std::span<const Command> command_table() {
  return kCommands;
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const Command& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace veld
