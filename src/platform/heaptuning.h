#pragma once
// How the C library's allocator serves the window program.

namespace sifterra {

// Two changes, both for the window's thread, which must never stop for long. Call once, first
// thing in the window program's main(); the command line has no window to keep answering.
//
// Blocks up to 32 MiB (the allocator's ceiling) come from the heap and go back to it, rather than
// each being mapped fresh from the system and unmapped when freed. A search makes and frees
// arrays of several megabytes (the duplicates plan, result lists), and on a fresh mapping every
// page is a fault when first written: for 200,000 files that was a third of the plan's time.
//
// Small blocks are merged with their free neighbours when they are freed, not kept aside in
// the allocator's fast lists. Workers free what the window's thread made (the jobs it hands
// out, the digest phase's tables when it ends), and those lists then held hundreds of thousands
// of blocks, all merged by the next large request on the window's thread: 10 to 25 ms in one
// turn, when grouping began or a bar was painted.
void TuneHeapForWindow();

}  // namespace sifterra
