// Putting a plug-in's bundle into the VST3 folder, and taking it out again.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hub/client.h"
#include "hub/records.h"
#include "install/folders.h"
#include "platform/secret_store.h"

namespace veld {

// Downloads the plug-in's current build, checks its digest, extracts it into a hidden
// staging folder, moves its bundle to "{product}.vst3" in the VST3 folder and records the
// version, which is the result. An earlier bundle is replaced, and kept if that fails.
Result<std::string> install_plugin(SecretStore& secrets, const HubLink& link,
                                   const Folders& folders, const Plugin& plugin);

// Where the time of one successful install went, in seconds: the download (with the digest
// as it arrived), what was left of the digest, reading the archive's directory and checking
// the room, making the staging folder and extracting, moving the bundle into place, and the
// registry.
struct InstallPhases {
  double receive = 0, digest = 0, open = 0, extract = 0, move = 0, record = 0;
  bool spooled = false;  // the archive waited in a file rather than in memory
};

// Called with each successful install's phases (benchmarks); empty to stop.
void set_install_phase_observer(std::function<void(const InstallPhases&)> observer);

// Called on an install's own thread with its slug as it starts extracting, once it can no
// longer be cancelled (tests hold it there); empty to stop.
void set_extraction_observer(std::function<void(std::string_view slug)> observer);

// Removes "{product}.vst3" from the VST3 folder (a link there, never its target) and the
// plug-in's registry entry.
Status uninstall_plugin(const Folders& folders, const Plugin& plugin);

// The first folder named "*.vst3" depth-first, in listing order; links to folders are
// never entered.
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& folder);

// Copies a folder tree, cloning file data where the file system can, with a fixed number of
// descriptors whatever its depth. Links are copied as links. What was copied before a
// failure stays; the caller decides what becomes of it.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace veld
