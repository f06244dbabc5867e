#include "platform/fdbudget.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace sifterra {

namespace {

// Left to the rest of the program (standard streams, the event loop, a list being written,
// the system's own libraries) beyond what was open when the pool was made.
constexpr size_t kMargin = 16;
// Even under the tightest limit the search goes on, one file at a time.
constexpr size_t kLeast = 4;

size_t OpenNow()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const qsizetype n = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
    return n > 0 ? size_t(n) : 8;
}

}  // namespace

TDescriptorBudget& TDescriptorBudget::Instance()
{
    static TDescriptorBudget budget;
    return budget;
}

TDescriptorBudget::TDescriptorBudget()
{
    // Raised no further than the pool can use: programs the window starts inherit the limit,
    // and some of them close every descriptor up to it as they start.
    constexpr rlim_t kMost = rlim_t(1) << 16;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < std::min(limit.rlim_max, kMost)) {
        struct rlimit raised = limit;
        raised.rlim_cur = std::min(limit.rlim_max, kMost);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited or huge limit is no reason to keep tens of thousands of files open.
    const size_t soft = limit.rlim_cur == RLIM_INFINITY
                            ? size_t(1) << 16
                            : size_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 16));
    const size_t used = OpenNow() + kMargin;
    FTotal = soft > used + kLeast ? soft - used : kLeast;
    FFree = FTotal;
}

size_t TDescriptorBudget::Acquire(size_t want, size_t least)
{
    least = std::clamp<size_t>(least, 1, FTotal);
    want = std::max(want, least);
    // Every folder job leases: while enough is free, no lock is taken.
    for (;;) {
        size_t free = FFree.load();
        while (free >= least) {
            const size_t got = std::min(want, free);
            if (FFree.compare_exchange_weak(free, free - got))
                return got;
        }
        std::unique_lock lock(FLock);
        ++FWaiters;
        FReleased.wait(lock, [&] { return FFree.load() >= least; });
        --FWaiters;
    }
}

void TDescriptorBudget::Release(size_t count)
{
    if (!count)
        return;
    // Never more free than the pool holds, however callers count.
    size_t free = FFree.load();
    while (!FFree.compare_exchange_weak(free, std::min(FTotal, free + count))) {
    }
    if (FWaiters.load() > 0) {
        // Taken once, so a waiter between its look at FFree and its sleep cannot miss this.
        {
            std::lock_guard lock(FLock);
        }
        FReleased.notify_all();
    }
}

bool TDescriptorBudget::WaitForRelease(int ms)
{
    std::unique_lock lock(FLock);
    if (FFree.load() >= FTotal)
        return false;
    ++FWaiters;
    FReleased.wait_for(lock, std::chrono::milliseconds(ms));
    --FWaiters;
    return true;
}

void TDescriptorBudget::ResetForTest(size_t total)
{
    {
        std::lock_guard lock(FLock);
        FTotal = std::max<size_t>(total, 1);
        FFree.store(FTotal);
    }
    FReleased.notify_all();
}

bool ShortOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool WaitForDescriptor() { return TDescriptorBudget::Instance().WaitForRelease(10); }

}  // namespace sifterra
