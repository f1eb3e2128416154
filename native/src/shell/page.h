// Serving the embedded page under the application's own origin, and the one navigation
// rule that follows from it, as both platforms' shells share them.
#pragma once

#include <string>
#include <string_view>

#include "app/config.h"

namespace veld {

// The custom scheme under which the page is served: "veld://localhost/index.html".
inline constexpr char kPageScheme[] = "veld";
inline constexpr char kPageOrigin[] = "veld://localhost";

struct PageResponse {
  int status = 0;
  std::string reason;
  std::string content_type;
  std::string body;
  std::string csp;  // the Content-Security-Policy header's value; empty for none
};

// The answer to a request for uri: the embedded asset at its path (query and fragment
// ignored) for the page's origin, 404 for anything else. Nothing is ever read from disk.
PageResponse serve_page(const AppConfig& config, std::string_view uri);

// Navigation policy: whether uri belongs to the page's origin.
bool is_page_uri(std::string_view uri);

}  // namespace veld
