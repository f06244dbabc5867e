#include "search/ordering.h"

#include "platform/text8.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

using namespace sifterra;

namespace {

// The root need not exist: filling takes name and folder from the path, and the size is set
// afterwards.
const QString kRoot = QStringLiteral("/no/such/root/");

class Ordering : public ::testing::Test {
protected:
    TFileInfo* Add(const QString& rel, int64_t size = 0)
    {
        TFileInfo& f = FRecords.emplace_back();
        f.PathName = kRoot + rel;
        FillFileInfo(&f, kRoot);
        f.Size = size;
        Files << &f;
        return &f;
    }
    std::vector<QString> Names() const
    {
        std::vector<QString> out;
        for (const TFileInfo* f : Files)
            out.push_back(f->PathName.section(QLatin1Char('/'), -1));
        return out;
    }
    std::vector<QString> FoldedNames() const
    {
        std::vector<QString> out = Names();
        for (QString& name : out)
            name = name.toLower();
        return out;
    }

    QList<TFileInfo*> Files;

private:
    std::deque<TFileInfo> FRecords;
};

TEST_F(Ordering, ByNameIgnoresCaseAndRepeatsTheSameOrder)
{
    for (const char* name : {"c.txt", "B.TXT", "a.txt", "b.txt", "D.txt"})
        Add(QLatin1String("sub/") + QLatin1String(name));

    SortFileList(Files, kSortByName);
    // Code-unit order would put every capital first; names differing in case are equal keys,
    // so only their folded forms are fixed.
    const std::vector<QString> first = FoldedNames();
    EXPECT_EQ(first, (std::vector<QString>{"a.txt", "b.txt", "b.txt", "c.txt", "d.txt"}));

    SortFileList(Files, kSortByName);
    EXPECT_EQ(FoldedNames(), first);

    EXPECT_EQ(CompareNames(QStringLiteral("b.txt"), QStringLiteral("B.TXT")), 0);
    EXPECT_LT(CompareNames(QStringLiteral("a.txt"), QStringLiteral("B.txt")), 0);
    EXPECT_GT(CompareNames(QStringLiteral("C.txt"), QStringLiteral("b.txt")), 0);
}

TEST_F(Ordering, BySizeAsSignedNumbersWithMissingFilesFirst)
{
    const int64_t big = int64_t(5) << 32;  // past 32 bits, so a narrowed key would misplace it
    for (int64_t size : {int64_t(10), int64_t(-1), big, int64_t(0), int64_t(-1), int64_t(999)})
        Add(QStringLiteral("f%1").arg(size), size);

    SortFileList(Files, kSortBySize);
    std::vector<int64_t> sizes;
    for (const TFileInfo* f : Files)
        sizes.push_back(f->Size);
    EXPECT_EQ(sizes, (std::vector<int64_t>{-1, -1, 0, 10, 999, big}));
    EXPECT_LT(CompareSizes(-1, 0), 0);
    EXPECT_GT(CompareSizes(big, 1), 0);
    EXPECT_EQ(CompareSizes(7, 7), 0);
}

TEST_F(Ordering, ByRelativePathIgnoringCase)
{
    TFileInfo* beta = Add(QStringLiteral("Beta/x"));
    TFileInfo* top = Add(QStringLiteral("x"));
    TFileInfo* gamma = Add(QStringLiteral("beta/gamma/x"));
    TFileInfo* alpha = Add(QStringLiteral("alpha/x"));

    SortFileList(Files, kSortByPath);
    EXPECT_EQ(Files, (QList<TFileInfo*>{top, alpha, beta, gamma}));
}

// A click sorts what the list shows now: records whose keys are equal stay in that order, so
// sorting by one column and then another orders by the second, then the first.
TEST_F(Ordering, EqualKeysKeepTheirCurrentOrder)
{
    // Three names (differing in case only for some), three folders and three sizes over 300
    // records: groups of equal keys large enough for an unstable sort to move them.
    const QString names[] = {QStringLiteral("same.txt"), QStringLiteral("SAME.txt"),
                             QStringLiteral("other")};
    for (int i = 0; i < 300; ++i)
        Add(QStringLiteral("d%1/").arg(i % 3) + names[(i / 3) % 3], (i / 9) % 3);
    auto compare = [](int column, const TFileInfo* a, const TFileInfo* b) {
        switch (column) {
        case kSortByName:
            return CompareNames(a->FileName(), b->FileName());
        case kSortBySize:
            return CompareSizes(a->Size, b->Size);
        default:
            return CompareNames(a->RelPath(), b->RelPath());
        }
    };
    std::mt19937 random(7);
    for (int round = 0; round < 2; ++round) {
        for (int column : {kSortByName, kSortBySize, kSortByPath}) {
            std::shuffle(Files.begin(), Files.end(), random);
            const QList<TFileInfo*> before = Files;
            SortFileList(Files, column);
            for (qsizetype i = 1; i < Files.size(); ++i) {
                // The comparers are the sort's own: they never see a pair the wrong way round.
                const int order = compare(column, Files[i - 1], Files[i]);
                ASSERT_LE(order, 0) << "column " << column << ", rows " << i - 1 << " and " << i;
                if (order == 0) {
                    ASSERT_LT(before.indexOf(Files[i - 1]), before.indexOf(Files[i]))
                        << "column " << column << ", rows " << i - 1 << " and " << i;
                }
            }
        }
    }
}

// The console's order: equal keys by full path as bytes, whatever order they came in.
TEST_F(Ordering, FullPathTieOrderDoesNotDependOnTheOrderBefore)
{
    for (int i = 0; i < 300; ++i)
        Add(QStringLiteral("d%1/n%2").arg(i / 5).arg(i % 5), 0);  // ties in every column
    std::mt19937 random(11);
    for (int column : {kSortByName, kSortBySize, kSortByPath}) {
        std::shuffle(Files.begin(), Files.end(), random);
        SortFileList(Files, column, TTieOrder::FullPath);
        const QList<TFileInfo*> first = Files;
        std::shuffle(Files.begin(), Files.end(), random);
        SortFileList(Files, column, TTieOrder::FullPath);
        EXPECT_EQ(Files, first) << "column " << column;
        if (column == kSortBySize) {
            // All sizes are equal: the order is the paths' alone.
            for (qsizetype i = 1; i < Files.size(); ++i)
                ASSERT_LT(ComparePathBytes(Files[i - 1]->PathName, Files[i]->PathName), 0);
        }
    }
}

// Compared in place, paths order as the bytes they are written as, where UTF-16 order differs:
// a byte that is not UTF-8 against the characters it starts, a character above U+FFFF against
// one just below it, a lone surrogate, a prefix.
TEST(ComparePathBytes, IsTheOrderOfTheWrittenBytes)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("ab"),
        QStringLiteral("a/b"),
        DecodeText8(QByteArray("\xC3")),
        DecodeText8(QByteArray("\xC3(")),
        DecodeText8(QByteArray("\xC3\xA9")),  // é
        DecodeText8(QByteArray("\xC3\xA9\xFF")),
        DecodeText8(QByteArray("\xEE\x80\x80")),      // U+E000
        DecodeText8(QByteArray("\xEF\xBF\xBD")),      // U+FFFD
        DecodeText8(QByteArray("\xF0\x90\x80\x80")),  // U+10000, a pair in UTF-16
        DecodeText8(QByteArray("\xF0\x90\x80\x81")),
        DecodeText8(QByteArray("\xF0\x90\x80")),    // cut short: three bytes that are not UTF-8
        QString(QChar(0xD800)) + QLatin1Char('x'),  // a lone surrogate is written as "?"
        QStringLiteral("?x"),
        QStringLiteral("\x7F"),
    };
    for (const QString& a : texts) {
        for (const QString& b : texts) {
            const QByteArray x = EncodeText8(a), y = EncodeText8(b);
            const int want = x < y ? -1 : (y < x ? 1 : 0);
            EXPECT_EQ(ComparePathBytes(a, b), want)
                << x.toHex().constData() << " " << y.toHex().constData();
        }
    }
}

