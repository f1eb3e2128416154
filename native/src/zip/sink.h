// Where a decoder's output goes.
#pragma once

#include <string_view>

#include "base/result.h"

namespace veld {

// Where decoded data goes. A failure stops the decoder and is handed back unchanged.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Status write(std::string_view chunk) = 0;
};

}  // namespace veld
