/*
 * Checks the lists that a search result is saved as, byte for byte, and the writer that puts such
 * a list on disk. The fixture's Add fills a record and collects its pointer in Files; the tests
 * hand Files and kRoot to the Build functions, or to the Write functions with a sink, and compare
 * the result with literal bytes or with what the Parse helpers read back. Records of one set are
 * added next to each other, because the duplicate lists are expected to follow the order of Files.
 * CompleteExtension and WriteListFile need no records and are tested apart from the fixture, the
 * latter on real files.
 */
#include "search/listexport.h"

#include "listparse.h"
#include "platform/text8.h"
#include "testtree.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The slash at the end is needed: Add joins the relative name directly, so "top.txt" becomes
// "/data/root/top.txt".
const QString kRoot = QStringLiteral("/data/root/");
const QByteArray kMd5A = "0123456789ABCDEF0123456789ABCDEF";
const QByteArray kMd5B = "FEDCBA9876543210FEDCBA9876543210";

// Records as a finished search leaves them: filled against kRoot (the files need not exist;
// the size is set afterwards), with a digest and a set number where the test wants them.
class ListExport : public ::testing::Test {
protected:
    // Takes the name as bytes, not as QString, so that a test can give names that are not valid
    // UTF-8 and expect the same bytes back in the list. The pointer returned stays valid for the
    // whole test.
    TFileInfo* Add(const QByteArray& rel, int64_t size, uint32_t set = 0,
                   const QByteArray& md5 = {})
    {
        TFileInfo& f = FRecords.emplace_back();
        f.PathName = kRoot + DecodeText8(rel);
        FillFileInfo(&f, kRoot);
        f.Size = size;
        f.MD5 = QString::fromLatin1(md5);
        // The set number is kept in Hash; the duplicate csv prints it as its first column.
        f.Hash = set;
        Files << &f;
        return &f;
    }

    // Points into FRecords and owns nothing. Tests also put nullptr in it to stand for an empty
    // slot.
    QList<TFileInfo*> Files;

private:
    // A deque, because adding at its end leaves the records already there where they are. In a
    // vector the pointers in Files would dangle after the first growth.
    std::deque<TFileInfo> FRecords;
};

TEST_F(ListExport, MainListBothFormats)
{
    Add("top.txt", 12);
    // The size is above 4294967295, so it comes out right only if it is carried in 64 bits all the
    // way.
    Add("sub/deeper/n\xC3\xA9.bin", 5000000000);  // valid UTF-8 stays UTF-8
    Files << nullptr;                             // an empty slot is skipped
    Add("sub/caf\xE9.txt", -1);                   // not UTF-8, and gone when filled

    EXPECT_EQ(BuildMainList(Files, TListFormat::Csv, kRoot),
              QByteArray("top.txt\t12\t/data/root/\r\n"
                         "n\xC3\xA9.bin\t5000000000\t/data/root/sub/deeper/\r\n"
                         "caf\xE9.txt\t-1\t/data/root/sub/\r\n"));
    EXPECT_EQ(BuildMainList(Files, TListFormat::Txt, kRoot),
              QByteArray("/data/root/top.txt\r\n"
                         "/data/root/sub/deeper/n\xC3\xA9.bin\r\n"
                         "/data/root/sub/caf\xE9.txt\r\n"));
    // No records means no bytes at all: the csv has no heading line.
    EXPECT_TRUE(BuildMainList({}, TListFormat::Csv, kRoot).isEmpty());
}

TEST_F(ListExport, DuplicateCsvHasSetAndStoredDigest)
{
    Add("a", 3, 1, kMd5A);
    Add("x/b\xFF", 3, 1, kMd5A);
    Add("c", 0, 2, kMd5B);

    // The columns are set, name, size, folder and digest. The files do not exist, so the digest
    // can only come from the record.
    EXPECT_EQ(BuildDuplicateList(Files, TListFormat::Csv, kRoot),
              QByteArray("1\ta\t3\t/data/root/\t" + kMd5A +
                         "\r\n"
                         "1\tb\xFF\t3\t/data/root/x/\t" +
                         kMd5A +
                         "\r\n"
                         "2\tc\t0\t/data/root/\t" +
                         kMd5B + "\r\n"));
}

