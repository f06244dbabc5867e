#include "engine/keyword.h"
#include "testtree.h"

#include <gtest/gtest.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// Filler that never contains the test words: only digits.
QByteArray Filler(qsizetype n) { return QByteArray(n, '7'); }

int Find(TTestTree& t, const QByteArray& content, const QByteArray& word, bool caseSens)
{
    t.WriteFile("f", content);
    TFakeControl control;
    return FindWordInFile(t.Path("f"), word, caseSens, control);
}

}  // namespace

TEST(Keyword, PlacesAndCases)
{
    const qsizetype chunk = KeywordChunkSize;
    struct Case {
        const char* what;
        QByteArray content;
        QByteArray word;
        bool caseSens;
        int result;
    };
    const Case cases[] = {
        {"empty file", "", "a", true, kFileNothing},
        {"shorter than the word", "ab", "abc", true, kFileNothing},
        {"whole file is the word", "needle", "needle", true, kFileDone},
        {"absent", Filler(200000), "needle", true, kFileNothing},
        {"at the start", "needle" + Filler(100000), "needle", true, kFileDone},
        {"in the last bytes of a long file", Filler(200000) + "needle", "needle", true, kFileDone},
        {"straddles the first chunk edge", Filler(chunk - 3) + "needle" + Filler(10), "needle",
         true, kFileDone},
        {"ends exactly at the chunk edge", Filler(chunk - 6) + "needle" + Filler(10), "needle",
         true, kFileDone},
        {"starts exactly at the chunk edge", Filler(chunk) + "needle", "needle", true, kFileDone},
        {"straddles the second chunk edge", Filler(2 * chunk - 2) + "needle" + Filler(5), "needle",
         true, kFileDone},
        // All but the last byte before an edge: the bytes carried from one read to the next
        // are just enough, for any length of word.
        {"2-byte word, 1 byte before the edge", Filler(chunk - 1) + "ne" + Filler(10), "ne", true,
         kFileDone},
        {"6-byte word, 5 bytes before the edge", Filler(chunk - 5) + "needle" + Filler(10),
         "needle", true, kFileDone},
        {"17-byte word, 16 bytes before the edge",
         Filler(chunk - 16) + "needle-in-a-stack" + Filler(10), "needle-in-a-stack", true,
         kFileDone},
        {"6-byte word, 5 bytes before the second edge, case ignored",
         Filler(2 * chunk - 5) + "NeedLE" + Filler(10), "needle", false, kFileDone},
        {"1000-byte word, 999 bytes before the edge", Filler(chunk - 999) + QByteArray(1000, 'w'),
         QByteArray(1000, 'w'), true, kFileDone},
        {"one-byte word", Filler(chunk + 5) + "x", "x", true, kFileDone},
        {"capital word, mixed file", "xx NeEdLe xx", "NEEDLE", false, kFileDone},
        {"small word, capital file", "xx NEEDLE xx", "needle", false, kFileDone},
        {"case-sensitive misses capitals", "xx NEEDLE xx", "needle", true, kFileNothing},
        {"non-ASCII is never folded", "caf\xc3\x89", "caf\xc3\xa9", false, kFileNothing},
        {"non-ASCII matches itself", "xcaf\xc3\xa9x", "CAF\xc3\xa9", false, kFileDone},
        {"word longer than a chunk", Filler(10) + QByteArray(chunk + 10, 'w') + Filler(10),
         QByteArray(chunk + 10, 'w'), true, kFileDone},
    };
    TTestTree t;
    for (const Case& c : cases)
        EXPECT_EQ(Find(t, c.content, c.word, c.caseSens), c.result) << c.what;
}

TEST(Keyword, Failures)
{
    TTestTree t;
    t.MakeDir("dir");
    t.MakeFifo("fifo");
    t.MakeLink("gone", "broken");
    t.WriteFile("target", "has the word");
    t.MakeLink("target", "link");
    TFakeControl control;
    EXPECT_EQ(FindWordInFile(t.Path("missing"), "w", true, control), kFileNotFound);
    EXPECT_EQ(FindWordInFile(t.Path("dir"), "w", true, control), kFileNotFound);
    EXPECT_EQ(FindWordInFile(t.Path("broken"), "w", true, control), kFileNotFound);
    EXPECT_EQ(FindWordInFile(t.Path("fifo"), "w", true, control), kFileCannotOpen);
    EXPECT_EQ(FindWordInFile(t.Path("link"), "word", true, control), kFileDone);
}

TEST(Keyword, StopsBetweenChunks)
{
    TTestTree t;
    t.WriteFile("big", Filler(10 * KeywordChunkSize) + "needle");
    TFakeControl control;
    control.StopAfterProgress = 2;
    EXPECT_EQ(FindWordInFile(t.Path("big"), "needle", true, control), kFileNothing);
    EXPECT_EQ(control.ProgressCalls, 2);
}

TEST(Keyword, FoldAsciiCaseTouchesOnlyTheAlphabet)
{
    QByteArray all(256, 0);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QByteArray folded = all;
    FoldAsciiCase(folded.data(), size_t(folded.size()));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(uint8_t(folded[i]), (i >= 'A' && i <= 'Z') ? i + 32 : i) << i;
}
