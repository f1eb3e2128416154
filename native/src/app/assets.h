// The page's files as they are compiled into the executable: Brotli-compressed, keyed by path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veld {

struct Asset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html"
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decompressed length
};

struct AssetTable {
  std::span<const Asset> assets;
};

// Raw 8-bit RGBA rows, top row first.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

// Generated at build time from src/ and native/icons/.
extern const AssetTable kEmbeddedAssets;
extern const Icon kWindowIcon;

// The asset at exactly this path, or nullptr. Paths are never mapped to files.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The asset's original bytes.
Result<std::string> asset_bytes(const Asset& asset);

}  // namespace veld
