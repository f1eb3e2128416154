#include "app/commands.h"

#include <array>

#include "app/open_url.h"
#include "base/file_io.h"
#include "base/system_error.h"
#include "catalog/catalog_view.h"
#include "catalog/session_view.h"
#include "hub/client.h"
#include "install/bundles.h"
#include "install/cancel.h"
#include "install/folders.h"
#include "install/install.h"
#include "install/progress.h"
#include "platform/launcher.h"
#include "session/session.h"
#include "update/update_check.h"

namespace veld {
namespace {

// Turns a body's typed outcome into the reply's JSON value: records as objects, texts as
// strings, an absent value and a bare success as null.
template <class T>
Json to_reply(const T& value) {
  return to_json(value);
}
inline Json to_reply(const std::string& text) {
  return Json(text);
}
template <class T>
Json to_reply(const std::optional<T>& value) {
  return value ? to_reply(*value) : Json(nullptr);
}

template <class T>
Result<Json> reply(Result<T> outcome) {
  if (!outcome) return std::move(outcome).take_error();
  return to_reply(*outcome);
}
inline Result<Json> reply(Status outcome) {
  if (!outcome) return std::move(outcome).take_error();
  return Json(nullptr);
}

Result<Json> open_url_command(const Services& services, const Args& args) {
  Result<std::string> url = args.text("url");
  if (!url) return std::move(url).take_error();
  return reply(open_url(services.launcher, *url));
}

Result<Json> sign_in_command(const Services& services, const Args& args) {
  Result<std::string> email = args.text("email");
  if (!email) return std::move(email).take_error();
  Result<std::string> password = args.text("password");
  if (!password) return std::move(password).take_error();
  return reply(begin_session(services.secrets, services.hub, services.folders, *email, *password));
}

Result<Json> restore_session_command(const Services& services, const Args&) {
  return reply(resume_session(services.secrets, services.hub, services.folders));
}

Result<Json> sign_out_command(const Services& services, const Args&) {
  end_session(services.secrets, services.hub, services.folders);
  return Json(nullptr);
}

// What the stored session has come to, without the network, so that the page can tell an
// ended session (a 401 to any request) from other failures: {"state": "signed_in" | "ended" |
// "signed_out"}.
Result<Json> session_status_command(const Services& services, const Args&) {
  Json status = Json::object();
  status["state"] = session_state_text(session_state(services.secrets));
  return status;
}

Result<Json> install_plugin_command(const Services& services, const Args& args) {
  Result<Plugin> plugin = args.plugin("plugin");
  if (!plugin) return std::move(plugin).take_error();
  Result<std::string> version =
      install_plugin(services.secrets, services.hub, services.folders, *plugin);
  // What removal needs later, also without the Hub; the install stands whatever happens here.
  if (version)
    (void)remember_bundle(services.folders, plugin->slug, {plugin->name, plugin->product});
  return reply(std::move(version));
}

Result<Json> uninstall_plugin_command(const Services& services, const Args& args) {
  Result<Plugin> plugin = args.plugin("plugin");
  if (!plugin) return std::move(plugin).take_error();
  Status removed = uninstall_plugin(services.folders, *plugin);
  if (removed) (void)forget_bundle(services.folders, plugin->slug);
  return reply(std::move(removed));
}

Result<Json> fetch_catalog_command(const Services& services, const Args&) {
  return reply(fetch_catalog(services.secrets, services.hub, services.folders));
}

Result<Json> check_for_update_command(const Services& services, const Args&) {
  return reply(check_for_update(services.hub));
}

// A diagnostic: where this process looks for things. Members in name order.
Result<Json> paths_info_command(const Services& services, const Args&) {
  Json info = Json::object();
  info["api_base"] = services.hub.api_base;
  info["data_dir"] = path_text(services.folders.data);
  info["vst3_dir"] = path_text(services.folders.vst3);
  return info;
}

// How far the slug's download in this process has come, polled by the page while it
// installs: {"received", "total"} (total null without a Content-Length), or null when none
// is in flight.
Result<Json> install_progress_command(const Services&, const Args& args) {
  Result<std::string> slug = args.text("slug");
  if (!slug) return std::move(slug).take_error();
  const std::optional<DownloadProgress> progress = download_progress(*slug);
  if (!progress) return Json(nullptr);
  Json reply = Json::object();
  reply["received"] = progress->received;
  reply["total"] = progress->total ? Json(*progress->total) : Json(nullptr);
  return reply;
}

// Cancels the slug's install while it is still downloading: the download ends at once, the
// install fails with "Download cancelled." and nothing is written. True when there was such
// an install; false when there was none, or when it is already putting its files in place and
// will finish.
Result<Json> cancel_install_command(const Services&, const Args& args) {
  Result<std::string> slug = args.text("slug");
  if (!slug) return std::move(slug).take_error();
  return Json(cancel_install(*slug));
}

// Opens the VST3 folder in the file manager, with the launcher that opens addresses (it hands
// a folder to the file manager). The folder is created first, so that there is one to show.
Result<Json> show_plugins_folder_command(const Services& services, const Args&) {
  const std::string folder = path_text(services.folders.vst3);
  if (const int e = create_folders(services.folders.vst3); e != 0) return os_failure(e);
  Result<std::optional<std::string>> ended = run_launcher(services.launcher, folder, kLauncherWait);
  if (!ended) return std::move(ended).take_error();
  if (*ended) {
    return fail("Launcher \"" + services.launcher + "\" \"" + folder + "\" failed with " + **ended);
  }
  return Json(nullptr);
}

constexpr std::array kCommands{
    Command{"sign_in", Runs::as_task, sign_in_command},
    Command{"restore_session", Runs::as_task, restore_session_command},
    Command{"sign_out", Runs::as_task, sign_out_command},
    Command{"fetch_catalog", Runs::as_task, fetch_catalog_command},
    Command{"check_for_update", Runs::as_task, check_for_update_command},
    Command{"open_url", Runs::on_caller, open_url_command},
    Command{"paths_info", Runs::on_caller, paths_info_command},
    Command{"install_plugin", Runs::as_task, install_plugin_command},
    Command{"uninstall_plugin", Runs::as_task, uninstall_plugin_command},
    Command{"install_progress", Runs::on_caller, install_progress_command},
    Command{"session_status", Runs::as_task, session_status_command},
    Command{"cancel_install", Runs::on_caller, cancel_install_command},
    Command{"show_plugins_folder", Runs::on_caller, show_plugins_folder_command},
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
