#include "search/digestplan.h"

#include <algorithm>
#include <tuple>

namespace sifterra {

TDigestPlan::TDigestPlan(const std::vector<TFileStamp>& stamps, int64_t firstBlock)
    : FStamps(stamps), FFirstBlockLength(firstBlock)
{
    // Sorted as compact entries rather than through the index: a few hundred thousand files
    // take tens of milliseconds on the main thread instead of a hundred and more.
    struct TEntry {
        uint64_t Device;
        uint64_t Inode;
        int64_t Size;
        int32_t Index;
    };
    std::vector<TEntry> regular;
    regular.reserve(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i].Regular())
            regular.push_back({stamps[i].Device, stamps[i].Inode, stamps[i].Size, int32_t(i)});
    }

    // One sort: by size, largest first, then by file identity and record order. Two names of
    // one file (a hard link, a bind mount) share a size, so they meet here, and the first name
    // found stands for the file: two names of one file are not two copies.
    std::sort(regular.begin(), regular.end(), [](const TEntry& x, const TEntry& y) {
        if (x.Size != y.Size)
            return x.Size > y.Size;
        return std::tie(x.Device, x.Inode, x.Index) < std::tie(y.Device, y.Inode, y.Index);
    });
    regular.erase(std::unique(regular.begin(), regular.end(),
                              [](const TEntry& x, const TEntry& y) {
                                  return x.Device == y.Device && x.Inode == y.Inode;
                              }),
                  regular.end());
    for (size_t b = 0; b < regular.size();) {
        const int64_t size = regular[b].Size;
        size_t e = b + 1;
        while (e < regular.size() && regular[e].Size == size)
            ++e;
        if (e - b >= 2) {
            std::vector<int32_t>& to = size == 0 ? FEmpty : FFirstBlock;
            for (size_t k = b; k < e; ++k)
                to.push_back(regular[k].Index);
        }
        b = e;
    }
    std::sort(FEmpty.begin(), FEmpty.end());
    // First blocks are short reads: in record order, files of one folder follow each other and
    // are opened relative to it.
    std::sort(FFirstBlock.begin(), FFirstBlock.end());
    FKeys.resize(stamps.size());
    FHasKey.resize(stamps.size());
}

std::vector<int32_t> TDigestPlan::WholeFiles() const
{
    struct TEntry {
        int64_t Size;
        TKey Key;
        int32_t Index;
    };
    std::vector<TEntry> keyed;
    keyed.reserve(FFirstBlock.size());
    for (const int32_t i : FFirstBlock) {
        if (WholeInFirstBlock(i))
            continue;
        if (FHasKey[size_t(i)])
            keyed.push_back({FStamps[size_t(i)].Size, FKeys[size_t(i)], i});
    }
    std::sort(keyed.begin(), keyed.end(), [](const TEntry& x, const TEntry& y) {
        return std::tie(x.Size, x.Key, x.Index) < std::tie(y.Size, y.Key, y.Index);
    });
    std::vector<TEntry> whole;
    for (size_t b = 0; b < keyed.size();) {
        size_t e = b + 1;
        while (e < keyed.size() && keyed[e].Size == keyed[b].Size && keyed[e].Key == keyed[b].Key)
            ++e;
        if (e - b >= 2)
            whole.insert(whole.end(), keyed.begin() + std::ptrdiff_t(b),
                         keyed.begin() + std::ptrdiff_t(e));
        b = e;
    }
    std::sort(whole.begin(), whole.end(), [](const TEntry& x, const TEntry& y) {
        return x.Size != y.Size ? x.Size > y.Size : x.Index < y.Index;
    });
    std::vector<int32_t> out;
    out.reserve(whole.size());
    for (const TEntry& e : whole)
        out.push_back(e.Index);
    return out;
}

}  // namespace sifterra
