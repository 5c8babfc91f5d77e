// Memory advice and the C library's large-block setting on POSIX systems.
#include <sys/mman.h>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <cstdint>

#include "platform/platform.h"

namespace pw::platform {

void AdviseLargeBuffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + size) & ~(kHuge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void ReturnLargeBlocksWhenFreed() {
#ifdef M_MMAP_THRESHOLD
  // A fixed bound also turns off the C library's raising of it.
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace pw::platform
