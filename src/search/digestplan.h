#pragma once
// Which kept files of a duplicates search are read, and how: only a regular file that shares
// its size with another can be a copy; of two names of one file only the first takes part;
// files of size 0 need no reading; a file longer than a first block is read whole only when
// another file of its size has the same first block.

#include "engine/filestamp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sifterra {

class TDigestPlan {
public:
    using TKey = std::array<uint8_t, 16>;

    // stamps[i] is what the listing learned of record i; records are named by that index.
    // `firstBlock` is the length of the first blocks compared. Cost: O(n log n).
    TDigestPlan(const std::vector<TFileStamp>& stamps, int64_t firstBlock);

    // Regular files of size 0: they all have the digest of no bytes, and none is opened.
    const std::vector<int32_t>& EmptyFiles() const { return FEmpty; }
    // Files whose first block is read: those of a size shared by another file, in record order
    // (files of one folder together). For a file no longer than a first block that block is
    // the file.
    const std::vector<int32_t>& FirstBlockFiles() const { return FFirstBlock; }
    bool WholeInFirstBlock(int32_t index) const
    {
        return FStamps[size_t(index)].Size <= FFirstBlockLength;
    }

    // The first-block digest of one of FirstBlockFiles (a file that failed gets none).
    void SetFirstBlock(int32_t index, const TKey& key)
    {
        FKeys[size_t(index)] = key;
        FHasKey[size_t(index)] = true;
    }
    // Files longer than a first block whose size and first block another file shares, largest
    // first (then in record order): the ones to digest whole.
    std::vector<int32_t> WholeFiles() const;

private:
    const std::vector<TFileStamp>& FStamps;
    int64_t FFirstBlockLength;
    std::vector<int32_t> FEmpty;
    std::vector<int32_t> FFirstBlock;
    std::vector<TKey> FKeys;  // by record index: cheaper than a map
    std::vector<bool> FHasKey;
};

}  // namespace sifterra
