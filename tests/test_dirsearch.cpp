/*
 * Checks file name masks on their own, then a one-folder search that uses them. The mask tests are
 * tables of mask, name and expected result, so a new rule needs only a new row. The search tests
 * build a real folder tree, let SearchDirectory report through a visitor that records each
 * callback, and compare the recorded names and counts.
 */
#include "platform/dirsearch.h"
#include "testtree.h"

#include <gtest/gtest.h>

using namespace sifterra;
using sifterra::test::TTestTree;

TEST(FileMask, WindowsRules)
{
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // "*.*" accepts a name without a dot, but "*." demands a literal final dot. Brackets are
    // ordinary characters, not sets. A mask that is empty as a whole matches the empty name,
    // whereas the empty piece in "*.jpg;" matches nothing.
    const Case cases[] = {
        {"*.*", "readme", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".hidden", true},
        {"*", "x", true},
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.TXT", true},
        {"*.txt", "notes.txt.bak", false},
        {"*.TXT", "notes.txt", true},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"?.c", ".c", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*.", "name.", true},
        {"*.", "name", false},
        {"[ab].txt", "[ab].txt", true},
        {"[ab].txt", "a.txt", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b*", "xxbxxaxx", false},
        {"report*", "Report 2024.pdf", true},
        {"*.jpg", "photo.jpeg", false},
        {"", "", true},
        {"", "a", false},
        // ';' between several masks, each by the same rules; blanks around them and empty ones
        // do not count.
        {"*.jpg;*.png", "a.PNG", true},
        {"*.jpg;*.png", "b.jpg", true},
        {"*.jpg;*.png", "c.gif", false},
        {"*.jpg; ?.png ", "x.png", true},
        {"*.jpg; ?.png ", "xy.png", false},
        {"*.jpg;", "a.jpg", true},
        {"*.jpg;", "", false},
        {"*.txt;*.*", "readme", true},
        {";", ";", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TFileMask(QString::fromUtf8(c.mask)).Matches(QString::fromUtf8(c.name)), c.match)
            << c.mask << " vs " << c.name;
    }
}

TEST(FileMask, UnicodeCharactersAreWholeAndFoldCase)
{
    EXPECT_TRUE(TFileMask(QString::fromUtf8("caf?")).Matches(QString::fromUtf8("caf\xc3\xa9")));
    EXPECT_TRUE(TFileMask(QString::fromUtf8("\xc3\x89T\xc3\x89*"))
                    .Matches(QString::fromUtf8("\xc3\xa9t\xc3\xa9.txt")));
    // This character takes two UTF-16 units in a QString, so "?" must consume the pair as one.
    EXPECT_TRUE(TFileMask(QString::fromUtf8("?")).Matches(QString::fromUtf8("\xf0\x9f\x98\x80")));
    EXPECT_TRUE(
        TFileMask(QString::fromUtf8("\xce\xa3*")).Matches(QString::fromUtf8("\xcf\x83igma")));
}

namespace {

// Entries is counted apart from the names, so a test can also see entries that were reported
// neither as folder nor as file.
struct TCollect : TDirVisitor {
    QStringList Folders, Files;
    int Entries = 0;
    void OnFolder(const QString& n) override { Folders << n; }
    void OnFile(const QString& n, const char*, TEntryType) override { Files << n; }
    void OnEntry() override { ++Entries; }
};

}  // namespace

TEST(DirSearch, ListsFoldersFilesAndLinksByTheRules)
{
    TTestTree t;
    t.MakeDir("sub");
    t.MakeDir(".hiddendir");
    t.MakeDir("match.txt");  // a folder whose name matches the mask is not a file
    t.WriteFile("a.txt", "x");
    t.WriteFile(".hidden.txt", "x");
    t.WriteFile("b.dat", "x");
    t.WriteFile("latin1-\xe9.txt", "x");
    t.MakeLink("a.txt", "filelink.txt");
    t.MakeLink("sub", "dirlink.txt");
    t.MakeLink("missing", "broken.txt");
    // Links to folders match the mask by name here, yet are expected in neither list.
    t.MakeLink(".", "loop.txt");
    t.MakeFifo("pipe.txt");

    TCollect c;
    ASSERT_TRUE(SearchDirectory(t.Root(), TFileMask(QStringLiteral("*.txt")), true, c));
    // Directory order is unspecified, so both sides are sorted before comparison.
    c.Folders.sort();
    c.Files.sort();
    EXPECT_EQ(c.Folders, (QStringList{".hiddendir", "match.txt", "sub"}));
    const QString latin = t.Path("latin1-\xe9.txt").mid(t.Root().size());
    QStringList files{".hidden.txt", "a.txt", "broken.txt", "filelink.txt", latin, "pipe.txt"};
    files.sort();
    EXPECT_EQ(c.Files, files);
    // Three folders, four plain files, four links and the pipe: entries count even when the mask
    // or link rule drops them.
    EXPECT_EQ(c.Entries, 12);

    TCollect noFolders;
    ASSERT_TRUE(SearchDirectory(t.Root(), TFileMask(), false, noFolders));
    EXPECT_TRUE(noFolders.Folders.isEmpty());
    EXPECT_EQ(noFolders.Files.size(), 7);  // b.dat too; links to folders never appear
}

TEST(DirSearch, MissingFolderYieldsNothing)
{
    TTestTree t;
    TCollect c;
    EXPECT_FALSE(SearchDirectory(t.Root() + "nope/", TFileMask(), true, c));
    EXPECT_EQ(c.Entries, 0);
}
