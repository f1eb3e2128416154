// The installed registry: which plug-ins this application installed, at which version.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "install/folders.h"

namespace veld {

// slug -> installed version, ordered by the keys' bytes.
using InstalledRegistry = std::map<std::string, std::string>;

// Never fails: a missing, unreadable or damaged file reads as an empty registry.
InstalledRegistry load_installed(const Folders& folders);
Status save_installed(const Folders& folders, const InstalledRegistry& registry);
// Read-modify-write under the registry lock, so that overlapping updates never interleave.
Status record_installed(const Folders& folders, std::string_view slug, std::string_view version);
Status forget_installed(const Folders& folders, std::string_view slug);

// installed.json's written form: two-space indent, keys in order, no final line break.
std::string registry_text(const InstalledRegistry& registry);

}  // namespace veld
