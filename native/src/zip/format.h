// The ZIP format's numbers, shared by the reader and the test writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veld {

// Compression methods as they stand in the archive: the ones the reader accepts.
enum class ZipMethod : std::uint16_t {
  stored = 0,
  deflate = 8,
  deflate64 = 9,
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95,
};

}  // namespace veld

namespace veld::zip_format {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kEnd64Signature = 0x06064b50;
inline constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;

inline constexpr std::size_t kLocalSize = 30;
inline constexpr std::size_t kCentralSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kEnd64Size = 56;
inline constexpr std::size_t kLocatorSize = 20;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;  // Info-ZIP Unicode Path

inline constexpr std::uint16_t kUtf8NameFlag = 0x0800;  // general-purpose bit 11

// The high byte of "version made by": the system whose file attributes the entry records.
inline constexpr unsigned kHostDos = 0;
inline constexpr unsigned kHostOs2Hpfs = 6;
inline constexpr unsigned kHostUnix = 3;
inline constexpr unsigned kHostNtfs = 10;
inline constexpr unsigned kHostVfat = 14;
inline constexpr unsigned kHostOsX = 19;

inline constexpr std::uint32_t kDosFolderAttribute = 0x10;

}  // namespace veld::zip_format
