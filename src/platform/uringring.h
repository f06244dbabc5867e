#pragma once
// The kernel's submission ring (io_uring) for one thread: requests are queued in memory the
// kernel shares, and a whole batch of them costs one system call. Files are opened into the
// ring's own table of direct descriptors, which takes no number in the process's descriptor
// table. Built without liburing, or on a kernel that lacks or refuses what is used here, a ring
// says so and is not used.

#include <cstdint>
#include <memory>

namespace sifterra {

// Whether rings can be used in this process, and if not, why.
enum class TUringSupport {
    Usable,
    Off,       // SIFTERRA_IO_URING=0: the plain system calls were asked for
    NotBuilt,  // built without liburing
    Absent,    // the kernel has no such interface (ENOSYS)
    Refused,   // switched off (kernel.io_uring_disabled) or filtered (seccomp, containers)
    TooOld,    // the kernel lacks something used here (direct opens and closes, sparse tables)
};

// The support of this process: the variable is read at every call, the kernel asked once (a
// small ring made and dropped) and remembered. Thread-safe.
TUringSupport UringSupport();
// A few words for a log or a skipped test: "usable", "switched off by SIFTERRA_IO_URING=0", ...
const char* UringSupportText(TUringSupport support);

// One ring, used by the thread that made it and by no other.
class TUringRing {
public:
    // How a step is tied to the one queued after it: not at all, the next runs only when this
    // one succeeded (a failure cancels every later step of the chain), or the next runs anyway.
    enum class TLink { None, IfDone, Always };
    struct TCompletion {
        uint64_t Tag;
        int Result;  // what the system call would return, or -errno
    };

    // A ring for `entries` queued steps and a table of `files` empty direct descriptors. Costs
    // one descriptor of the process (the ring's own) while it lives.
    TUringRing(unsigned entries, unsigned files);
    ~TUringRing();
    TUringRing(const TUringRing&) = delete;
    TUringRing& operator=(const TUringRing&) = delete;

    TUringSupport Support() const { return FSupport; }
    bool Ok() const { return FSupport == TUringSupport::Usable; }

    // The steps. Each is only queued (false when the queue is full) and completes with `tag`
    // (any but ~0, which the ring keeps for its own).
    // `slot` is a direct descriptor: OpenDirect puts the file there, replacing any before it.
    bool OpenDirect(int dirFd, const char* name, int flags, unsigned slot, uint64_t tag,
                    TLink link);
    bool Advise(unsigned slot, int advice, uint64_t tag, TLink link);
    bool Read(unsigned slot, void* buffer, unsigned count, uint64_t offset, uint64_t tag,
              TLink link);
    bool CloseDirect(unsigned slot, uint64_t tag, TLink link);

    // Hands every queued step to the kernel and waits until each has completed. Steps still
    // waiting after `patienceMs` (a read of something that is no file, such as a terminal,
    // waits for input even when opened without blocking) are cancelled, and complete with
    // -ECANCELED; so are steps waiting after each further `patienceMs`. Names given to
    // OpenDirect and buffers given to Read must stay valid until then. False when the ring
    // failed: it is then no longer Ok(), and only the steps whose completions Next() gives
    // surely ran. Should the wait itself have failed, steps may still be running: their
    // buffers must then never be reused or freed (Settled() says so).
    bool SubmitAndWait(int patienceMs);
    // A completion that is ready, taken off the ring; false when none is left.
    bool Next(TCompletion& completion);
    // False when a wait failed with steps still running (see SubmitAndWait).
    bool Settled() const;
    // Whether the last SubmitAndWait cancelled steps that still waited.
    bool Cancelled() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
    TUringSupport FSupport;
};

}  // namespace sifterra
