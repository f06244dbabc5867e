#include "engine/md5lanes.h"
#include "lanefeeder.h"
#include "testtree.h"

#include "rfc1321.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

using namespace sifterra;

namespace {

using TDigest = std::array<uint8_t, 16>;

TDigest ScalarDigest(const QByteArray& bytes)
{
    TDigestContext c;
    DigestInit(c);
    DigestUpdate(c, bytes.constData(), size_t(bytes.size()));
    TDigest d;
    DigestFinal(c, d.data());
    return d;
}

QString Text(const TDigest& d) { return DigestToText(d.data()); }

// The size of the next piece for a lane, from the lane and what is left of its message.
using TPieceRule = std::function<size_t(int lane, size_t left)>;

// The digests of `messages`, in order, fed through the lanes as the duplicates phase feeds files.
std::vector<TDigest> DigestThroughLanes(TLaneDigest& lanes, const std::vector<QByteArray>& messages,
                                        const TPieceRule& piece)
{
    std::vector<TDigest> out(messages.size());
    test::FeedThroughLanes(lanes, messages, piece, [&](size_t m, const uint8_t* digest) {
        std::copy(digest, digest + 16, out[m].begin());
    });
    return out;
}

// One run of tests per width; a width the processor lacks is skipped.
class LaneDigest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (DigestLaneWidthFor(GetParam()) != GetParam())
            GTEST_SKIP() << "this processor has no " << DigestLaneKindOf(GetParam()) << " lanes";
    }
};

TEST_P(LaneDigest, TakesTheWidthAskedFor)
{
    TLaneDigest lanes(GetParam());
    EXPECT_EQ(lanes.Width(), GetParam());
    EXPECT_STREQ(lanes.Kind(), DigestLaneKindOf(GetParam()));
}

TEST_P(LaneDigest, Rfc1321TestSuiteInEveryLane)
{
    const auto& suite = test::kRfc1321Suite;
    constexpr int kCount = int(std::size(suite));
    TLaneDigest lanes(GetParam());
    // Every entry passes through every lane: entry (lane + shift) % 7 in each lane.
    for (int shift = 0; shift < kCount; ++shift) {
        for (int i = 0; i < lanes.Width(); ++i) {
            const char* input = suite[(i + shift) % kCount].first;
            lanes.Feed(i, input, std::strlen(input));
        }
        lanes.Run();
        for (int i = 0; i < lanes.Width(); ++i) {
            TDigest d;
            lanes.Final(i, d.data());
            EXPECT_EQ(Text(d), QLatin1String(suite[(i + shift) % kCount].second))
                << "lane " << i << ": " << suite[(i + shift) % kCount].first;
        }
    }
}

// Lengths around the padding edges, the read size, and a few odd ones up to 1 MB, in several
// orders so that different lanes hold different lengths at the same time.
std::vector<QByteArray> TableMessages()
{
    std::vector<int64_t> lengths = {0,     1,     55,    56,    63,     64,     65,
                                    119,   120,   127,   128,   1000,   4097,   31743,
                                    31744, 31745, 63488, 99999, 262147, 777777, 1 << 20};
    std::mt19937 random(7);
    std::vector<QByteArray> messages;
    for (int round = 0; round < 3; ++round) {
        for (int64_t len : lengths)
            messages.push_back(test::PatternBytes(len, uint32_t(len * 3 + round)));
        std::shuffle(lengths.begin(), lengths.end(), random);
    }
    return messages;
}

TEST_P(LaneDigest, MatchesTheScalarUnitForAnyPieces)
{
    const std::vector<QByteArray> messages = TableMessages();
    std::vector<TDigest> expected;
    for (const QByteArray& m : messages)
        expected.push_back(ScalarDigest(m));

    std::mt19937 random(11);
    const std::pair<const char*, TPieceRule> rules[] = {
        {"read steps", [](int, size_t) { return size_t(DigestReadSize); }},
        {"whole blocks", [](int lane, size_t) { return size_t(64 * (lane + 1)); }},
        {"odd steps", [](int lane, size_t) { return size_t(997 + 64 * lane); }},
        // Sizes drawn anew for every piece, empty ones included: partial blocks carried over
        // from one Run into the next in any lane.
        {"random",
         [&random](int, size_t) {
             const size_t kinds[] = {0, 1, 63, 64, 65, 200, 4096, 31744, 40000};
             return kinds[random() % std::size(kinds)] + random() % 3;
         }},
        // The common step; in even lanes the last piece's whole blocks, then its tail on its own.
        {"read steps then a tail",
         [](int lane, size_t left) {
             return left > size_t(DigestReadSize) || lane % 2 || left < 64 ? size_t(DigestReadSize)
                                                                           : left / 64 * 64;
         }},
    };
    for (const auto& [name, rule] : rules) {
        TLaneDigest lanes(GetParam());
        const std::vector<TDigest> got = DigestThroughLanes(lanes, messages, rule);
        for (size_t m = 0; m < messages.size(); ++m)
            EXPECT_EQ(Text(got[m]), Text(expected[m]))
                << name << ": message " << m << " of " << messages[m].size() << " bytes";
    }
}

