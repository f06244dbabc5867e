#include "search/digestplan.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sifterra;

namespace {

TFileStamp Regular(int64_t size, uint64_t device, uint64_t inode)
{
    TFileStamp s;
    s.Size = size;
    s.Device = device;
    s.Inode = inode;
    return s;
}

// Each file of the plan as the record indexes of its names.
std::vector<std::vector<int32_t>> NamesOf(const TDigestPlan& plan)
{
    std::vector<std::vector<int32_t>> out;
    for (const TDigestPlan::TFile& f : plan.Files())
        out.emplace_back(f.Names.begin(), f.Names.end());
    return out;
}

}  // namespace

// A file is its device and inode together: names of one file count once wherever their
// records sit in the list, and equal inode numbers on two file systems are two files.
TEST(DigestPlan, AFileIsItsDeviceAndInode)
{
    struct TCase {
        const char* What;
        std::vector<TFileStamp> Stamps;
        std::vector<std::vector<int32_t>> Files;  // names by record index, first name first
    };
    const TCase cases[] = {
        {"one inode number on two file systems: two files, both read",
         {Regular(10, 1, 7), Regular(10, 2, 7)},
         {{0}, {1}}},
        {"the same, listed among other files",
         {Regular(10, 2, 7), Regular(20, 1, 3), Regular(10, 1, 7), Regular(20, 1, 4)},
         {{0}, {1}, {2}, {3}}},
        {"a hard link next to its first name is one file, with no copy to be",
         {Regular(10, 1, 5), Regular(10, 1, 5)},
         {}},
        {"a hard link far from its first name is still one file",
         {Regular(10, 1, 5), Regular(10, 1, 6), Regular(10, 1, 8), Regular(10, 1, 5)},
         {{0, 3}, {1}, {2}}},
        {"a hard link listed before its first name's neighbours, with only it to match",
         {Regular(10, 1, 5), Regular(10, 1, 9), Regular(10, 1, 5), Regular(10, 1, 5)},
         {{0, 2, 3}, {1}}},
        {"names of one file, far apart, and nothing else of its size",
         {Regular(10, 1, 5), Regular(30, 1, 6), Regular(10, 1, 5)},
         {}},
        // The file grew between the looks at its two names: each name goes with its own size.
        {"names of one file listed with two sizes, each beside another file of that size",
         {Regular(10, 1, 5), Regular(11, 1, 5), Regular(10, 1, 4), Regular(11, 1, 7)},
         {{0}, {1}, {2}, {3}}},
    };
    for (const TCase& c : cases) {
        const TDigestPlan plan(c.Stamps);
        EXPECT_EQ(NamesOf(plan), c.Files) << c.What;
        for (size_t f = 0; f < c.Files.size(); ++f) {
            for (const int32_t name : c.Files[f])
                EXPECT_EQ(plan.FileOf(name), int32_t(f)) << c.What << ", record " << name;
        }
    }
}
