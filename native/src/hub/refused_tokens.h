// Whether the Hub has refused a session token in this run, which the page needs to know
// without reading error texts.
#pragma once

#include <string_view>

namespace veld {

// Remembers, for the life of the process, that the Hub answered a request carrying this token
// with 401. Only a digest of the token is kept.
void note_refused_token(std::string_view token);
bool token_refused(std::string_view token);

}  // namespace veld
