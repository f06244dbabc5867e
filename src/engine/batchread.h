#pragma once
// The word search's reads of a folder's small files, many at a time through the worker's own
// ring: for each file the kernel opens it (never through a link, into a direct descriptor),
// refuses it if it is a FIFO, reads up to one chunk from its start and closes it, as one chain
// of linked steps, and a whole batch of chains costs one system call instead of three per file.
// Only what the ring answers for certain is taken from it: a read that came back short, with
// nothing past the chunk, is the whole file (the folder's file system ends a read short only at
// a file's end). Every other
// file, and every file where no ring can be had, goes the plain way (TWordFinder::Find), so
// each outcome and status line is the plain way's.

#include "engine/filereader.h"
#include "engine/jobcontrol.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace sifterra {

class TDescriptorReserve;
class TUringRing;
class TWordFinder;

// One per worker: its ring, made once the files it reads are small enough for the ring to pay,
// and the batch's buffers. Not thread-safe.
class TBatchReader {
public:
    // Files read in one batch, each into a buffer of its own of KeywordChunkSize bytes.
    static constexpr unsigned kBatch = 16;

    TBatchReader();
    ~TBatchReader();
    TBatchReader(const TBatchReader&) = delete;
    TBatchReader& operator=(const TBatchReader&) = delete;

    using TAnswer = std::function<void(size_t index, TFileResult result)>;
    // Looks for the finder's word in each of `files` and tells `answer` each one's result, in
    // the order of `files`. The ring reads those the listing saw as regular files on a file
    // system where only a file's end cuts a read short (TFileRef::ListedRegular and
    // ShortReadIsEnd, with the folder open). The stop flag is looked at before every file:
    // once it is set, the files not reached get no answer.
    void Find(TWordFinder& finder, std::span<const TFileRef> files, TJobControl& control,
              const TAnswer& answer);

    // Whether files are read through a ring now, and how many were (for tests).
    bool HasRing() const;
    size_t RingFiles() const { return FRingFiles; }

private:
    struct TSlot;
    bool MakeRing();
    // Whether the next batch goes through the ring, by the sizes of the files read lately.
    bool RingPays() const;
    // A file read, whole or not: a file larger than a chunk.
    void Learn(bool large);
    void DropRing();
    // Reads the files of the batch's slots through the ring; each slot's answer is then known.
    void ReadBatch(std::span<const TFileRef> files, unsigned count);
    // Closes the direct descriptors that a chain cut short left open.
    void CloseLeftovers(unsigned count);

    std::unique_ptr<TDescriptorReserve> FReserve;  // the ring's own descriptor
    std::unique_ptr<TUringRing> FRing;
    std::unique_ptr<char[]> FBuffers;  // kBatch chunks, one per slot
    std::unique_ptr<TSlot[]> FSlots;
    bool FRefused = false;  // no ring can be had in this process: never asked again
    // The files the ring may read that were read lately, either way, and of those the ones
    // larger than a chunk; halved now and then.
    unsigned FRead = 0, FLarge = 0;
    size_t FRingFiles = 0;
};

}  // namespace sifterra
