#include "platform/uringring.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef SIFTERRA_HAVE_URING
#include <liburing.h>
#endif

namespace sifterra {

namespace {

bool SwitchedOff()
{
    const char* value = std::getenv("SIFTERRA_IO_URING");
    return value && std::strcmp(value, "0") == 0;
}

}  // namespace

TUringSupport UringSupport()
{
    if (SwitchedOff())
        return TUringSupport::Off;
    // Asked once: the answer only changes with the kernel or the process's filters.
    static const TUringSupport kernel = TUringRing(4, 1).Support();
    return kernel;
}

const char* UringSupportText(TUringSupport support)
{
    switch (support) {
    case TUringSupport::Usable:
        return "usable";
    case TUringSupport::Off:
        return "switched off by SIFTERRA_IO_URING=0";
    case TUringSupport::NotBuilt:
        return "built without liburing";
    case TUringSupport::Absent:
        return "the kernel has no io_uring";
    case TUringSupport::Refused:
        return "io_uring refused (kernel.io_uring_disabled, a seccomp filter or a limit)";
    case TUringSupport::TooOld:
        return "the kernel's io_uring lacks direct descriptors (Linux 5.19 or later needed)";
    }
    return "unknown";
}

#ifdef SIFTERRA_HAVE_URING

struct TUringRing::TImpl {
    io_uring Ring{};
    bool Made = false;
    unsigned Queued = 0;     // steps queued and not yet handed over
    unsigned Pending = 0;    // steps handed over whose completion Next() has not taken
    bool Unsettled = false;  // a wait failed while steps were still running
    bool Cancelled = false;  // the last wait cancelled what still waited
};

namespace {

// Newest first. Every one submits a whole batch even when a step of it is refused (its failure
// is then a completion like any other), so a batch's completions can always be counted.
// Completions that the kernel finishes later are gathered only when the one thread that uses
// the ring waits for them.
constexpr unsigned kSetups[] = {
    IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
    IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN,
    IORING_SETUP_SUBMIT_ALL,
};

// The tag of the cancels SubmitAndWait queues itself.
constexpr uint64_t kCancelTag = ~uint64_t(0);

TUringSupport SetupFailure(int error)
{
    switch (error) {
    case ENOSYS:
        return TUringSupport::Absent;
    case EINVAL:  // no flag set it knows
        return TUringSupport::TooOld;
    default:  // EPERM: switched off or filtered; ENOMEM: a limit on locked memory
        return TUringSupport::Refused;
    }
}

bool HasEveryStep(io_uring& ring)
{
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    if (!probe)
        return false;
    bool all = true;
    for (const int op : {IORING_OP_OPENAT, IORING_OP_FADVISE, IORING_OP_READ, IORING_OP_CLOSE,
                         IORING_OP_ASYNC_CANCEL})
        all = all && io_uring_opcode_supported(probe, op);
    io_uring_free_probe(probe);
    return all;
}

}  // namespace

TUringRing::TUringRing(unsigned entries, unsigned files)
    : F(std::make_unique<TImpl>()), FSupport(TUringSupport::TooOld)
{
    int error = EINVAL;
    for (const unsigned flags : kSetups) {
        io_uring_params params{};
        params.flags = flags;
        error = -io_uring_queue_init_params(entries, &F->Ring, &params);
        if (error != EINVAL)
            break;
    }
    if (error != 0) {
        FSupport = SetupFailure(error);
        return;
    }
    F->Made = true;
    // A sparse table came with Linux 5.19, after direct opens and closes (5.15): a kernel that
    // makes one has both. The probe catches kernels (and sandboxes) that leave steps out.
    const int sparse = io_uring_register_files_sparse(&F->Ring, files);
    if (sparse < 0) {
        FSupport = sparse == -EINVAL || sparse == -EOPNOTSUPP ? TUringSupport::TooOld
                                                              : TUringSupport::Refused;
        return;
    }
    FSupport = HasEveryStep(F->Ring) ? TUringSupport::Usable : TUringSupport::TooOld;
}

TUringRing::~TUringRing()
{
    if (F->Made)
        io_uring_queue_exit(&F->Ring);
}

namespace {

io_uring_sqe* Step(io_uring& ring, unsigned& queued)
{
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    if (sqe)
        ++queued;
    return sqe;
}

// After the step's preparation, which clears its flags.
void Finish(io_uring_sqe* sqe, uint64_t tag, TUringRing::TLink link, bool fixedFile)
{
    if (fixedFile)
        sqe->flags |= IOSQE_FIXED_FILE;
    if (link == TUringRing::TLink::IfDone)
        sqe->flags |= IOSQE_IO_LINK;
    else if (link == TUringRing::TLink::Always)
        sqe->flags |= IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(sqe, tag);
}

}  // namespace

bool TUringRing::OpenDirect(int dirFd, const char* name, int flags, unsigned slot, uint64_t tag,
                            TLink link)
{
    io_uring_sqe* sqe = Ok() ? Step(F->Ring, F->Queued) : nullptr;
    if (!sqe)
        return false;
    io_uring_prep_openat_direct(sqe, dirFd, name, flags, 0, slot);
    Finish(sqe, tag, link, false);
    return true;
}

bool TUringRing::Advise(unsigned slot, int advice, uint64_t tag, TLink link)
{
    io_uring_sqe* sqe = Ok() ? Step(F->Ring, F->Queued) : nullptr;
    if (!sqe)
        return false;
    io_uring_prep_fadvise(sqe, int(slot), 0, 0, advice);
    Finish(sqe, tag, link, true);
    return true;
}

bool TUringRing::Read(unsigned slot, void* buffer, unsigned count, uint64_t offset, uint64_t tag,
                      TLink link)
{
    io_uring_sqe* sqe = Ok() ? Step(F->Ring, F->Queued) : nullptr;
    if (!sqe)
        return false;
    io_uring_prep_read(sqe, int(slot), buffer, count, offset);
    Finish(sqe, tag, link, true);
    return true;
}

bool TUringRing::CloseDirect(unsigned slot, uint64_t tag, TLink link)
{
    io_uring_sqe* sqe = Ok() ? Step(F->Ring, F->Queued) : nullptr;
    if (!sqe)
        return false;
    io_uring_prep_close_direct(sqe, slot);
    Finish(sqe, tag, link, false);
    return true;
}

bool TUringRing::SubmitAndWait(int patienceMs)
{
    if (!Ok())
        return false;
    io_uring& ring = F->Ring;
    __kernel_timespec patience{patienceMs / 1000, (patienceMs % 1000) * 1000000LL};
    F->Cancelled = false;
    io_uring_cqe* first = nullptr;  // taken later, by Next()
    // Hands the batch over and waits for its completions in the same system call.
    int rc =
        io_uring_submit_and_wait_timeout(&ring, &first, F->Pending + F->Queued, &patience, nullptr);
    const unsigned left = io_uring_sq_ready(&ring);  // refused whole: the ring is out of order
    F->Pending += F->Queued - left;
    F->Queued = 0;
    bool ok = left == 0;
    // Every step handed over is waited for, even after a failure: a read still running would
    // write into a buffer its owner has moved on from.
    while (io_uring_cq_ready(&ring) < F->Pending) {
        if (rc < 0 && rc != -ETIME && rc != -EINTR && rc != -EAGAIN) {
            ok = false;
            F->Unsettled = true;
            break;
        }
        // Back without every completion: the patience ran out (the kernel says so only when
        // nothing at all completed) or a signal came. What still waits is cancelled.
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        if (sqe) {
            io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ALL | IORING_ASYNC_CANCEL_ANY);
            io_uring_sqe_set_data64(sqe, kCancelTag);
            ++F->Pending;
            F->Cancelled = true;
        }
        rc = io_uring_submit_and_wait_timeout(&ring, &first, F->Pending, &patience, nullptr);
    }
    if (!ok)
        FSupport = TUringSupport::Refused;
    return ok;
}

