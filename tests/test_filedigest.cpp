#include "engine/contentcompare.h"
#include "engine/filedigest.h"
#include "engine/md5.h"
#include "engine/md5lanes.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sifterra;
using namespace sifterra::test;

namespace {

QString Reference(const QByteArray& data)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
}

}  // namespace

TEST(FileDigest, SizesAroundTheReadStep)
{
    TTestTree t;
    for (int64_t size : {0, 1, 16384, 31743, 31744, 31745, 65536, 3 * 31744 + 17}) {
        const QByteArray data = PatternBytes(size, uint32_t(size + 7));
        t.WriteFile("f", data);
        TFakeControl control;
        QString text = QStringLiteral("stale");
        EXPECT_EQ(CalcFileMd5(t.Path("f"), text, control), TFileResult::Done) << size;
        EXPECT_EQ(text, Reference(data)) << size;
        EXPECT_EQ(control.ProgressCalls, size / DigestReadSize) << size;
    }
}

TEST(FileDigest, FileBeyondFourGiB)
{
    TTestTree t;
    const int64_t size = (int64_t(1) << 32) + 31745;  // sparse: zeros, then a short tail
    t.WriteSparse("big", size, "the end");
    TFakeControl control;
    QString text;
    ASSERT_EQ(CalcFileMd5(t.Path("big"), text, control), TFileResult::Done);
    // As md5sum gives for the same bytes.
    EXPECT_EQ(text, QLatin1String("305BA33A3CBBC410B555B186F5CA0148"));
}

TEST(FileDigest, FailuresAndStopLeaveTheTextEmpty)
{
    TTestTree t;
    t.MakeDir("dir");
    t.MakeFifo("fifo");
    t.WriteFile("big", PatternBytes(10 * DigestReadSize));
    struct Case {
        const char* rel;
        int stopAfter;
        TFileResult result;
    };
    for (const Case& c :
         {Case{"missing", -1, TFileResult::NotFound}, Case{"dir", -1, TFileResult::NotFound},
          Case{"fifo", -1, TFileResult::Nothing}, Case{"big", 3, TFileResult::Nothing}}) {
        TFakeControl control;
        control.StopAfterProgress = c.stopAfter;
        QString text = QStringLiteral("stale");
        EXPECT_EQ(CalcFileMd5(t.Path(c.rel), text, control), c.result) << c.rel;
        EXPECT_TRUE(text.isEmpty()) << c.rel;
    }
}

namespace {

TFileStamp Stamp(const QString& path) { return StampAt(AT_FDCWD, path.toUtf8().constData()); }

TDigestItem ItemOf(const QString& path, int32_t index)
{
    return TDigestItem{path, Stamp(path), index, {}};
}

}  // namespace

