#include "platform/memory.h"

namespace veld {

// The system picks page sizes itself.
void advise_large_buffer(void*, std::size_t) {}

}  // namespace veld
