#include "shell/page.h"

#include "app/assets.h"

namespace veld {

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(kPageOrigin) &&
         uri.substr(std::string_view(kPageOrigin).size()).starts_with('/');
}

PageResponse serve_page(const AppConfig& config, std::string_view uri) {
  const Asset* asset = nullptr;
  if (is_page_uri(uri)) {
    std::string_view path = uri.substr(std::string_view(kPageOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));
    asset = find_asset(config.assets, path);
  }
  if (!asset) return {404, "Not Found", "text/plain", "Not Found", {}};
  Result<std::string> bytes = asset_bytes(*asset);
  if (!bytes) return {500, "Internal Server Error", "text/plain", bytes.error(), {}};
  return {200, "OK", std::string(asset->content_type), std::move(*bytes),
          std::string(config.permissions.content_security_policy)};
}

}  // namespace veld
