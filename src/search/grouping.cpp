#include "search/grouping.h"

#include "search/ordering.h"

#include <algorithm>
#include <vector>

namespace sifterra {

namespace {

constexpr size_t kProgressEvery = 1 << 14;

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
    std::vector<std::pair<uint32_t, uint32_t>> byHash;  // (Hash, position)
    byHash.reserve(size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Only digested records can be copies: a record never read has no text to compare.
        if (files[i] && !files[i]->MD5.isEmpty())
            byHash.emplace_back(files[i]->Hash, uint32_t(i));
        tick();
    }
    std::sort(byHash.begin(), byHash.end());
    std::vector<TRun> runs;
    for (size_t b = 0; b < byHash.size();) {
        size_t e = b + 1;
        while (e < byHash.size() && byHash[e].first == byHash[b].first)
            ++e;
        if (e - b >= 2)
            runs.push_back({byHash[b].second, uint32_t(b), uint32_t(e)});
        tick();
        b = e;
    }
    std::sort(runs.begin(), runs.end(),
              [](const TRun& a, const TRun& b) { return a.First < b.First; });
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
            TFileInfo* f = files[byHash[k].second];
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
    // A file belongs to one set only, so first members never tie.
    std::sort(sets.begin(), sets.end(),
              [&](const auto& a, const auto& b) { return byPath(a.front(), b.front()); });
    members.clear();
    uint32_t number = 0;
    for (const auto& set : sets) {
        ++number;
        for (TFileInfo* f : set) {
            f->Hash = number;
            members.append(f);
        }
    }
}

}  // namespace sifterra
