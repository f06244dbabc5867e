#include "search/digestplan.h"

#include <algorithm>
#include <tuple>

namespace sifterra {

TDigestPlan::TDigestPlan(const std::vector<TFileStamp>& stamps, int64_t firstBlock)
    : FStamps(stamps), FFirstBlockLength(firstBlock)
{
    std::vector<int32_t> regular;
    regular.reserve(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i].Regular())
            regular.push_back(int32_t(i));
    }

    // Two names of one file (a hard link, a bind mount) are not two copies: the first name
    // found stands for the file.
    std::sort(regular.begin(), regular.end(), [&](int32_t a, int32_t b) {
        const TFileStamp& x = stamps[size_t(a)];
        const TFileStamp& y = stamps[size_t(b)];
        return std::tie(x.Device, x.Inode, a) < std::tie(y.Device, y.Inode, b);
    });
    regular.erase(std::unique(regular.begin(), regular.end(),
                              [&](int32_t a, int32_t b) {
                                  return stamps[size_t(a)].Device == stamps[size_t(b)].Device &&
                                         stamps[size_t(a)].Inode == stamps[size_t(b)].Inode;
                              }),
                  regular.end());

    std::sort(regular.begin(), regular.end(), [&](int32_t a, int32_t b) {
        const int64_t x = stamps[size_t(a)].Size, y = stamps[size_t(b)].Size;
        return x != y ? x > y : a < b;
    });
    for (size_t b = 0; b < regular.size();) {
        const int64_t size = stamps[size_t(regular[b])].Size;
        size_t e = b + 1;
        while (e < regular.size() && stamps[size_t(regular[e])].Size == size)
            ++e;
        if (e - b >= 2) {
            std::vector<int32_t>& to = size == 0 ? FEmpty : FFirstBlock;
            to.insert(to.end(), regular.begin() + std::ptrdiff_t(b), regular.begin() + std::ptrdiff_t(e));
        }
        b = e;
    }
    std::sort(FEmpty.begin(), FEmpty.end());
    FKeys.reserve(FFirstBlock.size());
}

std::vector<int32_t> TDigestPlan::WholeFiles() const
{
    // Files sharing size and first block, grouped; FFirstBlock is already largest first.
    std::vector<int32_t> keyed;
    keyed.reserve(FFirstBlock.size());
    for (const int32_t i : FFirstBlock) {
        if (!WholeInFirstBlock(i) && FKeys.count(i))
            keyed.push_back(i);
    }
    auto key = [&](int32_t i) -> const TKey& { return FKeys.at(i); };
    std::stable_sort(keyed.begin(), keyed.end(), [&](int32_t a, int32_t b) {
        const int64_t x = FStamps[size_t(a)].Size, y = FStamps[size_t(b)].Size;
        return x != y ? x > y : key(a) < key(b);
    });
    std::vector<int32_t> whole;
    for (size_t b = 0; b < keyed.size();) {
        size_t e = b + 1;
        while (e < keyed.size() && FStamps[size_t(keyed[e])].Size == FStamps[size_t(keyed[b])].Size &&
               key(keyed[e]) == key(keyed[b]))
            ++e;
        if (e - b >= 2)
            whole.insert(whole.end(), keyed.begin() + std::ptrdiff_t(b), keyed.begin() + std::ptrdiff_t(e));
        b = e;
    }
    std::sort(whole.begin(), whole.end(), [&](int32_t a, int32_t b) {
        const int64_t x = FStamps[size_t(a)].Size, y = FStamps[size_t(b)].Size;
        return x != y ? x > y : a < b;
    });
    return whole;
}

}  // namespace sifterra
