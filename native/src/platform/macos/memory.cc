#include "platform/memory.h"

namespace veld {

// The system picks page sizes itself.
void advise_large_buffer(void*, std::size_t) {}

// Page faults cost little there.
void prepare_for_writing(void*, std::size_t) {}

}  // namespace veld
