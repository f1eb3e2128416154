#include "platform/memory.h"

namespace veld {

// The system picks page sizes itself.
void advise_large_buffer(void*, std::size_t) {}

// Page faults cost little there.
void prepare_for_writing(void*, std::size_t) {}

// Its allocator keeps its zones per core, not per thread.
void share_heaps_between_threads() noexcept {}

}  // namespace veld
