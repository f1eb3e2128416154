// Two facts about the Hub that the page needs without reading error texts: whether it could
// be reached at all, and whether it has refused a session token.
#pragma once

#include <string_view>

#include "base/result.h"
#include "hub/client.h"

namespace veld {

// True when no answer came: the request could not be built or sent, or a success answer broke
// off before its end. Any status, 401 and 5xx included, is an answer.
bool hub_unreachable(const Result<Response>& response);

// Remembers, for the life of the process, that the Hub answered a request carrying this token
// with 401. Only a digest of the token is kept.
void note_refused_token(std::string_view token);
bool token_refused(std::string_view token);

}  // namespace veld
