// The installed registry: which plug-ins this application installed, at which version.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veld {

// slug -> installed version, ordered by the keys' bytes.
using InstalledRegistry = std::map<std::string, std::string>;

// Never fails: a missing, unreadable or damaged file reads as an empty registry.
InstalledRegistry load_installed();
Status save_installed(const InstalledRegistry& registry);
// Read-modify-write under the registry lock, so that overlapping updates never interleave.
Status record_installed(std::string_view slug, std::string_view version);
Status forget_installed(std::string_view slug);

// installed.json's written form: two-space indent, keys in order, no final line break.
std::string registry_text(const InstalledRegistry& registry);

}  // namespace veld
