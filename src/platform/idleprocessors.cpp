/*
 * Takes the difference of two readings of the kernel's idle counter and divides it by the time
 * between them on the steady clock. Each TakeIdle ends one stretch and begins the next, so a
 * caller can poll it repeatedly.
 */
#include "platform/idleprocessors.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace sifterra {

void TIdleProcessors::Restart()
{
    FStartMs = NowMs();
    FStartTicks = IdleTicks();
}

int64_t TIdleProcessors::ElapsedMs() const { return NowMs() - FStartMs; }

std::optional<double> TIdleProcessors::TakeIdle()
{
    // Copied first, because Restart overwrites both; its new reading is the end of this stretch
    // too.
    const int64_t startMs = FStartMs;
    const std::optional<int64_t> startTicks = FStartTicks;
    Restart();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!FStartTicks || !startTicks || ticksPerSecond <= 0 || FStartMs <= startMs)
        return std::nullopt;
    // At 100 ticks a second, 300 idle ticks are 3000 ms; over a stretch of 2000 ms that makes 1.5
    // processors.
    const double idleMs = double(*FStartTicks - *startTicks) * 1000.0 / double(ticksPerSecond);
    return idleMs / double(FStartMs - startMs);
}

int64_t TIdleProcessors::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<int64_t> TIdleProcessors::IdleTicks()
{
    std::optional<int64_t> ticks;
    // The first line sums every processor: user, nice, system, idle, iowait, ...
    if (FILE* f = std::fopen("/proc/stat", "re")) {
        long long user, nice, system, idle, iowait;
        if (std::fscanf(f, "cpu %lld %lld %lld %lld %lld", &user, &nice, &system, &idle, &iowait) ==
            5)
            ticks = idle + iowait;
        std::fclose(f);
    }
    return ticks;
}

}  // namespace sifterra
