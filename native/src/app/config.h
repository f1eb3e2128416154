// The application's fixed configuration, compiled in and handed to the window shell at start.
#pragma once

#include <span>
#include <string_view>

#include "app/assets.h"
#include "base/environment.h"
#include "base/json.h"

namespace veld {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The one window. Everything not listed keeps the shell's default: resizable, decorated,
// visible, focused, not centred, not full screen.
struct WindowConfig {
  std::string_view label;
  std::string_view start_page;  // an asset path
  std::string_view title;
  Size inner_size;
  Size min_inner_size;
};

// An entry of the Help menu: choosing it runs the named command with these arguments, as a
// call from the page would; nothing is shown of its outcome.
struct MenuCommand {
  std::string_view label;
  std::string_view command;
  json::Value (*args)(const Environment&);  // made from the environment read at start
};

struct AppConfig {
  Identity identity;
  WindowConfig window;
  const AssetTable& assets;
  const Icon& window_icon;
  std::span<const MenuCommand> help_menu;
};

const AppConfig& app_config();

}  // namespace veld
