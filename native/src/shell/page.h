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
  std::string csp;  // the Content-Security-Policy header's value
};

// The answer to a request for uri: the embedded asset at its path (query and fragment
// ignored) for the page's origin, 404 for anything else. Nothing is ever read from disk.
PageResponse serve_page(const AppConfig& config, std::string_view uri);

// Navigation policy: whether uri belongs to the page's origin.
bool is_page_uri(std::string_view uri);

// "scheme://host[:port]" of an absolute URI; empty when it has none.
std::string origin_of(std::string_view uri);

// The page runs only its own script and style sheet, loads only its own files, opens no frame
// (so no other frame can reach the bridge), submits no form and is framed by nothing.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace veld