TEST_F(Ordering, ColumnWithoutKeyLeavesTheOrder)
{
    for (const char* name : {"b", "c", "a"})
        Add(QLatin1String(name), 3);
    const std::vector<QString> before = Names();
    for (int column : {3, -1, 100}) {
        SortFileList(Files, column);
        EXPECT_EQ(Names(), before) << "column " << column;
    }
}

}  // namespace

// In the C locale the order is the code points of the case-folded names, also past the first
// dozen characters and around characters beyond U+FFFF, which sort after every other one.
TEST_F(Ordering, ByNameInTheCLocaleFollowsFoldedCodePoints)
{
    if (QLocale::system().language() != QLocale::C)
        GTEST_SKIP() << "the locale's collation decides elsewhere";
    const QString beyond = QString::fromUcs4(U"\U00010000");
    const QString top = QString(QChar(0xFFFF));
    const QStringList names{beyond + "a",
                            top + "b",
                            top + "a",
                            "Same prefix here 2",
                            "same prefix here 10",
                            "SAME PREFIX HERE 1",
                            "b",
                            "B.txt",
                            "a",
                            beyond + beyond,
                            "\u00e9t\u00e9",
                            "\u00c9T\u00c9S"};
    for (const QString& n : names)
        Add(n);
    SortFileList(Files, kSortByName);
    auto folded = [](const QString& s) { return s.toCaseFolded().toUcs4(); };
    const std::vector<QString> got = Names();
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_LE(folded(got[i - 1]), folded(got[i]))
            << got[i - 1].toStdString() << " before " << got[i].toStdString();
        // Code units would put a character beyond U+FFFF (a surrogate pair) before U+FFFF.
        EXPECT_LE(CompareNames(got[i - 1], got[i]), 0)
            << got[i - 1].toStdString() << " before " << got[i].toStdString();
    }
}

