#include "engine/filedigest.h"
#include "engine/md5.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

QString Reference(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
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
    for (const TCase& c : {TCase{"unchanged", false, false, kFileDone}, TCase{"first block", false, true, kFileDone},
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
        if (code == kFileDone && c.FirstBlock)
            EXPECT_EQ(DigestToText(digest), Reference(bytes.left(FirstBlockSize))) << c.Name;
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
