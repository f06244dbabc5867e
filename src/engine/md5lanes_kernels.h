#pragma once
// The vector kernels behind TLaneDigest, one per instruction set, each in a file of its own that
// is compiled for that set alone; the caller checks the processor before choosing one.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#define SIFTERRA_LANES_X86 1
#endif

namespace sifterra::lanes {

// Runs `blocks` consecutive 64-byte blocks through every lane of the kernel's width at once:
// lane i reads from data[i] on, and its chaining words are state[0..3][i], kept in registers
// between the blocks.
using TKernel = void (*)(uint32_t state[4][16], const uint8_t* const data[16], size_t blocks);

#ifdef SIFTERRA_LANES_X86
void RunSse2(uint32_t state[4][16], const uint8_t* const data[16], size_t blocks);    // 4 lanes
void RunAvx2(uint32_t state[4][16], const uint8_t* const data[16], size_t blocks);    // 8 lanes
void RunAvx512(uint32_t state[4][16], const uint8_t* const data[16], size_t blocks);  // 16 lanes
#endif

}  // namespace sifterra::lanes