TEST_F(ListExport, DuplicateTxtSeparatesSets)
{
    // The sets run 1, 1, empty slot, 2, 2, 2, 7. One empty line is expected at each change of set:
    // the empty slot adds none of its own, and the step from 2 to 7 gives one line, not five.
    Add("a", 1, 1);
    Add("b", 1, 1);
    Files << nullptr;
    Add("c", 2, 2);
    Add("d", 2, 2);
    Add("e", 2, 2);
    Add("f", 3, 7);

    EXPECT_EQ(BuildDuplicateList(Files, TListFormat::Txt, kRoot),
              QByteArray("/data/root/a\r\n/data/root/b\r\n"
                         "\r\n/data/root/c\r\n/data/root/d\r\n/data/root/e\r\n"
                         "\r\n/data/root/f\r\n"));
}

TEST_F(ListExport, DuplicateTxtStartsWithEmptyLineWithoutSetOne)
{
    // The first record is of set 2, and the list is expected to open with an empty line. In the
    // test above, where set 1 comes first, it does not.
    Add("c", 2, 2);
    Add("d", 2, 2);
    Add("e", 2, 3);

    EXPECT_EQ(BuildDuplicateList(Files, TListFormat::Txt, kRoot),
              QByteArray("\r\n/data/root/c\r\n/data/root/d\r\n\r\n/data/root/e\r\n"));
}

// A list of several megabytes goes out in pieces of about a megabyte, each byte once: what
// the sink receives, joined, is the list line for line.
TEST_F(ListExport, ListsOverAMegabyteArriveWholeAndOnce)
{
    const int count = 80000;  // about 3 MB of lines
    QByteArray main, mainCsv, dups;
    for (int i = 0; i < count; ++i) {
        // Padded to six digits, as in "file-000042.txt", so that all the names have the same
        // length.
        const QByteArray name = "file-" + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        const QByteArray folder = "folder-" + QByteArray::number(i % 97) + "/sub/";
        // Three records to a set: i = 0, 1, 2 give set 1, and i = 3 starts set 2. The last set has
        // only two, since 80000 is not a multiple of 3.
        const uint32_t set = uint32_t(1 + i / 3);
        Add(folder + name, i, set, kMd5A);
        main += "/data/root/" + folder + name + "\r\n";
        mainCsv += name + "\t" + QByteArray::number(i) + "\t/data/root/" + folder + "\r\n";
        // Puts the empty line before i = 3, 6, 9 and so on, where the set number above changes,
        // but not before the first record.
        dups +=
            QByteArray(i > 0 && i % 3 == 0 ? "\r\n" : "") + "/data/root/" + folder + name + "\r\n";
    }
    // Each list has to be larger than 2 MB, or the check for at least three pieces below could
    // fail for a list that is merely short.
    for (const QByteArray* list : {&main, &mainCsv, &dups})
        ASSERT_GT(list->size(), 2 << 20);

    struct TCase {
        const char* What;
        std::function<bool(const TChunkSink&)> Write;
        QByteArray Expected;
    };
    const TCase cases[] = {
        {"main txt",
         [&](const TChunkSink& s) { return WriteMainList(Files, TListFormat::Txt, kRoot, s); },
         main},
        {"main csv",
         [&](const TChunkSink& s) { return WriteMainList(Files, TListFormat::Csv, kRoot, s); },
         mainCsv},
        {"duplicates txt",
         [&](const TChunkSink& s) { return WriteDuplicateList(Files, TListFormat::Txt, kRoot, s); },
         dups},
    };
    for (const TCase& c : cases) {
        QByteArray got;
        int pieces = 0;
        // Refuses once more arrives than the list holds, so a list that repeats itself stops.
        const bool ok = c.Write([&](const QByteArray& piece) {
            ++pieces;
            // A piece may exceed 1048576 bytes by up to 4096, which is ample for the line that
            // crosses the limit: a txt line here has about 42 bytes.
            EXPECT_LE(piece.size(), (1 << 20) + 4096) << c.What;
            got += piece;
            return got.size() <= c.Expected.size();
        });
        EXPECT_TRUE(ok) << c.What;
        EXPECT_EQ(got.size(), c.Expected.size()) << c.What;
        EXPECT_TRUE(got == c.Expected) << c.What;  // not printed: megabytes
        EXPECT_GE(pieces, 3) << c.What;
    }
}

