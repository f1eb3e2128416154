// Builds ZIP archives in memory, with every feature the reader must accept or refuse under
// the caller's control: methods, names and their encodings, Unix modes and MS-DOS
// attributes, links, bad checksums, the encryption flag, data descriptors, ZIP64 records and
// data in front of the archive. Used by the tests, the fuzzer's seed corpus,
// the benchmarks and the demo Hub.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "zip/format.h"

namespace veld {

struct ZipEntry {
  std::string name;
  std::string data;  // a file's content, or a link's target
  ZipMethod method = ZipMethod::deflate;
  // The whole st_mode (file type and permission bits), kept in the external attributes.
  // Without one the entry is written as made on MS-DOS: no Unix mode at all.
  std::optional<std::uint32_t> mode = 0100644;
  bool bad_crc = false;          // the recorded CRC-32 is off by one bit
  bool encrypted = false;        // the encryption flag is set; the data is not encrypted
  bool data_descriptor = false;  // sizes and CRC follow the data instead of the local header
  // Written as this method number with the data stored, for methods nobody should accept.
  std::optional<std::uint16_t> raw_method;
  // Recorded as the uncompressed size instead of the data's real size.
  std::optional<std::uint64_t> declared_size;
  bool utf8_name = true;  // general-purpose bit 11: the name is UTF-8
  // An Info-ZIP Unicode Path extra field with this name, made for the stored name, or for
  // another one when stale (as after a tool renamed the entry without knowing the field).
  std::optional<std::string> unicode_path;
  bool stale_unicode_path = false;
  // The MS-DOS attributes, the low byte of the external attributes; by default the folder
  // bit for a folder.
  std::optional<std::uint8_t> dos_attributes;

  static ZipEntry file(std::string name, std::string data, std::uint32_t permissions = 0644,
                       ZipMethod method = ZipMethod::deflate);
  static ZipEntry folder(std::string name, std::uint32_t permissions = 0755);
  static ZipEntry symlink(std::string name, std::string target);
};

struct ZipOptions {
  bool zip64 = false;  // ZIP64 extra fields on every entry, and the ZIP64 end records
  int deflate_level = 6;
  std::string comment;
  // Bytes in front of the archive that its offsets do not count, as when a tool put a
  // program or other data before it.
  std::string prefix;
};

// Appends entries one at a time, so a large archive is held only once.
class ZipWriter {
 public:
  explicit ZipWriter(ZipOptions options = {}) : options_(std::move(options)) {}

  Status add(const ZipEntry& entry);
  // The central directory and end records; the writer is spent afterwards.
  std::string finish() &&;

 private:
  ZipOptions options_;
  std::string archive_;
  std::string directory_;
  std::uint64_t count_ = 0;
};

Result<std::string> write_zip(std::span<const ZipEntry> entries, const ZipOptions& options = {});

// Compressed forms of data as each method stores them in an archive.
Result<std::string> zip_compress(ZipMethod method, std::string_view data, int deflate_level = 6);

}  // namespace veld