// The first blocks, in every lane width this processor has (and the one the environment asks
// for): each file's answer is the MD5 of its first block, read only from the file that was
// listed, however the lanes fill, empty and refill.
TEST(DigestFirstBlocks, EveryWidthReadsOnlyTheListedFiles)
{
    TTestTree t;
    const int64_t lengths[] = {1, 55, 64, 65, 4095, 4096, 4097, DigestReadSize + 1, 1 << 20};
    std::vector<TDigestItem> items;
    // Unanswered: no result.
    using TAnswer = std::pair<std::optional<TFileResult>, QString>;
    std::vector<TAnswer> want;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const QByteArray name = "f" + QByteArray::number(qulonglong(i));
        const QByteArray bytes = PatternBytes(lengths[i], uint32_t(i + 1));
        t.WriteFile(name, bytes);
        items.push_back(ItemOf(t.Path(name), int32_t(i)));
        want.emplace_back(TFileResult::Done, Reference(bytes.left(FirstBlockSize)));
    }
    auto add = [&](const QByteArray& name, TFileResult code) {
        items.push_back(ItemOf(t.Path(name), int32_t(items.size())));
        want.emplace_back(code, code == TFileResult::Done ? Reference(QByteArray()) : QString());
    };
    // Each changed between the listing (the stamp) and the read.
    t.WriteFile("empty", "");
    add("empty", TFileResult::Done);
    t.WriteFile("filled", "");
    add("filled", TFileResult::CannotRead);
    t.WriteFile("filled", "now it holds something");
    t.WriteFile("vanished", "");
    add("vanished", TFileResult::NotFound);
    QFile::remove(t.Path("vanished"));
    t.WriteFile("missing", "x");
    add("missing", TFileResult::NotFound);
    QFile::remove(t.Path("missing"));
    t.WriteFile("longer", "soon longer");
    add("longer", TFileResult::CannotRead);
    t.WriteFile("longer", "soon longer, now");
    t.WriteFile("fifo", "was a file");
    add("fifo", TFileResult::CannotRead);
    QFile::remove(t.Path("fifo"));
    t.MakeFifo("fifo");
    // Swapped for a link to its copy: a link is never followed.
    t.WriteFile("copy", PatternBytes(5000, 9));
    t.WriteFile("swapped", PatternBytes(5000, 9));
    add("swapped", TFileResult::CannotRead);
    QFile::remove(t.Path("swapped"));
    t.MakeLink("copy", "swapped");
    // Replaced by another file of the same size and time: another inode.
    t.WriteFile("replaced", PatternBytes(5000, 9));
    add("replaced", TFileResult::CannotRead);
    {
        const TFileStamp was = items.back().Stamp;
        t.WriteFile("replaced.new", PatternBytes(5000, 9));
        const struct timespec times[2] = {{was.MtimeNs / 1000000000, was.MtimeNs % 1000000000},
                                          {was.MtimeNs / 1000000000, was.MtimeNs % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("replaced.new").toUtf8().constData(), times, 0), 0);
        ASSERT_EQ(::rename(t.Path("replaced.new").toUtf8().constData(),
                           t.Path("replaced").toUtf8().constData()),
                  0);
        ASSERT_TRUE(Stamp(t.Path("replaced")).SameContentStamp(was));
    }

    for (const int width : {0, 1, 4, 8, 16}) {
        TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);  // 0: as the environment says
        if (width > 1 && lanes.Width() != width)
            continue;  // not on this processor
        for (const size_t maxOpen : {size_t(1), size_t(64)}) {
            TFakeControl control;
            std::vector<TAnswer> got(items.size());
            DigestFirstBlocks(items, lanes, maxOpen, control, [&](size_t i, TDigestResult& r) {
                EXPECT_FALSE(got[i].first.has_value()) << "answered twice: " << i;
                got[i] = {r.Code, r.Code == TFileResult::Done ? DigestToText(r.Digest) : QString()};
                if (r.Code == TFileResult::Done) {
                    EXPECT_TRUE(r.Read.SameFile(items[i].Stamp)) << i;
                }
            });
            for (size_t i = 0; i < items.size(); ++i)
                EXPECT_EQ(got[i], want[i])
                    << lanes.Kind() << " " << maxOpen << " " << items[i].Path.toStdString();
        }
    }
}

// Two names of one file: when the first is gone, or leads to another file, the next is read.
TEST(DigestFirstBlocks, AnotherNameIsReadWhenTheFirstNoLongerLeadsToTheFile)
{
    TTestTree t;
    const QByteArray bytes = PatternBytes(6000, 3);
    for (const bool replaced : {false, true}) {
        t.WriteFile("first", bytes);
        QFile::remove(t.Path("second"));
        ASSERT_EQ(
            ::link(t.Path("first").toUtf8().constData(), t.Path("second").toUtf8().constData()), 0);
        TDigestItem item = ItemOf(t.Path("first"), 1);
        item.Others.push_back({t.Path("second"), 2});
        QFile::remove(t.Path("first"));
        if (replaced)
            t.WriteFile("first", bytes);  // a new file under the old name
        TLaneDigest lanes;
        TFakeControl control;
        std::vector<TDigestResult> got;
        DigestFirstBlocks({item}, lanes, 8, control,
                          [&](size_t, TDigestResult& r) { got.push_back(r); });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Code, TFileResult::Done) << replaced;
        EXPECT_EQ(got[0].Index, 2) << replaced;
        EXPECT_EQ(DigestToText(got[0].Digest), Reference(bytes.left(FirstBlockSize)));
    }
}