bool TUringRing::Next(TCompletion& completion)
{
    for (;;) {
        io_uring_cqe* cqe = nullptr;
        if (F->Pending == 0 || io_uring_peek_cqe(&F->Ring, &cqe) != 0 || !cqe)
            return false;
        completion = {io_uring_cqe_get_data64(cqe), cqe->res};
        io_uring_cqe_seen(&F->Ring, cqe);
        --F->Pending;
        if (completion.Tag != kCancelTag)  // the ring's own cancels are no one else's business
            return true;
    }
}

bool TUringRing::Settled() const { return !F->Unsettled; }
bool TUringRing::Cancelled() const { return F->Cancelled; }

#else  // built without liburing: a ring that is never usable

struct TUringRing::TImpl {};

TUringRing::TUringRing(unsigned, unsigned) : FSupport(TUringSupport::NotBuilt) {}
TUringRing::~TUringRing() = default;
bool TUringRing::OpenDirect(int, const char*, int, unsigned, uint64_t, TLink) { return false; }
bool TUringRing::Advise(unsigned, int, uint64_t, TLink) { return false; }
bool TUringRing::Read(unsigned, void*, unsigned, uint64_t, uint64_t, TLink) { return false; }
bool TUringRing::CloseDirect(unsigned, uint64_t, TLink) { return false; }
bool TUringRing::SubmitAndWait(int) { return false; }
bool TUringRing::Next(TCompletion&) { return false; }
bool TUringRing::Settled() const { return true; }
bool TUringRing::Cancelled() const { return false; }

#endif

}  // namespace sifterra
