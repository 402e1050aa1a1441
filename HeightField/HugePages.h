// Huge pages for blocks that are read in scattered order (the sweeps' per-sample grids in height
// order, the tracer's tables in flood order): with 4 KB pages nearly every access also misses the
// TLB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kHugePage = 2u << 20;  // bytes

// Asks for huge pages on the whole huge pages inside [block, block + bytes), before they are
// first touched. Only a hint: where the system declines, nothing changes.
inline void AdviseHugePages(void* block, size_t bytes) {
    const uintptr_t begin = ((uintptr_t)block + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    const uintptr_t end = ((uintptr_t)block + bytes) & ~(uintptr_t)(kHugePage - 1);
    if (block != nullptr && end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}
