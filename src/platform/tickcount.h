#pragma once
#include <cstdint>

namespace sifterra {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick counter
// that the progress throttling was designed around. Monotonic: wall-clock changes do not move it.
uint32_t GetTickCount32();

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

}  // namespace sifterra
