/*
 * Checks how a found file is turned into what is shown of it: its size as text, its name and
 * folder cut from the path, its size on disk and a hash of a string. A record starts with only its
 * path set, and FillFileInfo derives the rest from that path and a root folder. When no root is
 * passed, the root comes from SearchRoot(), state shared by the whole process, so the test that
 * changes it puts it back. Tests that need real files build them in a TTestTree.
 */
#include "search/fileinfo.h"

#include "testtree.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

struct TSizeCase {
    int64_t Size;
    bool WithBytes;
    const char* Text;
};

class FormatFileSizeTable : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(FormatFileSizeTable, WithAPoint)
{
    const TSizeCase& c = GetParam();
    // The separator is passed in, so the expected texts hold whatever the machine's locale is.
    EXPECT_EQ(FormatFileSize(c.WithBytes, c.Size, u"."), QLatin1String(c.Text));
}

// The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
constexpr int64_t kTiB = int64_t(1) << 40;

// The unit changes at powers of 1000 but the divisor is a power of 1024, so 1000 gives 1000 / 1024
// = 0.98 KB. GB is the largest unit, hence 1024.00 GB for kTiB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatFileSizeTable,
    ::testing::Values(
        TSizeCase{0, false, "0 Bytes"}, TSizeCase{-1, false, "-1 Bytes"},
        TSizeCase{999, false, "999 Bytes"},
        TSizeCase{999, true, "999 Bytes"},  // no suffix on the bytes form
        TSizeCase{1000, false, "0.98 KB"}, TSizeCase{1023, false, "1.00 KB"},
        // Exact halves (1.125) round away from zero, where printf would round to even.
        TSizeCase{1152, false, "1.13 KB"}, TSizeCase{9 << 17, false, "1.13 MB"},
        TSizeCase{int64_t(9) << 27, false, "1.13 GB"}, TSizeCase{999999, false, "976.56 KB"},
        TSizeCase{1000000, false, "0.95 MB"}, TSizeCase{1000000, true, "0.95 MB (1000000 Bytes)"},
        TSizeCase{999999999, false, "953.67 MB"}, TSizeCase{1000000000, false, "0.93 GB"},
        TSizeCase{1000000000, true, "0.93 GB (1000000000 Bytes)"},
        TSizeCase{kTiB, false, "1024.00 GB"},
        TSizeCase{INT64_MAX, true, "8589934592.00 GB (9223372036854775807 Bytes)"}));

TEST(FormatFileSize, UsesTheGivenOrTheLocaleSeparator)
{
    EXPECT_EQ(FormatFileSize(true, 1000, u","), QStringLiteral("0,98 KB (1000 Bytes)"));
    // 1152 has decimals to print; a size below 1000 would show no separator and prove nothing.
    EXPECT_EQ(FormatFileSize(false, 1152),
              FormatFileSize(false, 1152, QLocale::system().decimalPoint()));
}

TEST(FillFileInfo, NameFolderAndSizeFromThePath)
{
    TTestTree tree;
    tree.MakeDir("a");
    tree.MakeDir("a/b");
    tree.WriteFile("top.txt", "12345");
    tree.WriteFile("a/one.txt", QByteArray(1000, 'x'));
    tree.WriteFile("a/b/two", "");

    // A null SizeStr means the expected text is built with FormatFileSize, as the decimal
    // separator varies by locale. Size -1 shows as "?" here, not as the "-1 Bytes" FormatFileSize
    // would give.
    struct {
        const char* Rel;
        const char* Name;
        const char* RelPath;
        int64_t Size;
        const char* SizeStr;
    } const cases[] = {
        {"top.txt", "top.txt", "", 5, "5 Bytes"},
        {"a/one.txt", "one.txt", "a/", 1000, nullptr},  // size text in the locale's form
        {"a/b/two", "two", "a/b/", 0, "0 Bytes"},
        {"a/gone.txt", "gone.txt", "a/", -1, "?"},  // vanished before it was shown
        {"a/b", "b", "a/", -1, "?"},                // a folder now
    };
    for (const auto& c : cases) {
        TFileInfo f;
        f.PathName = tree.Path(c.Rel);
        FillFileInfo(&f, tree.Root());
        SCOPED_TRACE(c.Rel);
        EXPECT_FALSE(f.Empty);
        EXPECT_EQ(f.FileName(), QLatin1String(c.Name));
        EXPECT_EQ(f.RelPath(), QLatin1String(c.RelPath));
        EXPECT_EQ(f.Size, c.Size);
        EXPECT_EQ(f.SizeStr(),
                  c.SizeStr ? QString::fromLatin1(c.SizeStr) : FormatFileSize(false, c.Size));
        EXPECT_EQ(f.PathName, tree.Path(c.Rel));
    }
}

