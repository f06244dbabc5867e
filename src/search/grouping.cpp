#include "search/grouping.h"

#include "platform/text8.h"
#include "search/ordering.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

namespace sifterra {

namespace {

// Often enough that the window is kept answering every few milliseconds: a step can be a
// miss in the cache for each of a few records, and a thousand of them take a millisecond.
constexpr size_t kProgressEvery = 1 << 10;

struct TRun {
    uint32_t First;  // position of the run's first record in the list
    uint32_t Begin;  // the run in the sorted order
    uint32_t End;
};

}  // namespace

TGroupResult GroupDuplicates(const QList<TFileInfo*>& files, const std::function<void()>& progress)
{
    TGroupResult result;
    size_t steps = 0;
    auto tick = [&] {
        if (progress && (++steps % kProgressEvery) == 0)
            progress();
    };

    // First pass: records that share their hash with another, in the order in which a scan of
    // every pair (i < j) would first meet them: run by run, ordered by each run's first record,
    // and inside a run by position.
    struct THashAt {
        uint32_t Hash;
        uint32_t Position;
    };
    // Buffers are left unset until written in a loop that ticks: a fresh page is a fault when
    // first written, and a megabyte zeroed at once held the window for 5 to 10 ms.
    auto byHash = std::make_unique_for_overwrite<THashAt[]>(size_t(files.size()));
    size_t n = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Only digested records can be copies: a record never read has no text to compare.
        if (files[i] && !files[i]->MD5.isEmpty())
            byHash[n++] = {files[i]->Hash, uint32_t(i)};
        tick();
    }
    // Stable by hash, so positions stay in order within a hash: two passes of 16 bits, in
    // linear time with ticks between, not one sort of hundreds of thousands of pairs that
    // would hold the window for tens of milliseconds.
    {
        auto other = std::make_unique_for_overwrite<THashAt[]>(n);
        std::vector<uint32_t> counts(65537);
        for (const int shift : {0, 16}) {
            std::fill(counts.begin(), counts.end(), 0);
            for (size_t k = 0; k < n; ++k) {
                ++counts[((byHash[k].Hash >> shift) & 0xFFFF) + 1];
                tick();
            }
            for (size_t k = 1; k < counts.size(); ++k)
                counts[k] += counts[k - 1];
            for (size_t k = 0; k < n; ++k) {
                other[counts[(byHash[k].Hash >> shift) & 0xFFFF]++] = byHash[k];
                tick();
            }
            byHash.swap(other);
        }
    }
    std::vector<TRun> found;
    for (size_t b = 0; b < n;) {
        size_t e = b + 1;
        while (e < n && byHash[e].Hash == byHash[b].Hash)
            ++e;
        if (e - b >= 2)
            found.push_back({byHash[b].Position, uint32_t(b), uint32_t(e)});
        tick();
        b = e;
    }
    // Ordered by first record: runs begin at distinct positions, so a pass over the positions
    // orders them in linear time.
    const size_t positions = size_t(files.size());
    auto runAt = std::make_unique_for_overwrite<uint32_t[]>(positions);
    for (size_t p = 0; p < positions; ++p) {
        runAt[p] = UINT32_MAX;
        tick();
    }
    for (size_t r = 0; r < found.size(); ++r)
        runAt[found[r].First] = uint32_t(r);
    std::vector<TRun> runs;
    runs.reserve(found.size());
    for (size_t p = 0; p < positions; ++p) {
        if (runAt[p] != UINT32_MAX)
            runs.push_back(found[runAt[p]]);
        tick();
    }
    result.HasCandidates = !runs.empty();

    // Second pass: inside each run, records with the same non-empty text form a set. Sets are
    // numbered in the order of their first member among the candidates, members in that order.
    // Equal texts of records whose bytes were compared and found to differ (an MD5 collision)
    // are not one set: each content is a set of its own.
    std::vector<std::pair<const TFileInfo*, std::vector<TFileInfo*>>> texts;
    for (const TRun& run : runs) {
        texts.clear();
        for (uint32_t k = run.Begin; k < run.End; ++k) {
            tick();
            TFileInfo* f = files[byHash[k].Position];
            auto same = std::find_if(texts.begin(), texts.end(), [&](const auto& t) {
                return t.first->Content == f->Content && t.first->MD5 == f->MD5;
            });
            if (same == texts.end())
                texts.push_back({f, {f}});
            else
                same->second.push_back(f);
        }
        for (auto& [text, members] : texts) {
            if (members.size() < 2)
                continue;
            ++result.SetCount;
            for (TFileInfo* f : members) {
                f->Hash = result.SetCount;
                result.Members.append(f);
            }
        }
    }
    return result;
}

void OrderSetsByPath(QList<TFileInfo*>& members)
{
    std::vector<std::vector<TFileInfo*>> sets;
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i == 0 || members[i]->Hash != members[i - 1]->Hash)
            sets.emplace_back();
        sets.back().push_back(members[i]);
    }
    const auto byPath = [](const TFileInfo* a, const TFileInfo* b) {
        return ComparePathBytes(a->PathName, b->PathName) < 0;
    };
    for (auto& set : sets)
        std::sort(set.begin(), set.end(), byPath);
    // The sets are ordered by their first members' bytes, written side by side once: compared
    // through the records, in no order, nearly every comparison was two misses (a tenth of a
    // second for 37,000 sets, with the rest of the program waiting). The bytes are those
    // ComparePathBytes compares, so the order is the same.
    QByteArray bytes;
    std::vector<qsizetype> starts;
    starts.reserve(sets.size() + 1);
    for (const auto& set : sets) {
        starts.push_back(bytes.size());
        AppendEncodedText8(bytes, set.front()->PathName);
    }
    starts.push_back(bytes.size());
    const auto firstBytes = [&](size_t set) {
        return std::string_view(bytes.constData() + starts[set],
                                size_t(starts[set + 1] - starts[set]));
    };
    std::vector<uint32_t> order(sets.size());
    std::iota(order.begin(), order.end(), 0u);
    // A file belongs to one set only, so first members never tie.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return firstBytes(a) < firstBytes(b); });
    members.clear();
    uint32_t number = 0;
    for (const uint32_t at : order) {
        ++number;
        for (TFileInfo* f : sets[at]) {
            f->Hash = number;
            members.append(f);
        }
    }
}

}  // namespace sifterra