// A file that grows after it was opened as listed, while it is compared in a lane beside the
// files of other groups, joins no content: a grown file is no copy. (First blocks only choose
// what is compared; this is where a change must be caught.)
TEST(CompareGroups, AFileThatGrowsWhileItIsReadBesideOthersJoinsNoContent)
{
    // Grows one file at the first look at the stop flag: the groups are open by then, and
    // nothing has been read yet.
    struct TGrower : TFakeControl {
        QString Path;
        mutable bool Grown = false;
        bool Terminated() const override
        {
            QFile f(Path);
            if (!Grown && f.open(QIODevice::Append))
                Grown = f.write("more") == 4;
            return TFakeControl::Terminated();
        }
    };
    for (const int width : {0, 4, 8, 16}) {
        TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);
        if (width > 1 && lanes.Width() != width)
            continue;  // not on this processor
        // Pairs of equal files, a group each: the lanes fill with groups side by side.
        const int groupCount = lanes.Width() + 1;
        for (const int grows : {0, 2 * (groupCount - 1) + 1}) {
            TTestTree t;
            std::vector<TCompareGroup> groups(static_cast<size_t>(groupCount));
            for (int g = 0; g < groupCount; ++g) {
                const QByteArray bytes = PatternBytes(kCompareInMemory + 1000, uint32_t(g));
                for (int k = 0; k < 2; ++k) {
                    const QByteArray name = "f" + QByteArray::number(2 * g + k);
                    t.WriteFile(name, bytes);
                    groups[size_t(g)].Items.push_back(ItemOf(t.Path(name), 2 * g + k));
                }
            }
            TGrower control;
            control.Path = t.Path("f" + QByteArray::number(grows));
            std::vector<std::optional<TFileResult>> codes(size_t(2 * groupCount));
            CompareGroups(groups, lanes, 64, control, nullptr,
                          [&](size_t i, TDigestResult& r) { codes[i] = r.Code; });
            ASSERT_TRUE(control.Grown);
            std::vector<std::optional<TFileResult>> want(codes.size(), TFileResult::Done);
            want[size_t(grows)] = TFileResult::CannotRead;
            EXPECT_EQ(codes, want) << lanes.Kind() << ", file " << grows << " grows";
        }
    }
}

TEST(DigestFirstBlocks, AStopAnswersTheFilesBeingReadAndNoOthers)
{
    TTestTree t;
    std::vector<TDigestItem> items;
    for (int i = 0; i < 40; ++i) {
        t.WriteFile("f" + QByteArray::number(i), PatternBytes(5000, uint32_t(i)));
        items.push_back(ItemOf(t.Path("f" + QByteArray::number(i)), i));
    }
    TLaneDigest lanes;
    TFakeControl control;
    control.Stop = true;
    std::vector<TFileResult> codes;
    DigestFirstBlocks(items, lanes, 64, control,
                      [&](size_t, TDigestResult& r) { codes.push_back(r.Code); });
    // Only files a lane had taken before the stop was seen are answered, and as nothing.
    EXPECT_LE(codes.size(), std::min<size_t>(size_t(lanes.Width()), items.size()));
    for (const TFileResult code : codes)
        EXPECT_EQ(code, TFileResult::Nothing);
}

