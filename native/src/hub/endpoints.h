// The Hub service's endpoints: method, path, query pairs, authorisation and body of each.
#pragma once

#include <string>
#include <string_view>

#include "hub/client.h"

namespace veld {

// POST login, no authorisation, the sign-in body (compact JSON, keys in order).
Request login_request(std::string_view email, std::string_view password);
// POST logout with the token, no body.
Request logout_request(std::string token);
// GET catalog?platform=mac with the token.
Request catalog_request(std::string token);
// GET download?slug={slug}&platform=mac&channel=stable with the token.
Request download_request(std::string token, std::string slug);
// GET update?platform=mac, no authorisation.
Request update_request();

}  // namespace veld
