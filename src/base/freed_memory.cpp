/*
 * Sets two glibc malloc thresholds in bytes: 8 << 20 is 8 MiB, 32 << 20 is 32 MiB.
 */
#include "base/freed_memory.h"

#include <malloc.h>

namespace vexa {

void keepFreedMemoryForReuse() {
    constexpr int largestFromHeap = 8 << 20;
    constexpr int keptAtTop = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, largestFromHeap);
    mallopt(M_TRIM_THRESHOLD, keptAtTop);
}

}  // namespace vexa
