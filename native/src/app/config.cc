#include "app/config.h"

namespace veld {

const AppConfig& app_config() {
  static const AppConfig config{
      .identity = {.product_name = "VELD Hub",
                   .version = VELD_VERSION,
                   .identifier = "com.tarnwick.veldhub",
                   .package_name = "tarnwick-hub",
                   .author = "Tarnwick"},
      .window = {.label = "main",
                 .start_page = "/index.html",
                 .title = "VELD Hub",
                 .inner_size = {900, 660},
                 .min_inner_size = {760, 560}},
      .assets = kEmbeddedAssets,
      .window_icon = kWindowIcon,
      .permissions = {},
  };
  return config;
}

}  // namespace veld
