#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace zolt {

void AdviseHugePages(void* area, std::size_t bytes) {
    constexpr std::uintptr_t HugePage = 2u << 20;
    if (area == nullptr || bytes < 2 * HugePage) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HugePage - 1);
    if (last > first) {
        // Advice only: where the kernel has no huge pages, the area works as before.
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace zolt
