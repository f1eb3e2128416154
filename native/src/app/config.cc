/*
 * Builds the one AppConfig as a function-local static on first call, so every caller gets the same
 * object. Also defines the Help menu entries, whose argument makers build JSON objects from the
 * environment.
 */
#include "app/config.h"

#include <string>

#include "hub/client.h"

namespace veld {

namespace {

// The Hub's support page, opened like the page opens any address (https only).
json::Value support_page_args(const Environment& environment) {
  std::string base = hub_link(environment).api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  json::Value url;
  url.kind = json::Value::Kind::string;
  url.text = base + "/support";
  json::Value args;
  args.kind = json::Value::Kind::object;
  args.members.push_back({"url", std::move(url)});
  return args;
}

// An object with no members, for commands that read no keys.
json::Value no_args(const Environment&) {
  json::Value args;
  args.kind = json::Value::Kind::object;
  return args;
}

constexpr MenuCommand kHelpMenu[] = {
    {"VELD Hub Support", "open_url", support_page_args},
    {"Show Plug-ins Folder", "show_plugins_folder", no_args},
};

}  // namespace

const AppConfig& app_config() {
  // The product fields come from build-time macros; assets and icon are references to the
  // generated tables.
  static const AppConfig config{
      .identity = {.product_name = VELD_PRODUCT_NAME,
                   .version = VELD_VERSION,
                   .identifier = VELD_IDENTIFIER,
                   .package_name = VELD_PACKAGE_NAME},
      .window = {.label = "main",
                 .start_page = "/index.html",
                 .title = "VELD Hub",
                 .inner_size = {900, 660},
                 .min_inner_size = {760, 560}},
      .assets = kEmbeddedAssets,
      .window_icon = kWindowIcon,
      .help_menu = kHelpMenu,
  };
  return config;
}

}  // namespace veld
