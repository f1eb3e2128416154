// Hints to the system about how the core uses its memory.
#pragma once

#include <cstddef>

namespace veld {

// A large buffer about to be filled from start to end: where the system can, back it with
// large pages, so that filling it takes a fraction of the page faults. Only a hint.
void advise_large_buffer(void* data, std::size_t size);

// Backs part of such a buffer with memory now, ahead of the writes that would otherwise stop
// to fault each page in, so that another thread can take that cost. Only a hint: where the
// system cannot, the writes fault the pages in as usual.
void prepare_for_writing(void* data, std::size_t size);

// Every command runs on a thread of its own and most of them wait on the network. Where the
// allocator would give threads heaps of their own (several per core), keeps it to one per
// core: each extra heap starts cold, and the first command to land on it pays about a
// millisecond of page faults. Call once at start, before the first thread.
void share_heaps_between_threads() noexcept;

}  // namespace veld
