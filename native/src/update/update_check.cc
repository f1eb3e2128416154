/*
 * Asks the Hub for the application's update record and returns it only when its version is above
 * kAppVersion; a 404 gives an empty result, and any other failure an error.
 */
#include "update/update_check.h"

#include "hub/client.h"
#include "hub/endpoints.h"

namespace veld {

Result<std::optional<UpdateInfo>> check_for_update(const HubLink& link) {
  Result<Response> response = send(link, update_request());
  if (!response) return std::move(response).take_error();
  // The service has no update record for this platform: not an error.
  if (response->status == 404) return std::optional<UpdateInfo>();
  if (!is_success(*response)) return fail(response_error_text(*response));
  Result<UpdateInfo> info = decode_response(*response, decode_update_info);
  if (!info) return std::move(info).take_error();
  // The versions are compared as triples, not as text.
  if (version_triple(info->version) > version_triple(kAppVersion)) {
    return std::optional<UpdateInfo>(std::move(*info));
  }
  return std::optional<UpdateInfo>();
}

}  // namespace veld
