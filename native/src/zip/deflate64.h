// Deflate64: Deflate with a 64 KiB window, length code 285 standing for 3 + a 16-bit extra
// value, and distance codes 30 and 31 in use. No packaged library decodes it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "zip/sink.h"

namespace veld {

// Decodes one Deflate64 stream, handing its output on in chunks.
// Fails with an i/o error describing the fault when the stream is damaged or ends early.
Status inflate64(std::string_view packed, OutputSink& sink);

}  // namespace veld