TEST_P(LaneDigest, ByteByByteAcrossTheBlockEdges)
{
    std::vector<QByteArray> messages;
    for (int len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 200})
        messages.push_back(test::PatternBytes(len, uint32_t(len)));
    TLaneDigest lanes(GetParam());
    const std::vector<TDigest> got =
        DigestThroughLanes(lanes, messages, [](int, size_t) { return size_t(1); });
    for (size_t m = 0; m < messages.size(); ++m)
        EXPECT_EQ(Text(got[m]), Text(ScalarDigest(messages[m]))) << messages[m].size() << " bytes";
}

TEST_P(LaneDigest, StartDropsTheEarlierMessageAndFinalFreesTheLane)
{
    const QByteArray first = test::PatternBytes(1000, 1), second = test::PatternBytes(300, 2);
    TLaneDigest lanes(GetParam());
    const int last = lanes.Width() - 1;
    lanes.Feed(last, first.constData(), 1000);
    lanes.Run();
    lanes.Feed(last, first.constData(), 77);  // dropped unread by Start
    lanes.Start(last);
    lanes.Feed(last, second.constData(), 300);
    lanes.Run();
    TDigest d;
    lanes.Final(last, d.data());
    EXPECT_EQ(Text(d), Text(ScalarDigest(second)));

    // No Start after Final: the lane begins afresh by itself.
    lanes.Feed(last, first.constData(), 1000);
    lanes.Run();
    lanes.Final(last, d.data());
    EXPECT_EQ(Text(d), Text(ScalarDigest(first)));
}

TEST_P(LaneDigest, FeedsNotYetRunAreDigestedAllTheSame)
{
    const QByteArray data = test::PatternBytes(5000, 3);
    TLaneDigest lanes(GetParam());
    TDigest d;
    // A second Feed before Run, then Final before Run: both pieces count.
    lanes.Feed(0, data.constData(), 1234);
    lanes.Feed(0, data.constData() + 1234, 3000);
    lanes.Run();
    lanes.Feed(0, data.constData() + 4234, 766);
    lanes.Final(0, d.data());
    EXPECT_EQ(Text(d), Text(ScalarDigest(data)));
}

// A message carried between lanes, and to and from the scalar unit, mid-block and with a Feed
// still pending, ends with the digest of all its bytes.
TEST_P(LaneDigest, AMessageCarriesOnInAnotherLaneOrTheScalarUnit)
{
    const QByteArray data = test::PatternBytes(10000, 4);
    TLaneDigest lanes(GetParam());
    const int last = lanes.Width() - 1;  // lane 0 itself with one lane
    lanes.Feed(0, data.constData(), 1000);
    lanes.Run();
    lanes.Feed(0, data.constData() + 1000, 2001);  // pending: digested before it is read
    const TDigestContext split = lanes.Context(0);
    if (last != 0) {
        lanes.Feed(last, data.constData(), 999);  // dropped by SetContext
        lanes.SetContext(last, split);
    }
    TDigestContext scalar = split;

    lanes.Feed(0, data.constData() + 3001, 6999);
    if (last != 0)
        lanes.Feed(last, data.constData() + 3001, 6999);
    DigestUpdate(scalar, data.constData() + 3001, 6999);
    lanes.Run();
    TDigest d0, dLast, dScalar;
    if (last != 0) {
        lanes.Final(last, dLast.data());
        EXPECT_EQ(Text(dLast), Text(ScalarDigest(data)));
    }
    lanes.Final(0, d0.data());
    DigestFinal(scalar, dScalar.data());
    EXPECT_EQ(Text(d0), Text(ScalarDigest(data)));
    EXPECT_EQ(Text(dScalar), Text(ScalarDigest(data)));

    // From the scalar unit into a lane.
    TDigestContext begun;
    DigestInit(begun);
    DigestUpdate(begun, data.constData(), 4321);
    lanes.SetContext(last, begun);
    lanes.Feed(last, data.constData() + 4321, 10000 - 4321);
    lanes.Run();
    lanes.Final(last, dLast.data());
    EXPECT_EQ(Text(dLast), Text(ScalarDigest(data)));
}

