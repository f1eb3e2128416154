// A file with no name, for data too large to hold in memory: it disappears with its last
// descriptor, so no exit, crash included, can leave it behind.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "base/unique_fd.h"

namespace veld {

// An unnamed file open for reading and writing, on the volume of folder.
// Errors: the system's error text.
Result<UniqueFd> open_spool_file(const std::filesystem::path& folder);

// The portable way: a hidden file with a random name in folder, unlinked at once.
Result<UniqueFd> open_unlinked_file(const std::filesystem::path& folder);

}  // namespace veld
