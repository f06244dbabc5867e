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

// The duplicates digest checks the file against what the listing saw, before and after reading.
TEST(CalcStampedFileMd5, AFileThatChangesGivesNoDigest)
{
    TTestTree t;
    const QByteArray bytes = PatternBytes(3 * DigestReadSize + 10);
    t.WriteFile("f", bytes);
    const QString path = t.Path("f");
    const TFileStamp listed = StampAt(AT_FDCWD, path.toUtf8().constData());
    ASSERT_EQ(listed.Size, bytes.size());

    // Grows while it is read: the fake worker's progress call, after the first step, appends.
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
    struct TCase {
        const char* Name;
        bool Grow;
        bool FirstBlock;
        int Code;
    };
    for (const TCase& c :
         {TCase{"unchanged", false, false, kFileDone}, TCase{"first block", false, true, kFileDone},
          TCase{"grows while read", true, false, kFileCannotRead}}) {
        t.WriteFile("f", bytes);
        const TFileStamp now = StampAt(AT_FDCWD, path.toUtf8().constData());
        TGrower control;
        control.Path = c.Grow ? path : QString();
        uint8_t digest[16];
        std::atomic<int64_t> done{0};
        const int code = c.FirstBlock ? CalcStampedFirstBlockMd5(path, now, digest, control)
                                      : CalcStampedFileMd5(path, now, digest, control, &done);
        EXPECT_EQ(code, c.Code) << c.Name;
        if (code == kFileDone && !c.FirstBlock) {
            EXPECT_EQ(DigestToText(digest), Reference(bytes)) << c.Name;
            EXPECT_EQ(done.load(), bytes.size()) << c.Name;
        }
        if (code == kFileDone && c.FirstBlock) {
            EXPECT_EQ(DigestToText(digest), Reference(bytes.left(FirstBlockSize))) << c.Name;
        }
    }

    // Changed between the listing and the digest: another size, or only another time.
    TFakeControl control;
    uint8_t digest[16];
    TFileStamp older = StampAt(AT_FDCWD, path.toUtf8().constData());
    older.MtimeNs -= 1000000000;
    EXPECT_EQ(CalcStampedFileMd5(path, older, digest, control), kFileCannotRead);
    TFileStamp shorter = StampAt(AT_FDCWD, path.toUtf8().constData());
    shorter.Size -= 1;
    EXPECT_EQ(CalcStampedFirstBlockMd5(path, shorter, digest, control), kFileCannotRead);
    EXPECT_EQ(CalcStampedFileMd5(t.Path("missing"), shorter, digest, control), kFileNotFound);
}

// Several files at once, in every lane width this processor has (and the one the environment
// asks for): each file's answer is the one the scalar unit gives it alone, however the lanes
// fill, empty and refill.
TEST(CalcStampedFilesMd5, EveryWidthAnswersEachFileAsTheScalarUnit)
{
    TTestTree t;
    const int64_t lengths[] = {0,
                               1,
                               55,
                               56,
                               63,
                               64,
                               65,
                               119,
                               120,
                               127,
                               128,
                               4095,
                               4096,
                               4097,
                               DigestReadSize - 1,
                               DigestReadSize,
                               DigestReadSize + 1,
                               3 * DigestReadSize + 17,
                               100000,
                               1 << 20};
    std::vector<QString> paths;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const QByteArray name = "f" + QByteArray::number(qulonglong(i));
        t.WriteFile(name, PatternBytes(lengths[i], uint32_t(i + 1)));
        paths.push_back(t.Path(name));
    }
    paths.push_back(t.Path("missing"));
    t.WriteFile("changed", "soon longer");
    paths.push_back(t.Path("changed"));
    t.MakeFifo("fifo");
    paths.push_back(t.Path("fifo"));

    std::vector<TStampedFile> files;
    for (const QString& p : paths)
        files.push_back({&p, StampAt(AT_FDCWD, p.toUtf8().constData())});
    files[files.size() - 2].Listed.Size -= 1;  // listed before it changed
    files.back().Listed = files[0].Listed;     // listed as a regular file, now a FIFO

    for (const int64_t limit : {std::numeric_limits<int64_t>::max(), int64_t(FirstBlockSize)}) {
        // What the scalar unit says of each file on its own.
        std::vector<std::pair<int, QString>> want;
        for (const TStampedFile& f : files) {
            TFakeControl control;
            uint8_t digest[16] = {};
            const int code = limit == int64_t(FirstBlockSize)
                                 ? CalcStampedFirstBlockMd5(*f.Path, f.Listed, digest, control)
                                 : CalcStampedFileMd5(*f.Path, f.Listed, digest, control);
            want.emplace_back(code, code == kFileDone ? DigestToText(digest) : QString());
        }
        ASSERT_EQ(want[std::size(lengths)].first, kFileNotFound);
        ASSERT_EQ(want[std::size(lengths) + 1].first, kFileCannotRead);
        ASSERT_EQ(want.back().first, kFileCannotOpen);

        for (const int width : {0, 1, 4, 8, 16}) {
            TLaneDigest lanes(width == 0 ? DigestLaneWidth()
                                         : width);  // 0: as the environment says
            if (width > 1 && lanes.Width() != width)
                continue;  // not on this processor
            TFakeControl control;
            std::atomic<int64_t> done{0};
            std::vector<std::pair<int, QString>> got(files.size(), {99, QString()});
            CalcStampedFilesMd5(
                files, limit, lanes, control, &done, [&](size_t i, int code, const uint8_t d[16]) {
                    EXPECT_EQ(got[i].first, 99) << "answered twice: " << i;
                    got[i] = {code, code == kFileDone ? DigestToText(d) : QString()};
                });
            for (size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << lanes.Kind() << " file " << i << " limit " << limit;
        }
    }
}

TEST(CalcStampedFilesMd5, AStopAnswersTheFilesBeingReadAndNoOthers)
{
    TTestTree t;
    std::vector<QString> paths;
    for (int i = 0; i < 20; ++i) {
        t.WriteFile("f" + QByteArray::number(i), PatternBytes(4 * DigestReadSize, uint32_t(i)));
        paths.push_back(t.Path("f" + QByteArray::number(i)));
    }
    std::vector<TStampedFile> files;
    for (const QString& p : paths)
        files.push_back({&p, StampAt(AT_FDCWD, p.toUtf8().constData())});
    TLaneDigest lanes;
    TFakeControl control;
    control.StopAfterProgress = 2;
    std::vector<int> codes;
    CalcStampedFilesMd5(files, std::numeric_limits<int64_t>::max(), lanes, control, nullptr,
                        [&](size_t, int code, const uint8_t*) { codes.push_back(code); });
    ASSERT_FALSE(codes.empty());
    EXPECT_LE(codes.size(), size_t(lanes.Width()));
    for (const int code : codes)
        EXPECT_EQ(code, kFileNothing);
}
