#include "search/grouping.h"

#include "platform/text8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

using namespace sifterra;

namespace {

// A digest text that is easy to read in a failure: 32 copies of one letter; '-' means none.
QString Md5Of(char letter) { return letter == '-' ? QString() : QString(32, QLatin1Char(letter)); }

// One record of a table: its digest letter and, for collisions, a hash other than its own.
struct TRec {
    char Md5;
    int64_t Hash = -1;  // -1: HashText of the digest (which is 0 for no digest)
};

std::deque<TFileInfo> MakeRecords(const std::vector<TRec>& recs)
{
    std::deque<TFileInfo> out;
    for (size_t i = 0; i < recs.size(); ++i) {
        TFileInfo& f = out.emplace_back();
        f.PathName = QStringLiteral("/r/f%1").arg(i);
        f.MD5 = Md5Of(recs[i].Md5);
        f.Hash = recs[i].Hash >= 0 ? uint32_t(recs[i].Hash) : HashText(f.MD5);
    }
    return out;
}

QList<TFileInfo*> Pointers(std::deque<TFileInfo>& records)
{
    QList<TFileInfo*> list;
    for (TFileInfo& f : records)
        list << &f;
    return list;
}

// What grouping must do, pair by pair: every pair of hashes gives the candidates in the order
// first met, every pair of candidates' texts gives the sets, then a stable sort by set number.
// Membership uses sets of pointers so a few thousand records stay quick; the order of the lists
// is what counts.
TGroupResult ReferenceGroup(const QList<TFileInfo*>& files)
{
    TGroupResult result;
    std::vector<TFileInfo*> candidates;
    std::set<const TFileInfo*> isCandidate;
    auto addCandidate = [&](TFileInfo* f) {
        if (isCandidate.insert(f).second)
            candidates.push_back(f);
    };
    const qsizetype n = files.size();
    // Only digested records are candidates; for them the two passes are as they always were.
    for (qsizetype i = 0; i + 1 < n; ++i) {
        TFileInfo* a = files[i];
        if (a->MD5.isEmpty())
            continue;
        bool first = true;
        for (qsizetype j = i + 1; j < n; ++j) {
            TFileInfo* b = files[j];
            if (b->MD5.isEmpty() || a->Hash != b->Hash)
                continue;
            if (first)
                addCandidate(a);
            first = false;
            addCandidate(b);
        }
    }
    result.HasCandidates = !candidates.empty();

    std::set<const TFileInfo*> isMember;
    uint32_t k = 0;
    const size_t c = candidates.size();
    for (size_t i = 0; i + 1 < c; ++i) {
        TFileInfo* a = candidates[i];
        bool first = true;
        for (size_t j = i + 1; j < c; ++j) {
            TFileInfo* b = candidates[j];
            if (a->MD5.isEmpty() || a->MD5 != b->MD5)
                continue;
            if (first && isMember.insert(a).second) {
                result.Members << a;
                a->Hash = ++k;
            }
            first = false;
            if (isMember.insert(b).second) {
                result.Members << b;
                b->Hash = k;
            }
        }
    }
    std::stable_sort(result.Members.begin(), result.Members.end(),
                     [](const TFileInfo* x, const TFileInfo* y) { return x->Hash < y->Hash; });
    result.SetCount = k;
    return result;
}

struct TGroupCase {
    const char* Name;
    std::vector<TRec> Records;
    bool HasCandidates;
    std::vector<int> Members;          // positions, in the expected order
    std::vector<uint32_t> SetNumbers;  // per member, same order
};

class GroupTable : public ::testing::TestWithParam<TGroupCase> {};

TEST_P(GroupTable, SetsNumbersAndUntouchedHashes)
{
    const TGroupCase& c = GetParam();
    std::deque<TFileInfo> records = MakeRecords(c.Records);
    std::vector<uint32_t> before;
    for (const TFileInfo& f : records)
        before.push_back(f.Hash);

    const TGroupResult r = GroupDuplicates(Pointers(records));

    EXPECT_EQ(r.HasCandidates, c.HasCandidates);
    std::vector<int> members;
    for (const TFileInfo* f : r.Members) {
        const auto at = std::find_if(records.begin(), records.end(),
                                     [&](const TFileInfo& x) { return &x == f; });
        members.push_back(int(at - records.begin()));
    }
    EXPECT_EQ(members, c.Members);
    const uint32_t sets =
        c.SetNumbers.empty() ? 0 : *std::max_element(c.SetNumbers.begin(), c.SetNumbers.end());
    EXPECT_EQ(r.SetCount, sets);
    for (size_t i = 0; i < records.size(); ++i) {
        const auto at = std::find(c.Members.begin(), c.Members.end(), int(i));
        const uint32_t want =
            at == c.Members.end() ? before[i] : c.SetNumbers[size_t(at - c.Members.begin())];
        EXPECT_EQ(records[i].Hash, want) << "record " << i;
    }
}

// Hashes for collisions: different texts that share one value.
constexpr uint32_t kH = 0x0ABCDEF;
constexpr uint32_t kG = 0x0123456;

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupTable,
    ::testing::Values(
        TGroupCase{
            "ThreeIdentical", {{'X'}, {'A'}, {'Y'}, {'A'}, {'A'}}, true, {1, 3, 4}, {1, 1, 1}},
        TGroupCase{"TwoGroupsNumberedByFirstMember",
                   {{'B'}, {'A'}, {'B'}, {'A'}, {'C'}, {'A'}},
                   true,
                   {0, 2, 1, 3, 5},
                   {1, 1, 2, 2, 2}},
        // Candidates come run by run, each run where its first record stands: the run of kH
        // starts at 0 (with a lone text there), so its set W is number 1 though V comes first.
        TGroupCase{"CollidingRunsNumberedInCandidateOrder",
                   {{'U', kH}, {'V', kG}, {'V', kG}, {'W', kH}, {'W', kH}},
                   true,
                   {3, 4, 1, 2},
                   {1, 1, 2, 2}},
        // Records never read are no candidates: "No duplicate files found." rather than an
        // empty window.
        TGroupCase{"NoDigestNoCandidates", {{'-'}, {'A'}, {'-'}, {'-'}}, false, {}, {}},
        TGroupCase{"NoDigestNeverJoins", {{'-'}, {'A'}, {'-'}, {'A'}, {'-'}}, true, {1, 3}, {1, 1}},
        // A text whose hash happens to be 0 shares it with the records without a digest.
        TGroupCase{"DigestWithHashZero", {{'-'}, {'A', 0}, {'Q', 0}, {'-'}}, true, {}, {}},
        TGroupCase{"CollisionDifferentTexts", {{'A', kH}, {'B', kH}, {'C'}}, true, {}, {}},
        TGroupCase{"NoSharedHash", {{'A'}, {'B'}, {'C'}}, false, {}, {}},
        TGroupCase{"Empty", {}, false, {}, {}}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST(GroupDuplicates, TextsCompareCaseSensitively)
{
    std::deque<TFileInfo> records = MakeRecords({{'A', kH}, {'A', kH}, {'a', kH}});
    const TGroupResult r = GroupDuplicates(Pointers(records));
    ASSERT_EQ(r.Members.size(), 2);
    EXPECT_EQ(records[2].Hash, kH);
}

TEST(GroupDuplicates, SkipsEmptySlots)
{
    std::deque<TFileInfo> records = MakeRecords({{'A'}, {'A'}});
    QList<TFileInfo*> list{nullptr, &records[0], nullptr, &records[1]};
    const TGroupResult r = GroupDuplicates(list);
    EXPECT_EQ(r.Members, (QList<TFileInfo*>{&records[0], &records[1]}));
}

TEST(GroupDuplicates, CallsProgressOnALongList)
{
    std::deque<TFileInfo> records;
    for (int i = 0; i < 200000; ++i) {
        TFileInfo& f = records.emplace_back();
        f.Hash = uint32_t(i / 2);  // pairs of colliding hashes, every text different
        f.MD5 = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
    }
    int calls = 0;
    const TGroupResult r = GroupDuplicates(Pointers(records), [&] { ++calls; });
    EXPECT_TRUE(r.HasCandidates);
    EXPECT_TRUE(r.Members.isEmpty());
    EXPECT_GT(calls, 0);
}

// Random lists drawn from a small pool of texts, some without a digest, with hashes that
// collide on purpose; grouping must match the pair-by-pair rule exactly.
struct TRandomCase {
    uint32_t Seed;
    int Count;
    int Texts;        // size of the pool of digest texts
    int Hashes;       // distinct hash values the texts are spread over (collisions when < Texts)
    int NoDigestPct;  // share of records without a digest
};

class GroupRandom : public ::testing::TestWithParam<TRandomCase> {};

TEST_P(GroupRandom, MatchesPairByPairGrouping)
{
    const TRandomCase c = GetParam();
    std::mt19937 rng(c.Seed);
    std::vector<QString> pool;
    std::vector<uint32_t> poolHash;
    for (int t = 0; t < c.Texts; ++t) {
        pool.push_back(QStringLiteral("%1").arg(rng(), 32, 16, QLatin1Char('0')).toUpper());
        // Hash 0 is possible too, so some texts collide with the records without a digest.
        poolHash.push_back(uint32_t(rng() % uint32_t(c.Hashes)));
    }
    std::deque<TFileInfo> mine, theirs;
    for (int i = 0; i < c.Count; ++i) {
        TFileInfo f;
        f.PathName = QStringLiteral("/r/f%1").arg(i);
        if (int(rng() % 100) >= c.NoDigestPct) {
            const size_t t = rng() % pool.size();
            f.MD5 = pool[t];
            f.Hash = poolHash[t];
        }
        mine.push_back(f);
        theirs.push_back(f);
    }

    const TGroupResult got = GroupDuplicates(Pointers(mine));
    const TGroupResult want = ReferenceGroup(Pointers(theirs));

    EXPECT_EQ(got.HasCandidates, want.HasCandidates);
    EXPECT_EQ(got.SetCount, want.SetCount);
    ASSERT_EQ(got.Members.size(), want.Members.size());
    for (qsizetype i = 0; i < got.Members.size(); ++i)
        ASSERT_EQ(got.Members[i]->PathName, want.Members[i]->PathName) << "member " << i;
    for (int i = 0; i < c.Count; ++i)
        ASSERT_EQ(mine[size_t(i)].Hash, theirs[size_t(i)].Hash) << "record " << i;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GroupRandom,
                         ::testing::Values(TRandomCase{1, 3000, 40, 25, 10},   // many collisions
                                           TRandomCase{2, 3000, 400, 300, 5},  // small sets
                                           TRandomCase{3, 2500, 8, 8, 30},     // few large sets
                                           TRandomCase{4, 4000, 2000, 1500, 50},
                                           TRandomCase{5, 3000, 60, 3, 20}));  // heavy collisions

}  // namespace

// Sets come out in the order of their first members' written bytes, members in the order of
// theirs, numbered anew from 1; the names are those whose UTF-16 order is not their bytes'
// order (a character above U+FFFF against one just below it, a byte that is not UTF-8, a
// prefix), and sets arrive in neither order.
TEST(OrderSetsByPath, OrdersSetsAndMembersByWrittenBytes)
{
    const QString high = DecodeText8(QByteArray("/s/\xF0\x90\x80\x80"));  // U+10000
    const QString below = DecodeText8(QByteArray("/s/\xEF\xBF\xBD"));     // U+FFFD
    const QString raw = DecodeText8(QByteArray("/s/\xFF"));               // not UTF-8
    const QString raw2 = DecodeText8(QByteArray("/s/\xFF\x01"));
    const QString raw3 = DecodeText8(QByteArray("/s/\xFF\x02"));
    // Each set as it arrives, members in no order; its number is its place in arrival.
    const std::vector<std::vector<QString>> arriving = {
        {QStringLiteral("/s/b2"), raw},
        {raw2, high},
        {QStringLiteral("/s/ab"), QStringLiteral("/s/c")},
        {QStringLiteral("/s/a"), QStringLiteral("/s/z")},
        {raw3, below},
    };
    std::deque<TFileInfo> records;
    QList<TFileInfo*> members;
    for (size_t set = 0; set < arriving.size(); ++set) {
        for (const QString& path : arriving[set]) {
            TFileInfo& f = records.emplace_back();
            f.PathName = path;
            f.Hash = uint32_t(set + 1);
            members << &f;
        }
    }
    OrderSetsByPath(members);
    const std::vector<std::pair<QString, uint32_t>> want = {
        {QStringLiteral("/s/a"), 1},
        {QStringLiteral("/s/z"), 1},
        {QStringLiteral("/s/ab"), 2},
        {QStringLiteral("/s/c"), 2},
        {QStringLiteral("/s/b2"), 3},
        {raw, 3},
        {below, 4},
        {raw3, 4},
        {high, 5},
        {raw2, 5},
    };
    ASSERT_EQ(size_t(members.size()), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(members[qsizetype(i)]->PathName, want[i].first) << "place " << i;
        EXPECT_EQ(members[qsizetype(i)]->Hash, want[i].second) << "place " << i;
    }
}
