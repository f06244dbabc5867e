#include "platform/idleprocessors.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace sifterra {

void TIdleProcessors::Restart() { FStart = Now(); }

int64_t TIdleProcessors::ElapsedMs() const { return Now().WallMs - FStart.WallMs; }

std::optional<double> TIdleProcessors::TakeIdle()
{
    const TCounts now = Now();
    const TCounts start = FStart;
    FStart = now;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!now.IdleTicks || !start.IdleTicks || ticksPerSecond <= 0 || now.WallMs <= start.WallMs)
        return std::nullopt;
    const double idleMs =
        double(*now.IdleTicks - *start.IdleTicks) * 1000.0 / double(ticksPerSecond);
    return idleMs / double(now.WallMs - start.WallMs);
}

int TIdleProcessors::Processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

TIdleProcessors::TCounts TIdleProcessors::Now()
{
    TCounts c;
    c.WallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    // The first line sums every processor: user, nice, system, idle, iowait, ...
    if (FILE* f = std::fopen("/proc/stat", "re")) {
        long long user, nice, system, idle, iowait;
        if (std::fscanf(f, "cpu %lld %lld %lld %lld %lld", &user, &nice, &system, &idle, &iowait) ==
            5)
            c.IdleTicks = idle + iowait;
        std::fclose(f);
    }
    return c;
}

}  // namespace sifterra
