// A ZIP archive held in memory: its central directory, each entry's data, and extraction of
// every entry into a folder without ever writing outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zip/decode.h"

namespace veld {

struct ZipArchiveEntry {
  std::string name;  // "/" as separator; UTF-8 unless flagged so but stored otherwise

  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t data_offset = 0;      // start of the data, past the local header
  std::optional<std::uint32_t> mode;  // st_mode, when made on a Unix-like system
  bool folder_attribute = false;      // an empty entry made on DOS or Windows as a folder

  bool is_folder() const;
  bool is_symlink() const;
  bool is_encrypted() const;
};

class ZipArchive {
 public:
  // Reads the end records and the central directory, and checks every local header.
  // bytes must outlive the archive. Errors: "invalid Zip archive: {reason}" or
  // "unsupported Zip archive: {reason}".
  static Result<ZipArchive> open(std::string_view bytes);

  const std::vector<ZipArchiveEntry>& entries() const { return entries_; }

  // An entry's data, decompressed and checked against its CRC-32.
  Result<std::string> read(const ZipArchiveEntry& entry) const;
  // Decodes an entry into sink; the CRC-32 is checked after the last chunk.
  Status read_into(const ZipArchiveEntry& entry, OutputSink& sink) const;

  // Extracts every entry, in central-directory order, under folder (created if missing;
  // its real path is the root). Nothing is written outside the root or through a link.
  Status extract_all(const std::filesystem::path& folder) const;

 private:
  ZipArchive(std::string_view bytes, std::vector<ZipArchiveEntry> entries)
      : bytes_(bytes), entries_(std::move(entries)) {}

  std::string_view bytes_;
  std::vector<ZipArchiveEntry> entries_;
};

}  // namespace veld
