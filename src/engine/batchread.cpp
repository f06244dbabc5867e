#include "engine/batchread.h"

#include "engine/keyword.h"
#include "platform/fdbudget.h"
#include "platform/uringring.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>

namespace sifterra {

namespace {

// The steps of one file's chain, in their order; a step's tag is its slot's and its own.
enum TStep : unsigned { kOpen, kAdvise, kRead, kProbe, kClose, kSteps };
constexpr int kNoAnswer = INT_MIN;  // the step never completed
// A step that waits longer than this is cancelled (its file is then read the plain way): a
// read of a regular file never waits for anything but the disk.
constexpr int kPatienceMs = 250;

uint64_t Tag(unsigned slot, TStep step) { return uint64_t(slot) * kSteps + step; }

bool Batchable(const TFileRef& file)
{
    return file.ListedRegular && file.ShortReadIsEnd && file.DirFd >= 0 && file.Name;
}

}  // namespace

// A file of the batch: where it is in the caller's list, and what each step of its chain gave.
struct TBatchReader::TSlot {
    size_t File = 0;
    int Result[kSteps] = {kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer};
    // Opened, not refused, read short of the chunk, and nothing to read past the chunk: the
    // whole file, taken from the ring.
    bool Whole() const
    {
        return Result[kOpen] == 0 && Result[kAdvise] == 0 && Result[kRead] >= 0 &&
               Result[kRead] < KeywordChunkSize && Result[kProbe] == 0;
    }
};

TBatchReader::TBatchReader() : FSlots(new TSlot[kBatch]) {}
TBatchReader::~TBatchReader() = default;

bool TBatchReader::HasRing() const { return FRing != nullptr; }

bool TBatchReader::MakeRing()
{
    if (FRing)
        return true;
    if (FRefused)
        return false;
    if (UringSupport() != TUringSupport::Usable) {
        FRefused = true;
        return false;
    }
    // The ring's own descriptor is one of the process's: taken from the pool for as long as the
    // ring lives. When the pool cannot spare it now, a later folder asks again.
    auto reserve = std::make_unique<TDescriptorReserve>(1);
    if (!reserve->Ok())
        return false;
    auto ring = std::make_unique<TUringRing>(kBatch * kSteps, kBatch);
    if (!ring->Ok()) {
        FRefused = true;
        return false;
    }
    if (!FBuffers) {
        // A chunk for each slot, then a byte for each slot's probe.
        FBuffers.reset(new char[size_t(kBatch) * (KeywordChunkSize + 1)]);
    }
    FReserve = std::move(reserve);
    FRing = std::move(ring);
    return true;
}

void TBatchReader::DropRing()
{
    // A read the kernel may still be running writes into its buffer: the buffers are then
    // never used or freed again.
    if (FRing && !FRing->Settled())
        (void)FBuffers.release();
    FRing.reset();
    FReserve.reset();
    FRefused = true;
}

void TBatchReader::ReadBatch(std::span<const TFileRef> files, unsigned count)
{
    using TLink = TUringRing::TLink;
    for (unsigned s = 0; s < count; ++s) {
        TSlot& slot = FSlots[s];
        std::fill(std::begin(slot.Result), std::end(slot.Result), kNoAnswer);
        const TFileRef& file = files[slot.File];
        // Never through a link, and never waiting (a FIFO put in the file's place opens at
        // once). No O_CLOEXEC: a direct descriptor is never in the process's table, and the
        // kernel refuses the flag for one.
        FRing->OpenDirect(file.DirFd, file.Name->constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, s,
                          Tag(s, kOpen), TLink::IfDone);
        // A read through the ring ignores the position on a FIFO and would take its bytes; the
        // advice, a no-op on anything else, refuses a FIFO (ESPIPE) and so cancels the read.
        FRing->Advise(s, POSIX_FADV_NORMAL, Tag(s, kAdvise), TLink::IfDone);
        FRing->Read(s, FBuffers.get() + size_t(s) * KeywordChunkSize, KeywordChunkSize, 0,
                    Tag(s, kRead), TLink::Always);
        // The ring's read may stop short where a plain read would not: on a device, when the
        // kernel wants the processor back. A regular file ends where its read ends, so a byte
        // past the chunk is no file's whole (/dev/zero has one at any place).
        FRing->Read(s, FBuffers.get() + size_t(kBatch) * KeywordChunkSize + s, 1, KeywordChunkSize,
                    Tag(s, kProbe), TLink::Always);
        FRing->CloseDirect(s, Tag(s, kClose), TLink::None);
    }
    const bool ok = FRing->SubmitAndWait(kPatienceMs);
    const bool cancelled = FRing->Cancelled();
    TUringRing::TCompletion done{};
    while (FRing->Next(done)) {
        const auto s = unsigned(done.Tag / kSteps);
        if (s < count)
            FSlots[s].Result[done.Tag % kSteps] = done.Result;
    }
    if (ok)
        CloseLeftovers(count);
    if (cancelled) {
        // A read cancelled part-way answers with what it had read, as a file's end would: no
        // read of a batch that was cancelled is taken.
        for (unsigned s = 0; s < count; ++s)
            FSlots[s].Result[kRead] = kNoAnswer;
    }
    if (!FRing->Ok()) {
        // Nothing of a failed ring is trusted: the whole batch goes the plain way.
        for (unsigned s = 0; s < count; ++s)
            FSlots[s].Result[kOpen] = kNoAnswer;
        DropRing();
    }
}

void TBatchReader::CloseLeftovers(unsigned count)
{
    // A failed step cancels the rest of its chain, the close too: a FIFO refused by the advice
    // is still open.
    bool any = false;
    for (unsigned s = 0; s < count; ++s) {
        const TSlot& slot = FSlots[s];
        if (slot.Result[kOpen] == 0 && slot.Result[kClose] != 0)
            any = FRing->CloseDirect(s, Tag(s, kClose), TUringRing::TLink::None) || any;
    }
    if (!any)
        return;
    FRing->SubmitAndWait(kPatienceMs);
    TUringRing::TCompletion done{};
    while (FRing->Next(done)) {
    }
}

bool TBatchReader::RingPays() const
{
    // A file larger than a chunk costs the ring a chunk read for nothing before the plain way
    // reads it again: measured, folders of 100 KiB files took 1.3 times as long through the
    // ring, folders of small files 0.8 times. Past about one such file in five, and before any
    // file was read, the plain way is faster.
    return FRead > 0 && FLarge * 5 <= FRead;
}

void TBatchReader::Learn(bool large)
{
    ++FRead;
    FLarge += large ? 1 : 0;
    // What was read long ago counts for less: a worker moves from folder to folder.
    if (FRead > 256) {
        FRead /= 2;
        FLarge /= 2;
    }
}

void TBatchReader::Find(TWordFinder& finder, std::span<const TFileRef> files, TJobControl& control,
                        const TAnswer& answer)
{
    const bool any = std::any_of(files.begin(), files.end(), Batchable);
    size_t next = 0;
    while (next < files.size()) {
        // The files up to the batch's last one that the ring may read; those between that it
        // may not are answered at their place, so the answers keep the files' order.
        size_t end = files.size();
        unsigned count = 0;
        if (any && !FRefused) {
            for (end = next; end < files.size() && count < kBatch; ++end) {
                if (Batchable(files[end]))
                    FSlots[count++].File = end;
            }
            if (control.Terminated())
                return;
            if (count > 0 && RingPays() && MakeRing()) {
                ReadBatch(files, count);
                FRingFiles += count;
            } else {
                count = 0;
            }
        }
        unsigned s = 0;
        for (size_t i = next; i < end; ++i) {
            if (control.Terminated())
                return;
            const bool inBatch = s < count && FSlots[s].File == i;
            const unsigned slot = inBatch ? s++ : 0;
            if (inBatch && FSlots[slot].Whole()) {
                char* bytes = FBuffers.get() + size_t(slot) * KeywordChunkSize;
                const TFileResult result =
                    finder.FindInWhole(bytes, size_t(FSlots[slot].Result[kRead]));
                if (result == TFileResult::Nothing)
                    control.Progress(2);
                Learn(false);
                answer(i, result);
            } else {
                const TFileResult result = finder.Find(files[i], control);
                if (finder.LastSize() >= 0 && Batchable(files[i]))
                    Learn(finder.LastSize() >= KeywordChunkSize);
                answer(i, result);
            }
        }
        next = end;
    }
}

}  // namespace sifterra
