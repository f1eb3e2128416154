// Where the application keeps things on the user's disk, settled once at start.
#pragma once

#include <filesystem>
#include <string>

#include "base/environment.h"

namespace veld {

struct Folders {
  std::filesystem::path vst3;  // {home}/Library/Audio/Plug-Ins/VST3
  std::filesystem::path data;  // {home}/Library/Application Support/VELD Hub
  std::filesystem::path installed() const { return data / "installed.json"; }
};

// The folders under this home.
Folders folders_in(const std::filesystem::path& home);

// Under HOME when set and not empty, else under the user database's home. Without either,
// "./Library/Audio/Plug-Ins/VST3" and "./VELD Hub": the data folder then sits directly in the
// working directory, unlike the VST3 folder, which keeps its Library path.
Folders user_folders(const Environment& environment);

// A path as text; byte sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace veld
