#include "platform/heaptuning.h"

#include <malloc.h>

namespace sifterra {

void TuneHeapForWindow()
{
    // Fixing the threshold also stops the allocator from moving it. A refusal of either leaves
    // the allocator as it was, which only costs the window some smoothness.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_MXFAST, 0);
}

}  // namespace sifterra
