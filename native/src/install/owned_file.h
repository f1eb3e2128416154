// Small files of the application's own in its data folder (beside the registry), readable and
// writable by the user alone, each replaced whole in one rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veld {

// The whole file; nothing when it is missing, a link, or cannot be read.
std::optional<std::string> read_owned_file(const std::filesystem::path& path);

// How much a replacement must survive.
enum class Durability {
  // Flushed to storage before the rename: the file left after a power loss holds the old text
  // or the new one.
  flushed,
  // Not flushed, for a cache that is read as none when damaged: readers still see the old
  // text or the new one, and the flush (milliseconds on a busy disk) stays off the reply path.
  cache,
};

// Creates dir when missing and puts text at dir/name with mode 0600, through a temporary file
// ".{name}.tmp" that is renamed over it. The caller holds the file's lock (the temporary name
// is fixed). Fails with the system's text.
Status replace_owned_file(const std::filesystem::path& dir, std::string_view name,
                          std::string_view text, Durability durability);

// Removes the file; one that is not there is no failure.
Status remove_owned_file(const std::filesystem::path& path);

}  // namespace veld
