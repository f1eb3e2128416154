/*
 * Checks whether a URI belongs to the page's origin, cuts a URI down to its origin, and answers
 * page requests from the embedded assets, always with the content security policy attached.
 */
#include "shell/page.h"

#include "app/assets.h"

namespace veld {

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(kPageOrigin) &&
         uri.substr(std::string_view(kPageOrigin).size()).starts_with('/');
}

std::string origin_of(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t authority_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, authority_end));
}

PageResponse serve_page(const AppConfig& config, std::string_view uri) {
  const Asset* asset = nullptr;
  if (is_page_uri(uri)) {
    std::string_view path = uri.substr(std::string_view(kPageOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));
    asset = find_asset(config.assets, path);
  }
  if (!asset) return {404, "Not Found", "text/plain", "Not Found", kContentSecurityPolicy};
  Result<std::string> bytes = asset_bytes(*asset);
  if (!bytes) {
    return {500, "Internal Server Error", "text/plain", bytes.error(), kContentSecurityPolicy};
  }
  return {200, "OK", std::string(asset->content_type), std::move(*bytes), kContentSecurityPolicy};
}

}  // namespace veld
