// Room on the disk, checked before an install writes anything large.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace veld {

// path itself when it exists, else its nearest ancestor that does.
std::filesystem::path existing_ancestor(const std::filesystem::path& path);

// Fails with "Not enough free space on {volume}: {n} needed, {m} free." when the volume that
// holds path (or would hold it) has fewer than needed bytes free for the user; the volume is
// named by the folder it is mounted on. A volume that cannot be asked is not refused.
Status check_room(const std::filesystem::path& path, std::uint64_t needed);

// Bytes as the page shows them: "812 bytes", "12.4 KB", "12.4 MB", "4.0 GB" (binary units).
std::string size_text(std::uint64_t bytes);

}  // namespace veld