namespace {

// The lane widths this processor has, and 0 for the one the environment asks for.
std::vector<int> LaneWidths()
{
    std::vector<int> widths;
    for (const int width : {0, 1, 4, 8, 16}) {
        if (width <= 1 || DigestLaneWidthFor(width) == width)
            widths.push_back(width);
    }
    return widths;
}

// Files open in this process now.
int OpenFiles()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

// Whole comparisons: files share a content only when their bytes are equal, whatever their
// digests, through both ways of comparing (in memory, and side by side in rounds); each group
// alone, and all of them at once so that the rounds of several groups share the lanes, in every
// lane width this processor has.
TEST(CompareGroups, FilesShareAContentOnlyWhenTheirBytesAreEqual)
{
    const QByteArray a = CollisionFixture('a');
    const QByteArray b = CollisionFixture('b');
    ASSERT_EQ(a.size(), 128);
    ASSERT_NE(a, b);
    ASSERT_EQ(Reference(a), Reference(b)) << "the fixture is a collision pair";
    const QByteArray big = PatternBytes(3 * kCompareInMemory + 77, 5);
    QByteArray bigLastByte = big;
    bigLastByte[bigLastByte.size() - 1] = char(bigLastByte.back() ^ 1);
    QByteArray bigFirstHalf = big;  // differs in the first block read side by side
    bigFirstHalf[5000] = char(bigFirstHalf[5000] ^ 1);
    // Contents that part after the first blocks, more than there are lanes: some are digested
    // outside the lanes, and each carries on from the digest of what it shared.
    std::vector<QByteArray> many;
    std::vector<int> manyContents;
    for (int k = 0; k < 18; ++k) {
        QByteArray v = big;
        v[300000 + 20000 * k] = char(v[300000 + 20000 * k] ^ 1);
        many.push_back(v);
        many.push_back(v);
        manyContents.push_back(k + 1);
        manyContents.push_back(k + 1);
    }

    // The pair still collides with the same bytes after it (MD5 carries only its state from
    // block to block), so a collision can be as large as a comparison in rounds.
    const QByteArray bigA = a + big.mid(a.size());  // as large as `big`: one group, one size
    const QByteArray bigB = b + big.mid(b.size());
    ASSERT_EQ(Reference(bigA), Reference(bigB));

    struct TCase {
        const char* Name;
        std::vector<QByteArray> Files;
        std::vector<int> Contents;  // the same number for the same content, in order met
        size_t MaxOpen;
    };
    const TCase cases[] = {
        {"two copies", {a, a}, {1, 1}, 64},
        {"a collision pair", {a, b, a, b}, {1, 2, 1, 2}, 64},
        {"large copies", {big, big, big}, {1, 1, 1}, 64},
        {"large, one differs at the end", {big, bigLastByte, big}, {1, 2, 1}, 64},
        {"large, three contents", {bigFirstHalf, big, bigLastByte, big}, {1, 2, 3, 2}, 64},
        {"more files than may be open",
         {big, big, bigLastByte, big, big, bigLastByte, big},
         {1, 1, 2, 1, 1, 2, 1},
         3},
        {"rounds of two", {big, bigLastByte, big, bigLastByte, big}, {1, 2, 1, 2, 1}, 2},
        // In rounds of two, the second round reads the first content again beside bigB but has
        // no room for bigA: bigB meets bigA by its digest alone, which must not decide.
        {"a large collision pair, in rounds", {big, bigA, bigB, bigB}, {1, 2, 3, 3}, 2},
        {"large pair", {bigFirstHalf, bigFirstHalf}, {1, 1}, 64},
        {"large, differing pair", {big, bigLastByte}, {1, 2}, 64},
        {"more contents than lanes", many, manyContents, 64},
        {"more contents than lanes, in rounds", many, manyContents, 9},
    };
    TTestTree t;
    std::vector<TCompareGroup> groups;
    int64_t total = 0;
    for (const TCase& c : cases) {
        TCompareGroup group;
        for (size_t i = 0; i < c.Files.size(); ++i) {
            const QByteArray name = QByteArray::number(qulonglong(groups.size())) + "-f" +
                                    QByteArray::number(qulonglong(i));
            t.WriteFile(name, c.Files[i]);
            group.Items.push_back(ItemOf(t.Path(name), int32_t(i)));
            total += c.Files[i].size();
        }
        groups.push_back(std::move(group));
    }

    // Runs the comparison of `which` cases and checks every answer. Without MD5 the contents
    // are the same; a group read in one round then has no digest.
    auto check = [&](TLaneDigest& lanes, const std::vector<size_t>& which, size_t maxOpen,
                     bool md5) {
        std::vector<TCompareGroup> run;
        std::vector<std::pair<size_t, size_t>> at;  // the case and file of each answer position
        int64_t bytes = 0;
        for (const size_t k : which) {
            run.push_back(groups[k]);
            for (size_t i = 0; i < cases[k].Files.size(); ++i) {
                at.emplace_back(k, i);
                bytes += cases[k].Files[i].size();
            }
        }
        const std::string context = std::string(lanes.Kind()) + " maxOpen " +
                                    std::to_string(maxOpen) + " groups " +
                                    std::to_string(which.size()) + (md5 ? "" : " no MD5");
        TFakeControl control;
        std::atomic<int64_t> done{0};
        std::vector<TDigestResult> got(at.size());
        std::vector<int> answers(at.size());
        CompareGroups(
            run, lanes, maxOpen, control, &done,
            [&](size_t i, TDigestResult& r) {
                ASSERT_LT(i, at.size());
                got[i] = r;
                ++answers[i];
            },
            TCompareDigests{false, md5});
        std::map<std::pair<size_t, int32_t>, int> renumber;  // numbers in the order met, per case
        std::map<size_t, int> met;
        for (size_t i = 0; i < got.size(); ++i) {
            const auto [k, f] = at[i];
            const TCase& c = cases[k];
            EXPECT_EQ(answers[i], 1) << context << " " << c.Name << " " << f;
            ASSERT_EQ(got[i].Code, TFileResult::Done) << context << " " << c.Name << " " << f;
            // Groups held in memory need no rounds.
            const bool oneRound = std::max(maxOpen, size_t(2)) >= c.Files.size() ||
                                  c.Files[f].size() <= kCompareInMemory;
            EXPECT_EQ(got[i].NoMd5, !md5 && oneRound) << context << " " << c.Name << " " << f;
            EXPECT_EQ(DigestToText(got[i].Digest),
                      got[i].NoMd5 ? DigestToText(TDigestResult{}.Digest) : Reference(c.Files[f]))
                << context << " " << c.Name << " " << f;
            EXPECT_TRUE(got[i].Read.SameFile(groups[k].Items[f].Stamp)) << c.Name;
            const std::pair<size_t, int32_t> key(k, got[i].Content);
            if (renumber.try_emplace(key, met[k] + 1).second)
                ++met[k];
            EXPECT_EQ(renumber[key], c.Contents[f]) << context << " " << c.Name << " " << f;
        }
        EXPECT_GE(done.load(), bytes) << context;
    };

    std::vector<size_t> all;
    for (size_t k = 0; k < std::size(cases); ++k)
        all.push_back(k);
    for (const int width : LaneWidths()) {
        TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);  // 0: as the environment says
        for (const bool md5 : {true, false}) {
            for (size_t k = 0; k < std::size(cases); ++k)
                check(lanes, {k}, cases[k].MaxOpen, md5);
            for (const size_t maxOpen : {size_t(2), size_t(5), size_t(64)})
                check(lanes, all, maxOpen, md5);
        }
    }
    EXPECT_GT(total, 0);
}