TEST(FillFileInfo, DropsTheRootByCountAndDefaultsToSearchRoot)
{
    TFileInfo f;
    f.PathName = QStringLiteral("/data/sub/deep/f.txt");
    // The folder is not compared with the root: as many characters as the root has go.
    FillFileInfo(&f, QStringLiteral("/abcd/"));
    // "/abcd/" has six characters, so "/data/" is cut off and "sub/deep/" remains.
    EXPECT_EQ(f.RelPath(), QLatin1String("sub/deep/"));

    const QString saved = SearchRoot();
    SearchRoot() = QStringLiteral("/data/sub/");
    TFileInfo g;
    g.PathName = f.PathName;
    FillFileInfo(&g);
    SearchRoot() = saved;
    EXPECT_EQ(g.RelPath(), QLatin1String("deep/"));
    EXPECT_EQ(g.FileName(), QLatin1String("f.txt"));

    FillFileInfo(nullptr);  // ignored
}

TEST(FillFileInfo, NeverFilledRecordStaysEmpty)
{
    // Size is -1 here just as for a vanished file; Empty tells the two apart.
    TFileInfo f;
    f.PathName = QStringLiteral("/data/f.txt");
    EXPECT_TRUE(f.Empty);
    EXPECT_EQ(f.Size, -1);
    EXPECT_TRUE(f.FileName().isEmpty());
    EXPECT_TRUE(f.RelPath().isEmpty());
    EXPECT_TRUE(f.SizeStr().isEmpty());
    EXPECT_TRUE(f.MD5.isEmpty());
    EXPECT_EQ(f.Hash, 0u);
}

TEST(GetFileSizeByName, FilesOnlyWithTheFull64BitSize)
{
    TTestTree tree;
    tree.MakeDir("dir");
    tree.WriteFile("small", "abc");
    // Cut to 32 bits, this size would come out as 7.
    tree.WriteSparse("big", (int64_t(5) << 32) + 7, "end");
    tree.MakeLink("small", "link");
    tree.MakeLink("nowhere", "dangling");
    tree.MakeLink("dir", "dirlink");

    // Links are followed: "link" has its target's 3 bytes, while "dirlink" fails because it leads
    // to a folder.
    const std::pair<const char*, int64_t> cases[] = {
        {"small", 3},    {"big", (int64_t(5) << 32) + 7},
        {"link", 3},     {"dir", -1},
        {"dirlink", -1}, {"dangling", -1},
        {"missing", -1},
    };
    for (const auto& [rel, size] : cases)
        EXPECT_EQ(GetFileSizeByName(tree.Path(rel)), size) << rel;
    EXPECT_EQ(GetFileSizeByName(QString()), -1);
}

TEST(HashText, ElfHashOverUtf16CodeUnits)
{
    // Each step shifts the hash left by 4 bits and adds the unit: "AB" is 0x410 + 0x42 = 0x452.
    // After "ABCDEFG" the sum 0x456789A7 has top nibble 4, which is XORed in as 0x40 and cleared,
    // leaving 0x56789E7.
    const std::pair<QString, uint32_t> cases[] = {
        {QString(), 0u},
        {QStringLiteral("A"), 0x41u},
        {QStringLiteral("AB"), 0x452u},
        // From the 7th unit on the top nibble folds back into bits 4-7 and is cleared.
        {QStringLiteral("ABCDEFGH"), 0x6789EE8u},
        {QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"), 0xA01C2C5u},
        // A code unit above 0xFF is taken whole, not as its UTF-8 bytes.
        {QString::fromUtf8("\xE2\x82\xAC"
                           "1"),
         0x20AF1u},
    };
    for (const auto& [text, hash] : cases)
        EXPECT_EQ(HashText(text), hash) << text.toStdString();
}

}  // namespace
