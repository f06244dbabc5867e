#include "engine/contentcompare.h"
#include "engine/filedigest.h"
#include "engine/md5.h"
#include "engine/md5lanes.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <map>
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
        EXPECT_EQ(CalcFileMd5(t.Path("f"), text, control), kFileDone) << size;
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
    ASSERT_EQ(CalcFileMd5(t.Path("big"), text, control), kFileDone);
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
        int result;
    };
    for (const Case& c : {Case{"missing", -1, kFileNotFound}, Case{"dir", -1, kFileNotFound},
                          Case{"fifo", -1, kFileCannotOpen}, Case{"big", 3, kFileNothing}}) {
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

QByteArray Collision(const char* which)
{
    QFile f(QStringLiteral(SIFTERRA_FIXTURES "/md5-collision-%1.bin").arg(QLatin1String(which)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    std::vector<std::pair<int, QString>> want;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const QByteArray name = "f" + QByteArray::number(qulonglong(i));
        const QByteArray bytes = PatternBytes(lengths[i], uint32_t(i + 1));
        t.WriteFile(name, bytes);
        items.push_back(ItemOf(t.Path(name), int32_t(i)));
        want.emplace_back(kFileDone, Reference(bytes.left(FirstBlockSize)));
    }
    auto add = [&](const QByteArray& name, int code) {
        items.push_back(ItemOf(t.Path(name), int32_t(items.size())));
        want.emplace_back(code, code == kFileDone ? Reference(QByteArray()) : QString());
    };
    // Each changed between the listing (the stamp) and the read.
    t.WriteFile("empty", "");
    add("empty", kFileDone);
    t.WriteFile("filled", "");
    add("filled", kFileCannotRead);
    t.WriteFile("filled", "now it holds something");
    t.WriteFile("vanished", "");
    add("vanished", kFileNotFound);
    QFile::remove(t.Path("vanished"));
    t.WriteFile("missing", "x");
    add("missing", kFileNotFound);
    QFile::remove(t.Path("missing"));
    t.WriteFile("longer", "soon longer");
    add("longer", kFileCannotRead);
    t.WriteFile("longer", "soon longer, now");
    t.WriteFile("fifo", "was a file");
    add("fifo", kFileCannotRead);
    QFile::remove(t.Path("fifo"));
    t.MakeFifo("fifo");
    // Swapped for a link to its copy: a link is never followed.
    t.WriteFile("copy", PatternBytes(5000, 9));
    t.WriteFile("swapped", PatternBytes(5000, 9));
    add("swapped", kFileCannotRead);
    QFile::remove(t.Path("swapped"));
    t.MakeLink("copy", "swapped");
    // Replaced by another file of the same size and time: another inode.
    t.WriteFile("replaced", PatternBytes(5000, 9));
    add("replaced", kFileCannotRead);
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
            std::vector<std::pair<int, QString>> got(items.size(), {99, QString()});
            DigestFirstBlocks(items, lanes, maxOpen, control, [&](size_t i, TDigestResult& r) {
                EXPECT_EQ(got[i].first, 99) << "answered twice: " << i;
                got[i] = {r.Code, r.Code == kFileDone ? DigestToText(r.Digest) : QString()};
                if (r.Code == kFileDone) {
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
        EXPECT_EQ(got[0].Code, kFileDone) << replaced;
        EXPECT_EQ(got[0].Index, 2) << replaced;
        EXPECT_EQ(DigestToText(got[0].Digest), Reference(bytes.left(FirstBlockSize)));
    }
}

// A file that grows after it was opened as listed, while it is read in a lane beside other
// files, gets no digest: its first block may be all of it, and a grown file is no copy.
TEST(DigestFirstBlocks, AFileThatGrowsWhileItIsReadGetsNoDigest)
{
    // Grows one file at the first look at the stop flag: the lanes are filled by then, and no
    // lane has read yet.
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
    const QByteArray bytes = PatternBytes(3000, 4);
    for (const int width : {0, 4, 8, 16}) {
        TLaneDigest lanes(width == 0 ? DigestLaneWidth() : width);
        if (width > 1 && lanes.Width() != width)
            continue;  // not on this processor
        // The file that grows first in the list, and last of those read at once.
        for (const size_t grows : {size_t(0), size_t(lanes.Width() - 1)}) {
            TTestTree t;
            std::vector<TDigestItem> items;
            for (int i = 0; i < 2 * lanes.Width() + 1; ++i) {
                const QByteArray name = "f" + QByteArray::number(i);
                t.WriteFile(name, bytes);
                items.push_back(ItemOf(t.Path(name), i));
            }
            TGrower control;
            control.Path = items[grows].Path;
            std::vector<int> codes(items.size(), 99);
            DigestFirstBlocks(items, lanes, 64, control,
                              [&](size_t i, TDigestResult& r) { codes[i] = r.Code; });
            ASSERT_TRUE(control.Grown);
            std::vector<int> want(items.size(), kFileDone);
            want[grows] = kFileCannotRead;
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
    std::vector<int> codes;
    DigestFirstBlocks(items, lanes, 64, control,
                      [&](size_t, TDigestResult& r) { codes.push_back(r.Code); });
    EXPECT_LE(codes.size(), size_t(lanes.Width()));
    for (const int code : codes)
        EXPECT_EQ(code, kFileNothing);
}

// Whole comparisons: files share a content only when their bytes are equal, whatever their
// digests, through both ways of comparing (in memory, and side by side in rounds).
TEST(CompareGroups, FilesShareAContentOnlyWhenTheirBytesAreEqual)
{
    const QByteArray a = Collision("a");
    const QByteArray b = Collision("b");
    ASSERT_EQ(a.size(), 128);
    ASSERT_NE(a, b);
    ASSERT_EQ(Reference(a), Reference(b)) << "the fixture is a collision pair";
    const QByteArray big = PatternBytes(3 * kCompareInMemory + 77, 5);
    QByteArray bigLastByte = big;
    bigLastByte[bigLastByte.size() - 1] = char(bigLastByte.back() ^ 1);
    QByteArray bigFirstHalf = big;  // differs in the first block read side by side
    bigFirstHalf[5000] = char(bigFirstHalf[5000] ^ 1);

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
    };
    for (const TCase& c : cases) {
        TTestTree t;
        TCompareGroup group;
        int64_t total = 0;
        for (size_t i = 0; i < c.Files.size(); ++i) {
            const QByteArray name = "f" + QByteArray::number(qulonglong(i));
            t.WriteFile(name, c.Files[i]);
            group.Items.push_back(ItemOf(t.Path(name), int32_t(i)));
            total += c.Files[i].size();
        }
        TFakeControl control;
        std::atomic<int64_t> done{0};
        std::vector<TDigestResult> got(c.Files.size());
        std::vector<int> answers(c.Files.size());
        CompareGroups({group}, c.MaxOpen, control, &done, [&](size_t i, TDigestResult& r) {
            got[i] = r;
            ++answers[i];
        });
        std::map<int32_t, int> renumber;  // numbers in the order met
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(answers[i], 1) << c.Name << " " << i;
            ASSERT_EQ(got[i].Code, kFileDone) << c.Name << " " << i;
            EXPECT_EQ(DigestToText(got[i].Digest), Reference(c.Files[i])) << c.Name << " " << i;
            EXPECT_TRUE(got[i].Read.SameFile(group.Items[i].Stamp)) << c.Name;
            renumber.try_emplace(got[i].Content, int(renumber.size()) + 1);
            EXPECT_EQ(renumber[got[i].Content], c.Contents[i]) << c.Name << " " << i;
        }
        EXPECT_GE(done.load(), total) << c.Name;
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
        std::vector<int> codes(3, 99);
        CompareGroups({group}, 64, control, nullptr,
                      [&](size_t i, TDigestResult& r) { codes[i] = r.Code; });
        EXPECT_EQ(codes, (std::vector<int>{kFileDone, kFileCannotRead, kFileDone})) << swapped;
    }
}
