#include "platform/heaptuning.h"

#include <malloc.h>

namespace sifterra {

void KeepLargeBlocksInHeap()
{
    // Fixing the threshold also stops the allocator from moving it; a refusal leaves the
    // allocator as it was, which only costs speed.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace sifterra
