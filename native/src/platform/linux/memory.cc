#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace veld {

void advise_large_buffer(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  // Whole large pages inside the buffer only; a refusal changes nothing.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prepare_for_writing(void* data, std::size_t size) {
  static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = start & ~(kPage - 1);
  // Linux 5.14 and later; an older kernel refuses it and nothing changes.
  (void)madvise(reinterpret_cast<void*>(first), start + size - first, MADV_POPULATE_WRITE);
}

void share_heaps_between_threads() noexcept {
  // glibc's default is eight heaps per core. Commands spend their time waiting, not
  // allocating, so sharing costs them nothing; an install's extraction threads, one per core,
  // still each find a heap of their own.
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  (void)mallopt(M_ARENA_MAX, cores);  // a refusal leaves the default, which only costs memory
}

}  // namespace veld
