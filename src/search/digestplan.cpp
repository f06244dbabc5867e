#include "search/digestplan.h"

#include "engine/filedigest.h"

#include <algorithm>
#include <tuple>

namespace sifterra {

namespace {

// Files up to this size are compared whole at once, by size, each read one time: a first block
// would be a second open of most of the file. But a size held by more files than the second
// limit has its first blocks digested first, so that a comparison never holds more than a few
// megabytes of distinct contents.
constexpr int64_t kCompareWithoutFirstBlocksSize = 64 * 1024;
constexpr size_t kCompareWithoutFirstBlocks = 128;

}  // namespace

TDigestPlan::TDigestPlan(const std::vector<TFileStamp>& stamps) : FFileOf(stamps.size(), -1)
{
    // Sorted as compact entries rather than through the index: a few hundred thousand files
    // take tens of milliseconds on the main thread instead of a hundred and more.
    struct TEntry {
        int64_t Size;
        uint64_t Device;
        uint64_t Inode;
        int32_t Index;
        int32_t Kind;  // 0: no candidate; 1: compared whole by size; 2: first block first
    };
    std::vector<TEntry> regular;
    regular.reserve(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i].Regular())
            regular.push_back({stamps[i].Size, stamps[i].Device, stamps[i].Inode, int32_t(i), 0});
    }
    // One sort: by size, then by identity and record order. Two names of one file (a hard link,
    // a bind mount) share a size, so they meet here and become one file: two names of one file
    // are not two copies.
    std::sort(regular.begin(), regular.end(), [](const TEntry& x, const TEntry& y) {
        return std::tie(x.Size, x.Device, x.Inode, x.Index) <
               std::tie(y.Size, y.Device, y.Inode, y.Index);
    });
    auto sameFile = [&](size_t a, size_t b) {
        return regular[a].Device == regular[b].Device && regular[a].Inode == regular[b].Inode;
    };
    // A file's first name is its lowest record index, where the sort put its run of names; each
    // candidate's run is found from that index.
    std::vector<int32_t> runAt(stamps.size(), -1);
    size_t files = 0;
    size_t names = 0;
    for (size_t b = 0; b < regular.size();) {
        size_t e = b + 1;
        size_t sizeFiles = 1;
        for (; e < regular.size() && regular[e].Size == regular[b].Size; ++e) {
            if (!sameFile(e, e - 1))
                ++sizeFiles;
        }
        if (sizeFiles >= 2) {
            const int64_t size = regular[b].Size;
            const bool firstBlock = size == 0 || size > kCompareWithoutFirstBlocksSize ||
                                    sizeFiles > kCompareWithoutFirstBlocks;
            for (size_t k = b; k < e; ++k) {
                regular[k].Kind = firstBlock ? 2 : 1;
                if (k == b || !sameFile(k, k - 1))
                    runAt[size_t(regular[k].Index)] = int32_t(k);
            }
            files += sizeFiles;
            names += e - b;
        }
        b = e;
    }
    // First blocks are short reads: in record order, files of one folder follow each other and
    // are opened relative to it. A pass over the records gives that order without a sort.
    FNames.reserve(names);
    FFiles.reserve(files);
    for (size_t i = 0; i < runAt.size(); ++i) {
        if (runAt[i] < 0)
            continue;
        const size_t b = size_t(runAt[i]);
        const size_t first = FNames.size();
        for (size_t k = b; k < regular.size() &&
                           (k == b || (regular[k].Size == regular[b].Size && sameFile(k, b)));
             ++k) {
            FNames.push_back(regular[k].Index);
            FFileOf[size_t(regular[k].Index)] = int32_t(FFiles.size());
        }
        FFiles.push_back({{FNames.data() + first, FNames.size() - first},
                          regular[b].Size,
                          regular[b].Kind == 2});
    }
    // Each file's names follow the previous file's: pointed at once the array is complete, so
    // no growth of it can leave a file pointing at freed memory.
    size_t at = 0;
    for (TFile& f : FFiles) {
        f.Names = {FNames.data() + at, f.Names.size()};
        at += f.Names.size();
    }
    FKeys.resize(FFiles.size());
    FHasKey.resize(FFiles.size());
}

std::vector<std::vector<int32_t>> TDigestPlan::CompareGroups() const
{
    struct TEntry {
        int64_t Size;
        TKey Key;
        int32_t File;
    };
    std::vector<TEntry> keyed;
    keyed.reserve(FFiles.size());
    for (size_t f = 0; f < FFiles.size(); ++f) {
        if (FFiles[f].Size > 0 && !FFiles[f].FirstBlock)
            keyed.push_back({FFiles[f].Size, TKey{}, int32_t(f)});  // its size alone groups it
        else if (FHasKey[f] && FFiles[f].Size > 0)
            keyed.push_back({FFiles[f].Size, FKeys[f], int32_t(f)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const TEntry& x, const TEntry& y) {
        if (x.Size != y.Size)
            return x.Size > y.Size;
        return std::tie(x.Key, x.File) < std::tie(y.Key, y.File);
    });
    std::vector<std::vector<int32_t>> groups;
    for (size_t b = 0; b < keyed.size();) {
        size_t e = b + 1;
        while (e < keyed.size() && keyed[e].Size == keyed[b].Size && keyed[e].Key == keyed[b].Key)
            ++e;
        if (e - b >= 2) {
            groups.emplace_back();
            for (size_t k = b; k < e; ++k)
                groups.back().push_back(keyed[k].File);
        }
        b = e;
    }
    return groups;
}

}  // namespace sifterra
