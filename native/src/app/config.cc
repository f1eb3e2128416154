#include "app/config.h"

namespace veld {

const AppConfig& app_config() {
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
  };
  return config;
}

}  // namespace veld