// Each format, read back as a script would, gives every path and size it was given.
TEST_F(ListExport, MainListsCarryEveryNameExactly)
{
    std::vector<TParsedRecord> expected;
    int64_t size = 0;
    for (const QByteArray& name : kHardNames) {
        for (const QByteArray& rel : {name, kHardFolder + name}) {
            // Each name is added twice, in the root and in kHardFolder, so name k sits at
            // Files[2k] and Files[2k + 1]. The fixed indexes at the end of this test rely on that:
            // Files[12] is name 6 in the root. The sizes count up from 1, so that a record paired
            // with the wrong size is noticed.
            Add(rel, ++size);
            expected.push_back({EncodeText8(kRoot) + rel, size});
        }
    }
    // Txt and Print0 lists carry paths without sizes, so the records read back from them are
    // expected with -1.
    std::vector<TParsedRecord> pathsOnly = expected;
    for (TParsedRecord& r : pathsOnly)
        r.Size = -1;

    EXPECT_EQ(ParseTxtList(BuildMainList(Files, TListFormat::Txt, kRoot)), pathsOnly);
    EXPECT_EQ(ParseCsvList(BuildMainList(Files, TListFormat::Csv, kRoot)), expected);
    EXPECT_EQ(ParseJsonList(BuildMainList(Files, TListFormat::Json, kRoot)), expected);
    EXPECT_EQ(ParsePrint0List(BuildMainList(Files, TListFormat::Print0, kRoot)), pathsOnly);

    // Only TAB, CR, LF and the backslash are written differently in txt: every other byte stays.
    EXPECT_EQ(BuildMainList({Files[0], Files[12], Files[18], Files[28], Files[22], Files[24]},
                            TListFormat::Txt, kRoot),
              QByteArray("/data/root/tab\\there\r\n/data/root/caf\xE9\r\n"
                         "/data/root/quo\"te\r\n/data/root/ctl\x01\x1F\x7F\r\n"
                         "/data/root/x\\\\ny\r\n/data/root/\\\\t\\\\\\\\r\\\\\r\n"));
}

TEST_F(ListExport, DuplicateListsCarryEverySetExactly)
{
    TParsedSets expected(2);
    for (size_t i = 0; i < std::size(kHardNames); ++i) {
        // The first half of the names goes to set 1 and the rest to set 2, so each set stays in
        // one run; the expected lists are indexed by set - 1.
        const uint32_t set = i < std::size(kHardNames) / 2 ? 1 : 2;
        Add(kHardFolder + kHardNames[i], 7, set, set == 1 ? kMd5A : kMd5B);
        expected[set - 1].push_back(EncodeText8(kRoot) + kHardFolder + kHardNames[i]);
    }
    EXPECT_EQ(ParseTxtSets(BuildDuplicateList(Files, TListFormat::Txt, kRoot)), expected);
    EXPECT_EQ(ParseCsvSets(BuildDuplicateList(Files, TListFormat::Csv, kRoot)), expected);
    EXPECT_EQ(ParseJsonSets(BuildDuplicateList(Files, TListFormat::Json, kRoot)), expected);
    EXPECT_EQ(ParsePrint0Sets(BuildDuplicateList(Files, TListFormat::Print0, kRoot)), expected);

    const QByteArray json = BuildDuplicateList(Files, TListFormat::Json, kRoot);
    // Compared as text, because this also fixes the order of the keys, which reading the list back
    // need not show.
    EXPECT_TRUE(json.startsWith("{\"set\": 1, \"md5\": \"" + kMd5A + "\", \"size\": 7, "))
        << json.constData();
    // An empty result gives no bytes in any format, not even a pair of brackets in json.
    for (const TListFormat format :
         {TListFormat::Txt, TListFormat::Csv, TListFormat::Json, TListFormat::Print0})
        EXPECT_TRUE(BuildDuplicateList({}, format, kRoot).isEmpty());
}

