#pragma once
// How the C library's allocator serves this program's large blocks.

namespace sifterra {

// Blocks up to 32 MiB (the allocator's ceiling) come from the heap and go back to it, rather than
// each being mapped fresh from the system and unmapped when freed. A search makes and frees
// arrays of several megabytes (the duplicates plan, result lists), and on a fresh mapping every
// page is a fault when first written: for 200,000 files that was a third of the plan's time on
// the window's thread. Call once, first thing in the window program's main(); the command line
// has no window to keep answering, and its listings gain nothing from it.
void KeepLargeBlocksInHeap();

}  // namespace sifterra
