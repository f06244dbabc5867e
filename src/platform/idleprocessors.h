#pragma once
#include <cstdint>
#include <optional>

namespace sifterra {

// How much of the machine's processors stood idle over a stretch of time, from the kernel's own
// counts (/proc/stat): time with nothing to run and time waiting for a disk both count.
class TIdleProcessors {
public:
    TIdleProcessors() { Restart(); }

    // Begins a stretch now.
    void Restart();
    // Milliseconds since the stretch began.
    int64_t ElapsedMs() const;
    // The processors idle on average since the stretch began (1.5: one and a half processors
    // all the time), and a new stretch begun; nothing where the counts cannot be read.
    std::optional<double> TakeIdle();

    // The processors this process may run on, at least 1.
    static int Processors();

private:
    struct TCounts {
        int64_t WallMs = 0;
        std::optional<int64_t> IdleTicks;
    };
    static TCounts Now();

    TCounts FStart;
};

}  // namespace sifterra
