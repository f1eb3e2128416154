// Decompression of one ZIP entry's data by its method, in bounded chunks.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "zip/format.h"
#include "zip/sink.h"

namespace veld {

bool is_supported_method(std::uint16_t method);

// The largest dictionary or window a decoder may ask for; anything above is refused.
inline constexpr std::uint64_t kMaxDecoderWindow = std::uint64_t{256} << 20;

// Decodes packed with a supported method into sink. The data must come out at exactly
// `size` bytes: more is refused before it reaches the sink, less once the stream ends.
// Errors are whole texts: "i/o error: ..." for damaged data, "unsupported Zip archive: ..."
// for a stream the reader will not decode.
Status decode_entry(std::uint16_t method, std::string_view packed, std::uint64_t size,
                    OutputSink& sink);

}  // namespace veld
