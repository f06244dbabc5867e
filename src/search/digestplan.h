#pragma once
// Which kept files of a duplicates search are read, and how: only a regular file that shares
// its size with another file can be a copy; two names of one file are one file, read through
// whichever name still leads to it; a larger file's first block is read first, and files are
// compared whole only where their size and first block agree.

#include "engine/filestamp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sifterra {

class TDigestPlan {
public:
    using TKey = std::array<uint8_t, 16>;

    // One file: the record index of each of its names (the first found first), its size, and
    // whether its first block is read before it is compared whole.
    struct TFile {
        std::span<const int32_t> Names;  // into the plan, which is neither copied nor moved
        int64_t Size = 0;
        bool FirstBlock = true;
    };

    // stamps[i] is what the listing learned of record i; records are named by that index.
    // Cost: one sort of the regular files' compact entries, then linear passes, with no
    // allocation per file (tens of milliseconds for 200,000 files, on a thread of its own).
    explicit TDigestPlan(const std::vector<TFileStamp>& stamps);
    TDigestPlan(const TDigestPlan&) = delete;
    TDigestPlan& operator=(const TDigestPlan&) = delete;

    // Files of a size another file has, in the record order of their first names (files of one
    // folder together), empty ones too: each is read or, when empty, looked at. A file of up to
    // 64 KiB is compared whole at once, read one time, unless its size is so common that first
    // blocks are digested to split its group first.
    const std::vector<TFile>& Files() const { return FFiles; }
    // The file a record names, or -1 when it is not read.
    int32_t FileOf(int32_t record) const
    {
        return record >= 0 && size_t(record) < FFileOf.size() ? FFileOf[size_t(record)] : -1;
    }

    // The first-block digest of one of Files() (a file that failed gets none).
    void SetFirstBlock(int32_t file, const TKey& key)
    {
        FKeys[size_t(file)] = key;
        FHasKey[size_t(file)] = true;
    }
    // That digest, or null when it is not known.
    const TKey* FirstBlock(int32_t file) const
    {
        return FHasKey[size_t(file)] ? &FKeys[size_t(file)] : nullptr;
    }
    // The groups to compare whole, the largest size first, each in the order of Files(): files
    // with a first-block digest that share their size and that digest with another, and files
    // compared without one that share their size. Empty files are never in them: they all hold
    // the same no bytes.
    std::vector<std::vector<int32_t>> CompareGroups() const;

private:
    std::vector<int32_t> FNames;  // the names of every file, file after file
    std::vector<TFile> FFiles;
    std::vector<int32_t> FFileOf;  // by record index: cheaper than a map
    std::vector<TKey> FKeys;
    std::vector<bool> FHasKey;
};

}  // namespace sifterra
