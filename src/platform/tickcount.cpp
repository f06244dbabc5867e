/*
 * Reads the steady clock and sleeps, both in whole milliseconds.
 */
#include "platform/tickcount.h"

#include <chrono>
#include <thread>

namespace sifterra {

uint32_t GetTickCount32()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Unsigned subtraction survives the wrap: 4 - 4294967290 gives 10.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace sifterra
