// Duplicate grouping of 1,000,000 records, 100,000 of them forming sets of three and the rest
// unique, with digests spread the way a real search hands them in.
#include "search/grouping.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <random>

using namespace sifterra;

namespace {

// Each of the two 64-bit draws is zero-padded to 16 hex digits, so a small draw still leaves the
// text 32 characters long.
QString Digest(std::mt19937_64& rng)
{
    return QStringLiteral("%1%2")
        .arg(rng(), 16, 16, QLatin1Char('0'))
        .arg(rng(), 16, 16, QLatin1Char('0'))
        .toUpper();
}

void BM_GroupDuplicates(benchmark::State& state)
{
    const int records = int(state.range(0));
    const int sets = int(state.range(1));
    std::mt19937_64 rng(7);
    std::vector<QString> texts;
    for (int i = 0; i < records - 2 * sets; ++i)
        texts.push_back(Digest(rng));
    // Index i and index i + sets pick the same text, so each of the first `sets` texts gains two
    // copies: 800,000 distinct texts plus 200,000 copies make 1,000,000 records. This needs 3 *
    // sets <= records.
    for (int i = 0; i < 2 * sets; ++i)
        texts.push_back(texts[size_t(i) % size_t(sets)]);  // sets of three
    // Without the shuffle, the copies would all sit at the end, in the order of their originals.
    std::shuffle(texts.begin(), texts.end(), rng);

    for (auto _ : state) {
        // Building the records stays off the clock, and each iteration groups a fresh set of them.
        state.PauseTiming();
        std::deque<TFileInfo> store{size_t(records)};
        QList<TFileInfo*> files;
        files.reserve(records);
        for (int i = 0; i < records; ++i) {
            store[size_t(i)].MD5 = texts[size_t(i)];
            store[size_t(i)].Hash = HashText(texts[size_t(i)]);
            files.append(&store[size_t(i)]);
        }
        state.ResumeTiming();
        const TGroupResult result = GroupDuplicates(files);
        benchmark::DoNotOptimize(result.Members.size());
        if (result.SetCount != uint32_t(sets))
            state.SkipWithError("wrong number of sets");
    }
    state.SetItemsProcessed(state.iterations() * records);
}

}  // namespace

BENCHMARK(BM_GroupDuplicates)
    ->Args({1000000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