// However many groups are read side by side, no more files are open at once than allowed; and
// the comparison uses that many where groups wait for them.
TEST(CompareGroups, NoMoreFilesOpenThanAllowedOverAllGroups)
{
    const QByteArray big = PatternBytes(2 * kCompareInMemory + 1, 6);
    QByteArray other = big;
    other[other.size() - 1] = char(other.back() ^ 1);
    TTestTree t;
    std::vector<TCompareGroup> groups;
    // Pairs, a group of three, and a group with more contents than half a round, whose later
    // rounds compare a new content with a known one outside the round.
    const std::vector<std::vector<QByteArray>> files = {
        {big, big},
        {big, other},
        {big, big, other},
        {other, big},
        {big, big},
        {big, other, PatternBytes(big.size(), 7), PatternBytes(big.size(), 8), big, other,
         PatternBytes(big.size(), 7), PatternBytes(big.size(), 8)},
        {other, other},
        {big, big},
        {other, big},
    };
    for (size_t g = 0; g < files.size(); ++g) {
        TCompareGroup group;
        for (size_t i = 0; i < files[g].size(); ++i) {
            const QByteArray name =
                QByteArray::number(qulonglong(g)) + "-f" + QByteArray::number(qulonglong(i));
            t.WriteFile(name, files[g][i]);
            group.Items.push_back(ItemOf(t.Path(name), int32_t(i)));
        }
        groups.push_back(std::move(group));
    }
    struct TCounter : TFakeControl {
        int Base = 0;
        int Most = 0;
        void Progress(int w) override
        {
            TFakeControl::Progress(w);
            Most = std::max(Most, OpenFiles() - Base);
        }
    };
    for (const int width : LaneWidths()) {
        TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);
        for (const size_t maxOpen : {size_t(2), size_t(3), size_t(5), size_t(8), size_t(64)}) {
            TCounter control;
            control.Base = OpenFiles();
            size_t answers = 0;
            CompareGroups(groups, lanes, maxOpen, control, nullptr, [&](size_t, TDigestResult& r) {
                EXPECT_EQ(r.Code, TFileResult::Done);
                ++answers;
            });
            EXPECT_EQ(answers, size_t(2 + 2 + 3 + 2 + 2 + 8 + 2 + 2 + 2));
            EXPECT_LE(control.Most, int(maxOpen)) << lanes.Kind() << " " << maxOpen;
            if (lanes.Width() >= 4 && maxOpen == 8) {
                EXPECT_GT(control.Most, 3) << lanes.Kind() << ": several groups at once";
            }
        }
    }
}

