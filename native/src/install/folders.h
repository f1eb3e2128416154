// Where the application keeps things on the user's disk. Resolved afresh on every call.
#pragma once

#include <filesystem>
#include <string>

namespace veld {

// HOME when set and not empty, else the user database's home; "." when there is none.
std::filesystem::path vst3_dir();  // {home}/Library/Audio/Plug-Ins/VST3
std::filesystem::path data_dir();  // {home}/Library/Application Support/VELD Hub, or ./VELD Hub
std::filesystem::path installed_path();  // {data_dir}/installed.json

// A path as text; byte sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace veld
