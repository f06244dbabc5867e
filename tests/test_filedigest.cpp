#include "engine/filedigest.h"
#include "engine/md5.h"
#include "testtree.h"

#include <QCryptographicHash>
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
