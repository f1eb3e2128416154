/*
 * Looks up compiled-in assets by exact path with a linear scan, and inflates one with a single
 * Brotli call into a buffer sized from its recorded length.
 */
#include "app/assets.h"

#include <brotli/decode.h>

namespace veld {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
  for (const Asset& asset : table.assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Result<std::string> asset_bytes(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t size = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.brotli.size(), asset.brotli.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
  // The recorded length must match exactly: anything else means a broken build.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail("embedded asset " + std::string(asset.path) + " is corrupt");
  }
  return out;
}

}  // namespace veld
