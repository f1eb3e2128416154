// Small POSIX file helpers shared by the installer, the registry and the archive reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veld {

// mkdir -p with mode 0777 (less the umask). A folder that exists is fine, whatever mkdir
// says about it (EEXIST, or EACCES/EROFS on the way). Returns 0, or the errno that stopped it.
int create_folders(const std::filesystem::path& dir);

// Writes all of data to fd, retrying short and interrupted writes. Returns 0, or the errno
// of the write that failed.
int write_all(int fd, std::string_view data);

// Everything left to read from fd, retrying interrupted reads; nothing when a read fails.
std::optional<std::string> read_all(int fd);

// Reads exactly size bytes from fd at offset, retrying short and interrupted reads. Returns 0,
// or the errno of the read that failed (EIO when the file ends first).
int read_all_at(int fd, char* into, std::size_t size, std::uint64_t offset);

}  // namespace veld