// Both ends of the alphabet in both cases fold, in the first dozen characters and past them;
// the characters just outside A..Z ('@', '[', '`', '{') keep their own places.
TEST_F(Ordering, InTheCLocaleEveryLetterFromAToZFolds)
{
    if (QLocale::system().language() != QLocale::C)
        GTEST_SKIP() << "the locale's collation decides elsewhere";
    for (const char* name :
         {"Zeta", "alpha", "ZULU", "Apple", "yak", "Yankee", "zebra", "AZURE", "az", "mIKE",
          "Mango", "[bracket", "@at", "{brace", "`tick", "same prefix hereZ", "SAME PREFIX HEREa"})
        Add(QLatin1String(name));
    SortFileList(Files, kSortByName);
    const std::vector<QString> names = Names();
    // Joined, so that a wrong order prints as text.
    EXPECT_EQ(
        QStringList(names.begin(), names.end()).join(" | ").toStdString(),
        "@at | [bracket | `tick | alpha | Apple | az | AZURE | Mango | mIKE | SAME PREFIX HEREa | "
        "same prefix hereZ | yak | Yankee | zebra | Zeta | ZULU | {brace");

    Files.clear();
    for (const char* rel : {"Zeta/x", "alpha/x", "zoo/x", "Azure/x"})
        Add(QLatin1String(rel));
    SortFileList(Files, kSortByPath);
    QStringList paths;
    for (const TFileInfo* f : Files)
        paths << f->PathName.mid(kRoot.size());
    EXPECT_EQ(paths.join(" | ").toStdString(), "alpha/x | Azure/x | Zeta/x | zoo/x");
}

// A name exactly as long as the packed prefix (twelve characters) against longer names that
// begin with it: the prefixes are equal, so the lengths decide, whichever comes first.
TEST_F(Ordering, InTheCLocaleANameOfThePrefixLengthSortsBeforeLongerOnes)
{
    if (QLocale::system().language() != QLocale::C)
        GTEST_SKIP() << "the locale's collation decides elsewhere";
    struct TCase {
        const char* Shorter;
        const char* Longer;
    };
    const TCase cases[] = {
        {"abcdefghijkl", "abcdefghijkl0"},
        {"abcdefghijkl", "abcdefghijkl.txt"},
        {"ABCDEFGHIJKL", "abcdefghijkl "},
        {"abcdefghijk", "abcdefghijkl"},  // one short of the prefix, against one that fills it
    };
    for (const TCase& c : cases) {
        const QString shorter = QLatin1String(c.Shorter);
        const QString longer = QLatin1String(c.Longer);
        EXPECT_LT(CompareNames(shorter, longer), 0) << c.Shorter << " | " << c.Longer;
        EXPECT_GT(CompareNames(longer, shorter), 0) << c.Longer << " | " << c.Shorter;
        for (const bool longerFirst : {false, true}) {
            Files.clear();
            Add(longerFirst ? longer : shorter);
            Add(longerFirst ? shorter : longer);
            SortFileList(Files, kSortByName);
            EXPECT_EQ(Names(), (std::vector<QString>{shorter, longer}))
                << c.Shorter << " | " << c.Longer << (longerFirst ? ", longer first" : "");
        }
    }
}