// A stop while several groups are read answers the files being read TFileResult::Nothing, once, and
// leaves the groups not begun unanswered.
TEST(CompareGroups, AStopAnswersTheFilesBeingReadAndNoOthers)
{
    const QByteArray big = PatternBytes(4 * kCompareInMemory, 9);
    TTestTree t;
    std::vector<TCompareGroup> groups;
    size_t files = 0;
    for (int g = 0; g < 40; ++g) {
        TCompareGroup group;
        for (int i = 0; i < 2; ++i) {
            const QByteArray name = QByteArray::number(g) + "-f" + QByteArray::number(i);
            t.WriteFile(name, big);
            group.Items.push_back(ItemOf(t.Path(name), i));
            ++files;
        }
        groups.push_back(std::move(group));
    }
    for (const int width : LaneWidths()) {
        TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);
        TFakeControl control;
        control.StopAfterProgress = 1;
        std::vector<int> answers(files);
        std::vector<std::optional<TFileResult>> codes(files);
        CompareGroups(groups, lanes, 64, control, nullptr, [&](size_t i, TDigestResult& r) {
            ++answers[i];
            codes[i] = r.Code;
        });
        size_t answered = 0;
        for (size_t i = 0; i < files; ++i) {
            EXPECT_LE(answers[i], 1) << i;
            if (answers[i]) {
                ++answered;
                EXPECT_EQ(codes[i], TFileResult::Nothing) << i;
            }
        }
        EXPECT_GT(answered, 0u) << lanes.Kind();
        EXPECT_LE(answered, 2 * size_t(lanes.Width())) << lanes.Kind();
    }
}

// A file that changes while the group is read, or was swapped before, takes no part.
TEST(CompareGroups, AFileThatChangesOrIsSwappedJoinsNoContent)
{
    const QByteArray big = PatternBytes(3 * kCompareInMemory, 8);
    struct TGrower : TFakeControl {
        QString Path;
        void Progress(int w) override
        {
            TFakeControl::Progress(w);
            QFile f(Path);
            if (ProgressCalls == 1 && f.open(QIODevice::Append))
                f.write("more");
        }
    };
    for (const int width : LaneWidths())
        for (const bool swapped : {false, true}) {
            TTestTree t;
            TCompareGroup group;
            for (const char* name : {"a", "b", "c"}) {
                t.WriteFile(name, big);
                group.Items.push_back(ItemOf(t.Path(name), int32_t(group.Items.size())));
            }
            TGrower control;
            if (swapped) {
                QFile::remove(t.Path("b"));
                t.MakeLink("a", "b");
            } else {
                control.Path = t.Path("b");
            }
            std::vector<std::optional<TFileResult>> codes(3);
            TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);
            CompareGroups({group}, lanes, 64, control, nullptr,
                          [&](size_t i, TDigestResult& r) { codes[i] = r.Code; });
            EXPECT_EQ(codes, (std::vector<std::optional<TFileResult>>{
                                 TFileResult::Done, TFileResult::CannotRead, TFileResult::Done}))
                << lanes.Kind() << " " << swapped;
        }
}

