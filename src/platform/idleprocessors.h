#pragma once
#include <cstdint>
#include <optional>

namespace sifterra {

// How much of the machine's processors stood idle over a stretch of time, from the kernel's own
// counts (/proc/stat): time with nothing to run and time waiting for a disk both count.
class TIdleProcessors {
public:
    // Begins a stretch now (reads the counts).
    void Restart();
    // Milliseconds since the stretch began (the clock alone: cheap enough for every answer).
    int64_t ElapsedMs() const;
    // The processors idle on average since the stretch began (1.5: one and a half processors
    // all the time), and a new stretch begun; nothing where the counts cannot be read, or no
    // stretch was begun.
    std::optional<double> TakeIdle();

private:
    static int64_t NowMs();
    static std::optional<int64_t> IdleTicks();

    int64_t FStartMs = 0;
    std::optional<int64_t> FStartTicks;
};

}  // namespace sifterra
