#pragma once
// Open files are a budget. The soft limit on descriptors is raised to the hard one, and the
// workers lease what they keep open from one shared pool sized below that limit, so that a low
// limit slows a search down instead of turning files into failures. An open that still fails
// for want of descriptors (another part of the process, or the whole system, ran short) waits
// for one to be given back and tries again.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sifterra {

class TDescriptorBudget {
public:
    // The one pool of the process. The first call raises the soft limit and sizes the pool:
    // the limit less the descriptors open then, less a margin for the rest of the program.
    static TDescriptorBudget& Instance();
    // The descriptors this process may still open: the soft limit, raised as far as it goes,
    // less those open now.
    static size_t FreeNow();

    // Takes between `least` and `want` descriptors (`least` at most the whole pool), waiting
    // until at least `least` are free. All or nothing, so two workers never hold half of what
    // each needs while waiting for the rest. 0 when the calling thread's stop flag is set
    // (SetThreadStop): a stopped worker never waits on for descriptors.
    size_t Acquire(size_t want, size_t least);
    void Release(size_t count);
    // Waits up to `ms` milliseconds for a descriptor to be given back. False at once when none
    // is leased: nothing will be given back, and the caller (the window, say) would only freeze.
    bool WaitForRelease(int ms);

    // The descriptors the pool holds. A worker job needs at least kWorkerLeast of them: fewer,
    // and no search can run (the limit on open files is too low).
    size_t Total() const { return FTotal.load(); }
    static constexpr size_t kWorkerLeast = 3;

    // The flag that tells the calling thread's waits for descriptors to give up; set once by a
    // worker thread for its own stop flag. WakeWaiters() makes every wait look at it again.
    static void SetThreadStop(const std::atomic<bool>* stop);
    void WakeWaiters();

    // Takes `count` descriptors out of the pool for good (until Unreserve), for a part of the
    // program that keeps files open beside the workers. False, and nothing taken, when the pool
    // cannot spare them and still leave a worker job its least.
    bool Reserve(size_t count);
    void Unreserve(size_t count);

    // For tests: a pool of exactly `total` descriptors (none leased).
    void ResetForTest(size_t total);

private:
    TDescriptorBudget();
    std::mutex FLock;
    std::condition_variable FReleased;
    std::atomic<size_t> FTotal{0};  // changed only under FLock; read anywhere
    std::atomic<size_t> FFree{0};
    std::atomic<int> FWaiters{0};  // threads asleep on FReleased
};

// Descriptors leased for as long as it lives.
class TDescriptorLease {
public:
    TDescriptorLease(size_t want, size_t least)
        : FCount(TDescriptorBudget::Instance().Acquire(want, least))
    {
    }
    ~TDescriptorLease() { TDescriptorBudget::Instance().Release(FCount); }
    TDescriptorLease(const TDescriptorLease&) = delete;
    TDescriptorLease& operator=(const TDescriptorLease&) = delete;
    size_t Count() const { return FCount; }

private:
    size_t FCount;
};

// Descriptors reserved for as long as it lives; Ok() says whether the pool could spare them.
class TDescriptorReserve {
public:
    explicit TDescriptorReserve(size_t count)
        : FCount(TDescriptorBudget::Instance().Reserve(count) ? count : 0)
    {
    }
    ~TDescriptorReserve() { TDescriptorBudget::Instance().Unreserve(FCount); }
    TDescriptorReserve(const TDescriptorReserve&) = delete;
    TDescriptorReserve& operator=(const TDescriptorReserve&) = delete;
    bool Ok() const { return FCount > 0; }

private:
    size_t FCount;
};

// Runs `open` (a call that returns a descriptor, or -1 with errno) again while it fails with
// EMFILE or ENFILE, waiting for descriptors to be given back in between; gives up after a
// minute without one, or at once when the calling thread is asked to stop, with that errno.
template <class TOpen>
int RetryWhileShort(TOpen open);

bool ShortOfDescriptors(int error);
// False when waiting cannot help (see WaitForRelease).
bool WaitForDescriptor();

template <class TOpen>
int RetryWhileShort(TOpen open)
{
    for (int attempt = 0;; ++attempt) {
        const int fd = open();
        if (fd >= 0 || !ShortOfDescriptors(errno) || attempt >= 6000)
            return fd;
        const int error = errno;
        if (!WaitForDescriptor()) {
            errno = error;
            return fd;
        }
    }
}

}  // namespace sifterra
