/*
 * Copies the process environment once into a sorted map, then answers lookups from that copy; get
 * tells unset from empty, and non_empty treats empty as unset.
 */
#include "base/environment.h"

#include <cstring>

extern char** environ;

namespace veld {

Environment Environment::of_process() {
  std::map<std::string, std::string, std::less<>> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // An entry without '=' has no name to file under and is skipped.
    if (!equals) continue;
    // The first of a name given twice, as getenv would find it.
    variables.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), equals + 1);
  }
  return Environment(std::move(variables));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Environment::non_empty(std::string_view name) const {
  std::optional<std::string> value = get(name);
  // For example, FOO= gives an empty string from get but nothing here.
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace veld
