// Putting a plug-in's bundle into the VST3 folder, and taking it out again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "hub/records.h"
#include "platform/secret_store.h"

namespace veld {

// Downloads the plug-in's current build, checks its digest, extracts it into a hidden
// staging folder, moves its bundle to "{product}.vst3" in the VST3 folder and records the
// version, which is the result. An earlier bundle is replaced, and kept if that fails.
Result<std::string> install_plugin(SecretStore& secrets, const Plugin& plugin);

// Removes "{product}.vst3" from the VST3 folder (a link there, never its target) and the
// plug-in's registry entry.
Status uninstall_plugin(const Plugin& plugin);

// The first folder named "*.vst3" depth-first, in listing order; links to folders are
// never entered.
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& folder);

// Copies a folder tree, cloning file data where the file system can, with a fixed number of
// descriptors whatever its depth. Links are copied as links. What was copied before a
// failure stays; the caller decides what becomes of it.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace veld
