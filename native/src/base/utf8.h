// UTF-8 checks for text that comes from outside: environment variables, paths, bodies.
#pragma once

#include <string>
#include <string_view>

namespace veld {

bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace veld
