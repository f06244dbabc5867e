// In-memory digest speed of the scalar unit and of every lane width this processor has, on
// messages fed in read steps as the duplicates phase feeds files:
//   bench_md5lanes [MESSAGES [MIB_EACH [ROUNDS]]]     defaults: 16 messages of 16 MiB, best of 3
#include "engine/md5lanes.h"
#include "lanefeeder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace sifterra;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since)
{
    return std::chrono::duration<double>(TClock::now() - since).count();
}

// Every message through one context at a time, in read steps.
void DigestScalar(const std::vector<std::vector<uint8_t>>& messages, uint8_t* sink)
{
    for (const auto& m : messages) {
        TDigestContext c;
        DigestInit(c);
        for (size_t pos = 0; pos < m.size(); pos += DigestReadSize)
            DigestUpdate(c, m.data() + pos, std::min<size_t>(DigestReadSize, m.size() - pos));
        DigestFinal(c, sink);
    }
}

// Up to Width() messages at a time; a lane whose message ends takes the next one.
void DigestLanes(TLaneDigest& lanes, const std::vector<std::vector<uint8_t>>& messages,
                 uint8_t* sink)
{
    test::FeedThroughLanes(
        lanes, messages, [](int, size_t) { return size_t(DigestReadSize); },
        [sink](size_t, const uint8_t* digest) { std::memcpy(sink, digest, 16); });
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 16;
    const size_t mib = argc > 2 ? size_t(std::atoi(argv[2])) : 16;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (count < 1 || mib < 1 || rounds < 1) {
        std::fputs("usage: bench_md5lanes [MESSAGES [MIB_EACH [ROUNDS]]]\n", stderr);
        return 2;
    }

    std::vector<std::vector<uint8_t>> messages(size_t(count), std::vector<uint8_t>(mib << 20));
    uint32_t x = 1;
    for (auto& m : messages)
        for (uint8_t& b : m) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
    const double megabytes = double(count) * double(mib << 20) / 1e6;
    std::printf("%d messages of %zu MiB; run-time choice: %s (%d lanes)\n", count, mib,
                DigestLaneKind(), DigestLaneWidth());

    uint8_t sink[16];
    double scalarBest = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = TClock::now();
        DigestScalar(messages, sink);
        scalarBest = std::min(scalarBest, Seconds(start));
    }
    std::printf("%-8s %2d lane  %8.0f MB/s\n", "unit", 1, megabytes / scalarBest);

    for (int width : {1, 4, 8, 16}) {
        if (DigestLaneWidthFor(width) != width) {
            std::printf("%-8s %2d lanes  not on this processor\n", DigestLaneKindOf(width), width);
            continue;
        }
        TLaneDigest lanes(width);
        double best = 1e9;
        for (int r = 0; r < rounds; ++r) {
            const auto start = TClock::now();
            DigestLanes(lanes, messages, sink);
            best = std::min(best, Seconds(start));
        }
        std::printf("%-8s %2d lanes %8.0f MB/s  %5.2fx the unit\n", lanes.Kind(), width,
                    megabytes / best, scalarBest / best);
    }
    return 0;
}