// A group of large files read alone is read a block ahead, on a thread of its own, while the
// block before is compared and digested. Contents, their digests, a file that shrinks while a
// read is ahead and a stop come out as when each block is read in turn.
TEST(CompareGroups, LargeFilesReadAheadKeepContentsDigestsAndFailures)
{
    constexpr int64_t kSize = (int64_t(20) << 20) + 12345;  // well past where reading ahead starts
    const QByteArray base = PatternBytes(kSize, 3);
    QByteArray middle = base;  // parts from the others while reads run ahead
    middle[9 << 20] = char(middle[9 << 20] ^ 1);
    QByteArray last = base;  // parts in the last block
    last[qsizetype(kSize - 10)] = char(last[qsizetype(kSize - 10)] ^ 1);
    const std::vector<QByteArray> contents = {base, base, middle, last};
    struct TShrinker : TFakeControl {
        QString Path;
        int ShrinkAt = -1;
        void Progress(int w) override
        {
            TFakeControl::Progress(w);
            if (ProgressCalls == ShrinkAt) {
                EXPECT_TRUE(QFile::resize(Path, kSize / 2));
            }
        }
    };
    struct TCase {
        const char* Name;
        TCompareDigests Digests;
        int ShrinkAt;  // the progress call at which the second file shrinks; -1: never
        int StopAt;    // the progress call at which the stop comes; -1: never
    };
    const TCase cases[] = {
        {"MD5", {false, true}, -1, -1},
        {"SHA-256 alone", {true, false}, -1, -1},
        {"a file shrinks", {false, true}, 30, -1},
        {"a stop", {false, true}, -1, 30},
    };
    TTestTree t;
    TCompareGroup group;
    group.Items.resize(contents.size());
    for (const TCase& c : cases) {
        for (size_t k = 0; k < contents.size(); ++k) {
            const QByteArray name = "f" + QByteArray::number(qsizetype(k));
            t.WriteFile(name, contents[k]);  // anew each time: a shrunk file is whole again
            group.Items[k] = ItemOf(t.Path(name), int32_t(k));
        }
        TLaneDigest lanes(DigestLaneWidth());
        TShrinker control;
        control.Path = t.Path("f1");
        control.ShrinkAt = c.ShrinkAt;
        control.StopAfterProgress = c.StopAt;
        std::vector<int> answers(contents.size());
        std::vector<TDigestResult> got(contents.size());
        CompareGroups(
            {group}, lanes, 64, control, nullptr,
            [&](size_t i, TDigestResult& r) {
                ++answers[i];
                got[i] = r;
            },
            c.Digests);
        for (size_t k = 0; k < contents.size(); ++k) {
            SCOPED_TRACE(std::string(c.Name) + ", file " + std::to_string(k));
            ASSERT_EQ(answers[k], 1);
            if (c.StopAt >= 0) {
                EXPECT_EQ(got[k].Code, TFileResult::Nothing);
                continue;
            }
            if (k == 1 && c.ShrinkAt >= 0) {
                EXPECT_EQ(got[k].Code, TFileResult::CannotRead);
                continue;
            }
            ASSERT_EQ(got[k].Code, TFileResult::Done);
            if (c.Digests.Md5) {
                EXPECT_EQ(DigestToText(got[k].Digest), Reference(contents[k]));
            }
            if (c.Digests.Strong) {
                const QByteArray sha =
                    QCryptographicHash::hash(contents[k], QCryptographicHash::Sha256);
                EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got[k].Sha256), 32), sha);
            }
        }
        if (c.StopAt >= 0 || c.ShrinkAt >= 0)
            continue;
        EXPECT_EQ(got[0].Content, got[1].Content) << c.Name;
        EXPECT_NE(got[0].Content, got[2].Content) << c.Name;
        EXPECT_NE(got[0].Content, got[3].Content) << c.Name;
        EXPECT_NE(got[2].Content, got[3].Content) << c.Name;
    }
}
