#include "platform/fdbudget.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace sifterra {

namespace {

// Left to the rest of the program (a list being written and its folder, the event loop, the
// system's own libraries) beyond what was open when the pool was made. Under a low limit only
// what a list being written needs, so that the search still runs, one file at a time.
constexpr size_t kMargin = 16;
constexpr size_t kTightMargin = 2;

thread_local const std::atomic<bool>* tStop = nullptr;
// What the calling thread holds leased: when that is all that is leased, nobody else can give
// a descriptor back, and a wait for one would only wait for itself.
thread_local size_t tLeased = 0;

bool StopAsked() { return tStop && tStop->load(std::memory_order_acquire); }

// The descriptors open now below `limit`: only those take a number a new open could have (one
// inherited above the limit takes none).
size_t OpenNow(size_t limit)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList names = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        return 8;  // no /proc to ask: the standard three and a few for libraries
    size_t open = 0;
    for (const QString& name : names)
        open += name.toULongLong() < limit ? 1 : 0;
    return open;
}

// The soft limit on descriptors, first raised to the hard one. Raised no further than the pool
// can use: programs the window starts inherit the limit, and some of them close every
// descriptor up to it as they start. An unlimited or huge limit is no reason to keep tens of
// thousands of files open.
size_t RaisedLimit()
{
    constexpr rlim_t kMost = rlim_t(1) << 16;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < std::min(limit.rlim_max, kMost)) {
        struct rlimit raised = limit;
        raised.rlim_cur = std::min(limit.rlim_max, kMost);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? size_t(kMost)
                                           : size_t(std::min<rlim_t>(limit.rlim_cur, kMost));
}

}  // namespace

TDescriptorBudget& TDescriptorBudget::Instance()
{
    static TDescriptorBudget budget;
    return budget;
}

size_t TDescriptorBudget::FreeNow()
{
    const size_t soft = RaisedLimit();
    const size_t open = OpenNow(soft);
    return soft > open ? soft - open : 0;
}

TDescriptorBudget::TDescriptorBudget()
{
    // Sized by what is really free: a pool larger than that would hand out leases whose opens
    // fail, and a worker holding one would wait for descriptors nobody gives back.
    const size_t free = FreeNow();
    const size_t margin = free >= kMargin + 64 ? kMargin : kTightMargin;
    FTotal = free > margin ? free - margin : 0;
    FFree = FTotal.load();
}

size_t TDescriptorBudget::Acquire(size_t want, size_t least)
{
    least = std::clamp<size_t>(least, 1, std::max<size_t>(FTotal.load(), 1));
    want = std::max(want, least);
    // Every folder job leases: while enough is free, no lock is taken.
    for (;;) {
        size_t free = FFree.load();
        while (free >= least) {
            const size_t got = std::min(want, free);
            if (FFree.compare_exchange_weak(free, free - got)) {
                tLeased += got;
                return got;
            }
        }
        std::unique_lock lock(FLock);
        ++FWaiters;
        FReleased.wait(lock, [&] { return FFree.load() >= least || StopAsked(); });
        --FWaiters;
        if (StopAsked())
            return 0;
    }
}

void TDescriptorBudget::SetThreadStop(const std::atomic<bool>* stop) { tStop = stop; }

void TDescriptorBudget::WakeWaiters()
{
    // Taken once, so a waiter between its look at FFree (or its stop flag) and its sleep cannot
    // miss this.
    {
        std::lock_guard lock(FLock);
    }
    FReleased.notify_all();
}

void TDescriptorBudget::Release(size_t count)
{
    if (!count)
        return;
    tLeased -= std::min(tLeased, count);
    // Never more free than the pool holds, however callers count.
    size_t free = FFree.load();
    while (!FFree.compare_exchange_weak(free, std::min(FTotal.load(), free + count))) {
    }
    if (FWaiters.load() > 0)
        WakeWaiters();
}

bool TDescriptorBudget::WaitForRelease(int ms)
{
    std::unique_lock lock(FLock);
    if (FFree.load() + tLeased >= FTotal.load() || StopAsked())
        return false;
    ++FWaiters;
    FReleased.wait_for(lock, std::chrono::milliseconds(ms));
    --FWaiters;
    return true;
}

bool TDescriptorBudget::Reserve(size_t count)
{
    std::lock_guard lock(FLock);
    size_t free = FFree.load();
    if (FTotal.load() < count + kWorkerLeast || free < count)
        return false;
    while (!FFree.compare_exchange_weak(free, free - count)) {
        if (free < count)
            return false;
    }
    FTotal -= count;
    return true;
}

void TDescriptorBudget::Unreserve(size_t count)
{
    if (!count)
        return;
    {
        std::lock_guard lock(FLock);
        FTotal += count;
        FFree += count;
    }
    FReleased.notify_all();
}

void TDescriptorBudget::ResetForTest(size_t total)
{
    {
        std::lock_guard lock(FLock);
        FTotal = std::max<size_t>(total, 1);
        FFree.store(FTotal.load());
    }
    FReleased.notify_all();
}

bool ShortOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool WaitForDescriptor() { return TDescriptorBudget::Instance().WaitForRelease(10); }

}  // namespace sifterra
