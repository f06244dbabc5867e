#include "engine/md5lanes.h"

#include "engine/md5lanes_kernels.h"

#include <QtGlobal>
#include <algorithm>
#include <cstring>

namespace sifterra {

namespace {

constexpr int kMaxLanes = 16;

bool ProcessorHas(int width)
{
#ifdef SIFTERRA_LANES_X86
    __builtin_cpu_init();
    switch (width) {
    case 4:
        return __builtin_cpu_supports("sse2");
    case 8:
        return __builtin_cpu_supports("avx2");
    case 16:
        return __builtin_cpu_supports("avx512f");
    }
#endif
    return width == 1;
}

lanes::TKernel KernelFor(int width)
{
#ifdef SIFTERRA_LANES_X86
    switch (width) {
    case 4:
        return lanes::RunSse2;
    case 8:
        return lanes::RunAvx2;
    case 16:
        return lanes::RunAvx512;
    }
#endif
    Q_UNUSED(width);
    return nullptr;
}

}  // namespace

int DigestLaneWidthFor(int width)
{
    for (int w : {16, 8, 4})
        if (width >= w && ProcessorHas(w))
            return w;
    return 1;
}

const char* DigestLaneKindOf(int width)
{
    switch (width) {
    case 4:
        return "sse2";
    case 8:
        return "avx2";
    case 16:
        return "avx512";
    }
    return "scalar";
}

int DigestLaneWidth()
{
    // Read each time rather than once, so that a test can change it; a width is asked for once
    // per digesting thread.
    bool given = false;
    const int request = qEnvironmentVariableIntValue("SIFTERRA_MD5_LANES", &given);
    const bool known = request == 1 || request == 4 || request == 8 || request == 16;
    return DigestLaneWidthFor(given && known ? request : kMaxLanes);
}

const char* DigestLaneKind() { return DigestLaneKindOf(DigestLaneWidth()); }

TLaneDigest::TLaneDigest(int width) : FWidth(DigestLaneWidthFor(width)), FLanes(size_t(FWidth))
{
    for (TLane& lane : FLanes)
        DigestInit(lane.Context);
}

void TLaneDigest::DigestPending(TLane& lane)
{
    if (lane.Pending)
        DigestUpdate(lane.Context, lane.Data, lane.Count);
    lane.Pending = false;
}

void TLaneDigest::Start(int lane)
{
    Q_ASSERT(lane >= 0 && lane < FWidth);
    TLane& l = FLanes[size_t(lane)];
    DigestInit(l.Context);
    l.Pending = false;
}

void TLaneDigest::Feed(int lane, const void* data, size_t count)
{
    Q_ASSERT(lane >= 0 && lane < FWidth);
    // Nothing to add; and an empty piece may come with no address, which memcpy must not get.
    if (!count)
        return;
    TLane& l = FLanes[size_t(lane)];
    DigestPending(l);
    l.Data = static_cast<const uint8_t*>(data);
    l.Count = count;
    l.Pending = true;
}

void TLaneDigest::Final(int lane, uint8_t digest[16])
{
    Q_ASSERT(lane >= 0 && lane < FWidth);
    TLane& l = FLanes[size_t(lane)];
    DigestPending(l);
    DigestFinal(l.Context, digest);
    DigestInit(l.Context);
}

TDigestContext TLaneDigest::Context(int lane)
{
    Q_ASSERT(lane >= 0 && lane < FWidth);
    TLane& l = FLanes[size_t(lane)];
    DigestPending(l);
    return l.Context;
}

void TLaneDigest::SetContext(int lane, const TDigestContext& context)
{
    Q_ASSERT(lane >= 0 && lane < FWidth);
    TLane& l = FLanes[size_t(lane)];
    l.Context = context;
    l.Pending = false;
}

void TLaneDigest::Run()
{
    const lanes::TKernel kernel = KernelFor(FWidth);
    if (!kernel) {
        for (TLane& l : FLanes)
            DigestPending(l);
        return;
    }

    // Each lane's whole blocks as up to two runs: its own block, once the Feed completes it,
    // then the blocks straight from the fed bytes. The rest of the bytes waits in Block, as
    // DigestUpdate leaves it; it is copied there only after the kernel has read Block.
    struct TRun {
        const uint8_t* Data;
        size_t Blocks;
    };
    TRun runs[kMaxLanes][2];
    int runCount[kMaxLanes] = {};
    int runAt[kMaxLanes] = {};
    const uint8_t* tail[kMaxLanes] = {};
    size_t tailCount[kMaxLanes] = {};

    for (int i = 0; i < FWidth; ++i) {
        TLane& l = FLanes[size_t(i)];
        if (!l.Pending)
            continue;
        l.Pending = false;
        TDigestContext& context = l.Context;
        const size_t used = (context.BitCount[0] >> 3) & 63;
        const uint64_t bits =
            (uint64_t(context.BitCount[1]) << 32 | context.BitCount[0]) + (uint64_t(l.Count) << 3);
        context.BitCount[0] = uint32_t(bits);
        context.BitCount[1] = uint32_t(bits >> 32);

        size_t pos = 0;
        if (used) {
            const size_t take = std::min(l.Count, 64 - used);
            std::memcpy(context.Block + used, l.Data, take);
            pos = take;
            if (used + take < 64)
                continue;
            runs[i][runCount[i]++] = {context.Block, 1};
        }
        const size_t blocks = (l.Count - pos) / 64;
        if (blocks)
            runs[i][runCount[i]++] = {l.Data + pos, blocks};
        pos += blocks * 64;
        tail[i] = l.Data + pos;
        tailCount[i] = l.Count - pos;
    }

    alignas(64) uint32_t state[4][kMaxLanes];
    for (int i = 0; i < FWidth; ++i)
        for (int w = 0; w < 4; ++w)
            state[w][i] = FLanes[size_t(i)].Context.State[w];

    // As many blocks at a time as every lane with blocks left still has. A lane without any
    // reads another lane's bytes and gets its chaining words back afterwards. In the usual
    // step, every lane fed the same whole blocks, this is one call.
    for (;;) {
        uint32_t active = 0;
        int first = -1;
        size_t blocks = SIZE_MAX;
        for (int i = 0; i < FWidth; ++i) {
            if (runAt[i] == runCount[i])
                continue;
            active |= 1u << i;
            if (first < 0)
                first = i;
            blocks = std::min(blocks, runs[i][runAt[i]].Blocks);
        }
        if (!active)
            break;
        if (!(active & (active - 1))) {
            // One lane alone, as for the one large file of a group: the scalar unit digests it
            // faster than a kernel doing the work of every lane for it.
            TRun& run = runs[first][runAt[first]];
            uint32_t words[4];
            for (int w = 0; w < 4; ++w)
                words[w] = state[w][first];
            for (size_t b = 0; b < run.Blocks; ++b)
                DigestTransform(words, run.Data + 64 * b);
            for (int w = 0; w < 4; ++w)
                state[w][first] = words[w];
            run.Data += run.Blocks * 64;
            run.Blocks = 0;
            ++runAt[first];
            continue;
        }

        const uint8_t* data[kMaxLanes];
        for (int i = 0; i < FWidth; ++i)
            data[i] = (active >> i & 1) ? runs[i][runAt[i]].Data : runs[first][runAt[first]].Data;
        uint32_t kept[4][kMaxLanes];
        const bool all = active == (1u << FWidth) - 1;
        if (!all)
            std::memcpy(kept, state, sizeof kept);

        kernel(state, data, blocks);

        for (int i = 0; i < FWidth; ++i) {
            if (!(active >> i & 1)) {
                for (int w = 0; w < 4; ++w)
                    state[w][i] = kept[w][i];
                continue;
            }
            TRun& run = runs[i][runAt[i]];
            run.Data += blocks * 64;
            run.Blocks -= blocks;
            if (!run.Blocks)
                ++runAt[i];
        }
    }

    for (int i = 0; i < FWidth; ++i) {
        TDigestContext& context = FLanes[size_t(i)].Context;
        for (int w = 0; w < 4; ++w)
            context.State[w] = state[w][i];
        if (tailCount[i])
            std::memcpy(context.Block, tail[i], tailCount[i]);
    }
}

}  // namespace sifterra
