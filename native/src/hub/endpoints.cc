#include "hub/endpoints.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace veld {
namespace {

constexpr const char* kPlatform = "mac";

}  // namespace

Request login_request(std::string_view email, std::string_view password) {
  // A std::map-backed object writes its members in key order.
  const nlohmann::json body = {{"email", email},
                               {"password", password},
                               {"platform", kPlatform},
                               {"label", std::string("Tarnwick Hub (") + kPlatform + ")"}};
  Request r;
  r.method = Method::post;
  r.path = "login";
  // Texts that arrive through the command surface are valid UTF-8 already; replacing keeps
  // the writer from throwing on anything else.
  r.json_body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Request logout_request(std::string token) {
  Request r;
  r.method = Method::post;
  r.path = "logout";
  r.bearer = std::move(token);
  return r;
}

Request catalog_request(std::string token) {
  Request r;
  r.path = "catalog";
  r.query = {{"platform", kPlatform}};
  r.bearer = std::move(token);
  return r;
}

Request download_request(std::string token, std::string slug) {
  Request r;
  r.path = "download";
  r.query = {{"slug", std::move(slug)}, {"platform", kPlatform}, {"channel", "stable"}};
  r.bearer = std::move(token);
  // Kept on disk when large (see the install's body), so only the disk limits its size.
  r.body_limit = std::numeric_limits<std::size_t>::max();
  return r;
}

Request update_request() {
  Request r;
  r.path = "update";
  r.query = {{"platform", kPlatform}};
  return r;
}

}  // namespace veld