// Over 4 GiB in every lane, in lengths that differ by a few bytes: the byte and bit counts pass
// 2^32 in the lanes' own bookkeeping. The same zeros are fed again and again, so nothing near
// that size is held; the scalar unit, fed the same way, gives the expected digests.
TEST_P(LaneDigest, MessagesOverFourGiB)
{
    if (GetParam() == 1)
        GTEST_SKIP() << "one lane is the scalar unit itself";
    constexpr size_t kPiece = 1 << 20;
    constexpr uint64_t kPieces = 4097;  // 4 GiB and 1 MiB
    static const std::vector<char> zeros(kPiece, 0);
    static const std::vector<TDigest> expected = [] {
        TDigestContext c;
        DigestInit(c);
        DigestUpdate(c, zeros.data(), 5);  // not block-aligned from the start
        for (uint64_t p = 0; p < kPieces; ++p)
            DigestUpdate(c, zeros.data(), kPiece);
        std::vector<TDigest> out;
        for (int lane = 0; lane < 16; ++lane) {
            TDigestContext copy = c;
            DigestUpdate(copy, zeros.data(), size_t(lane * 13));
            out.emplace_back();
            DigestFinal(copy, out.back().data());
        }
        return out;
    }();

    TLaneDigest lanes(GetParam());
    for (int i = 0; i < lanes.Width(); ++i)
        lanes.Feed(i, zeros.data(), 5);
    lanes.Run();
    for (uint64_t p = 0; p < kPieces; ++p) {
        for (int i = 0; i < lanes.Width(); ++i)
            lanes.Feed(i, zeros.data(), kPiece);
        lanes.Run();
    }
    for (int i = 0; i < lanes.Width(); ++i) {
        lanes.Feed(i, zeros.data(), size_t(i * 13));
        lanes.Run();
        TDigest d;
        lanes.Final(i, d.data());
        EXPECT_EQ(Text(d), Text(expected[size_t(i)])) << "lane " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, LaneDigest, ::testing::Values(1, 4, 8, 16),
                         [](const ::testing::TestParamInfo<int>& width) {
                             return std::string(DigestLaneKindOf(width.param));
                         });

TEST(LaneWidth, ARequestGetsTheWidestWidthNotWiderThanIt)
{
    const int widest = DigestLaneWidthFor(16);
    EXPECT_TRUE(widest == 1 || widest == 4 || widest == 8 || widest == 16) << widest;
    for (int request : {-3, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64}) {
        const int got = DigestLaneWidthFor(request);
        EXPECT_LE(got, std::max(request, 1)) << request;
        EXPECT_LE(got, widest) << request;
        EXPECT_EQ(DigestLaneWidthFor(got), got) << request;
        EXPECT_EQ(TLaneDigest(request).Width(), got) << request;
    }
    EXPECT_EQ(DigestLaneWidthFor(64), widest);
}

TEST(LaneWidth, TheEnvironmentForcesAWidth)
{
    const QByteArray saved = qgetenv("SIFTERRA_MD5_LANES");
    const bool had = qEnvironmentVariableIsSet("SIFTERRA_MD5_LANES");
    const std::pair<const char*, int> table[] = {
        {"1", 1},
        {"4", DigestLaneWidthFor(4)},
        {"8", DigestLaneWidthFor(8)},
        {"16", DigestLaneWidthFor(16)},
        // Not a width: the run-time choice as if unset.
        {"3", DigestLaneWidthFor(16)},
        {"eight", DigestLaneWidthFor(16)},
        {"", DigestLaneWidthFor(16)},
    };
    for (const auto& [value, width] : table) {
        qputenv("SIFTERRA_MD5_LANES", value);
        EXPECT_EQ(DigestLaneWidth(), width) << value;
        EXPECT_STREQ(DigestLaneKind(), DigestLaneKindOf(width)) << value;
        EXPECT_EQ(TLaneDigest().Width(), width) << value;
    }
    if (had)
        qputenv("SIFTERRA_MD5_LANES", saved);
    else
        qunsetenv("SIFTERRA_MD5_LANES");
}

}  // namespace
