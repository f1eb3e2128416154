// Hints to the system about how the core uses its memory.
#pragma once

#include <cstddef>

namespace veld {

// A large buffer about to be filled from start to end: where the system can, back it with
// large pages, so that filling it takes a fraction of the page faults. Only a hint.
void advise_large_buffer(void* data, std::size_t size);

}  // namespace veld
