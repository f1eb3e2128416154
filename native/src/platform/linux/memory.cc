#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace veld