struct TExtCase {
    const char* Name;
    TListFormat Format;
    const char* Expected;
};

class CompleteExtensionTable : public ::testing::TestWithParam<TExtCase> {};

// The comparison ignores case and never replaces another extension: "LIST.CSV" stays, while
// "list.txt" saved as csv becomes "list.txt.csv". A folder's extension does not count, so
// "old.csv/list" still gets its own.
TEST_P(CompleteExtensionTable, AppendsOnlyWhenTheLastComponentLacksIt)
{
    const TExtCase& c = GetParam();
    EXPECT_EQ(CompleteExtension(QString::fromUtf8(c.Name), c.Format),
              QString::fromUtf8(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(Names, CompleteExtensionTable,
                         ::testing::Values(TExtCase{"list", TListFormat::Csv, "list.csv"},
                                           TExtCase{"list", TListFormat::Txt, "list.txt"},
                                           TExtCase{"LIST.CSV", TListFormat::Csv, "LIST.CSV"},
                                           TExtCase{"list.Txt", TListFormat::Txt, "list.Txt"},
                                           TExtCase{"list.txt", TListFormat::Csv, "list.txt.csv"},
                                           TExtCase{"list.csv", TListFormat::Txt, "list.csv.txt"},
                                           TExtCase{"list.", TListFormat::Txt, "list..txt"},
                                           TExtCase{"list.csvx", TListFormat::Csv, "list.csvx.csv"},
                                           TExtCase{"/home/u/my.lists/list", TListFormat::Csv,
                                                    "/home/u/my.lists/list.csv"},
                                           TExtCase{"/home/u/old.csv/list", TListFormat::Csv,
                                                    "/home/u/old.csv/list.csv"},
                                           TExtCase{"/home/u/my.lists/a.b.txt", TListFormat::Txt,
                                                    "/home/u/my.lists/a.b.txt"}));

TEST(WriteListFile, ReplacesAnExistingFileCompletely)
{
    TTestTree tree;
    // The old content is far longer than the 5 new bytes, so a writer that did not cut the file
    // off would leave x's behind them.
    tree.WriteFile("list.csv", QByteArray(4096, 'x'));
    const QString path = tree.Path("list.csv");
    const QByteArray bytes("a\tb\r\n");
    QString error;

    // The first round replaces a file made by the test, the second one that WriteListFile wrote
    // itself.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(WriteListFile(path, bytes, error)) << error.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
    // Hidden entries are listed too, so a temporary file left beside the target would show up
    // whatever its name.
    EXPECT_EQ(QDir(tree.Root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("list.csv")});
}

TEST(WriteListFile, FailureNamesTheFileAndLeavesNothingBehind)
{
    TTestTree tree;
    tree.MakeDir("taken.csv");
    // The first case lacks the folder to write into; in the second, a folder already has the
    // target's name.
    const std::pair<QByteArray, int> cases[] = {{"missing/list.csv", ENOENT},
                                                {"taken.csv", EISDIR}};
    for (const auto& [rel, err] : cases) {
        const QString path = tree.Path(rel);
        QString error;
        EXPECT_FALSE(WriteListFile(path, "a\r\n", error)) << rel.constData();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(err))))
            << error.toStdString();
        // The folder made at the start is still the only entry, so the failed write has neither
        // created "missing" nor left a file of its own.
        EXPECT_EQ(
            QDir(tree.Root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("taken.csv")});
        EXPECT_TRUE(QDir(tree.Path("taken.csv")).isEmpty());
    }
}

}  // namespace
