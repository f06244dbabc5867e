// libFuzzer target for the multi-lane digest: the input is split into several messages, which go
// through every lane width this processor has, in pieces of sizes the input also chooses, with
// lanes finishing at different times and taking the next message; every digest must equal the
// scalar unit's.
//
// Layout: one byte seeding the piece sizes, then messages, each a two-byte little-endian length
// (cut to what is left), a byte giving how many times its bytes repeat (1 to 8), and the bytes.

#include "engine/md5lanes.h"
#include "lanefeeder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace sifterra;

namespace {

using TDigest = std::array<uint8_t, 16>;

std::vector<std::vector<uint8_t>> SplitMessages(const uint8_t* data, size_t size)
{
    std::vector<std::vector<uint8_t>> messages;
    size_t pos = 0;
    while (pos + 3 <= size && messages.size() < 40) {
        const size_t length = std::min<size_t>(data[pos] | data[pos + 1] << 8, size - pos - 3);
        const int repeat = data[pos + 2] % 8 + 1;
        pos += 3;
        std::vector<uint8_t> m;
        for (int r = 0; r < repeat; ++r)
            m.insert(m.end(), data + pos, data + pos + length);
        messages.push_back(std::move(m));
        pos += length;
    }
    return messages;
}

TDigest Scalar(const std::vector<uint8_t>& m)
{
    TDigestContext c;
    DigestInit(c);
    if (!m.empty())  // an empty vector has no address to give
        DigestUpdate(c, m.data(), m.size());
    TDigest d;
    DigestFinal(c, d.data());
    return d;
}

// Piece sizes around the block edges and the read size, drawn from a small generator.
size_t NextPiece(uint32_t& x)
{
    x = x * 1103515245u + 12345u;
    static constexpr size_t kSizes[] = {0, 1, 7, 55, 56, 63, 64, 65, 128, 200, 1000, 31744};
    return kSizes[(x >> 16) % std::size(kSizes)] + (x >> 8) % 2;
}

void CheckWidth(int width, const std::vector<std::vector<uint8_t>>& messages,
                const std::vector<TDigest>& expected, uint8_t seed)
{
    TLaneDigest lanes(width);
    if (lanes.Width() != width)
        std::abort();
    uint32_t x = seed;
    test::FeedThroughLanes(
        lanes, messages, [&x](int, size_t) { return NextPiece(x); },
        [&](size_t m, const uint8_t* digest) {
            if (std::memcmp(digest, expected[m].data(), 16) != 0)
                std::abort();
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<std::vector<uint8_t>> messages = SplitMessages(data + 1, size - 1);
    std::vector<TDigest> expected;
    for (const auto& m : messages)
        expected.push_back(Scalar(m));
    for (int width : {1, 4, 8, 16})
        if (DigestLaneWidthFor(width) == width)
            CheckWidth(width, messages, expected, data[0]);
    return 0;
}
