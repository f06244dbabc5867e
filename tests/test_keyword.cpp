#include "engine/findbytes_kernel.h"
#include "engine/keyword.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// Filler that never contains the test words: only digits.
QByteArray Filler(qsizetype n) { return QByteArray(n, '7'); }

TFileResult Find(TTestTree& t, const QByteArray& content, const QByteArray& word, bool caseSens)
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
        TFileResult result;
    };
    const Case cases[] = {
        {"empty file", "", "a", true, TFileResult::Nothing},
        {"shorter than the word", "ab", "abc", true, TFileResult::Nothing},
        {"whole file is the word", "needle", "needle", true, TFileResult::Done},
        {"absent", Filler(200000), "needle", true, TFileResult::Nothing},
        {"at the start", "needle" + Filler(100000), "needle", true, TFileResult::Done},
        {"in the last bytes of a long file", Filler(200000) + "needle", "needle", true,
         TFileResult::Done},
        {"straddles the first chunk edge", Filler(chunk - 3) + "needle" + Filler(10), "needle",
         true, TFileResult::Done},
        {"ends exactly at the chunk edge", Filler(chunk - 6) + "needle" + Filler(10), "needle",
         true, TFileResult::Done},
        {"starts exactly at the chunk edge", Filler(chunk) + "needle", "needle", true,
         TFileResult::Done},
        {"straddles the second chunk edge", Filler(2 * chunk - 2) + "needle" + Filler(5), "needle",
         true, TFileResult::Done},
        // All but the last byte before an edge: the bytes carried from one read to the next
        // are just enough, for any length of word.
        {"2-byte word, 1 byte before the edge", Filler(chunk - 1) + "ne" + Filler(10), "ne", true,
         TFileResult::Done},
        {"6-byte word, 5 bytes before the edge", Filler(chunk - 5) + "needle" + Filler(10),
         "needle", true, TFileResult::Done},
        {"17-byte word, 16 bytes before the edge",
         Filler(chunk - 16) + "needle-in-a-stack" + Filler(10), "needle-in-a-stack", true,
         TFileResult::Done},
        {"6-byte word, 5 bytes before the second edge, case ignored",
         Filler(2 * chunk - 5) + "NeedLE" + Filler(10), "needle", false, TFileResult::Done},
        {"1000-byte word, 999 bytes before the edge", Filler(chunk - 999) + QByteArray(1000, 'w'),
         QByteArray(1000, 'w'), true, TFileResult::Done},
        {"one-byte word", Filler(chunk + 5) + "x", "x", true, TFileResult::Done},
        {"capital word, mixed file", "xx NeEdLe xx", "NEEDLE", false, TFileResult::Done},
        {"small word, capital file", "xx NEEDLE xx", "needle", false, TFileResult::Done},
        {"case-sensitive misses capitals", "xx NEEDLE xx", "needle", true, TFileResult::Nothing},
        {"non-ASCII is never folded", "caf\xc3\x89", "caf\xc3\xa9", false, TFileResult::Nothing},
        {"non-ASCII matches itself", "xcaf\xc3\xa9x", "CAF\xc3\xa9", false, TFileResult::Done},
        {"word longer than a chunk", Filler(10) + QByteArray(chunk + 10, 'w') + Filler(10),
         QByteArray(chunk + 10, 'w'), true, TFileResult::Done},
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
    EXPECT_EQ(FindWordInFile(t.Path("missing"), "w", true, control), TFileResult::NotFound);
    EXPECT_EQ(FindWordInFile(t.Path("dir"), "w", true, control), TFileResult::NotFound);
    EXPECT_EQ(FindWordInFile(t.Path("broken"), "w", true, control), TFileResult::NotFound);
    EXPECT_EQ(FindWordInFile(t.Path("fifo"), "w", true, control), TFileResult::CannotOpen);
    EXPECT_EQ(FindWordInFile(t.Path("link"), "word", true, control), TFileResult::Done);
}

TEST(Keyword, StopsBetweenChunks)
{
    TTestTree t;
    t.WriteFile("big", Filler(10 * KeywordChunkSize) + "needle");
    TFakeControl control;
    control.StopAfterProgress = 2;
    EXPECT_EQ(FindWordInFile(t.Path("big"), "needle", true, control), TFileResult::Nothing);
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

// The vector search against the library's byte-wise one: keys of every length class at every
// place a step can put them, in buffers that end inside and after a step; each vector width
// this processor has, and the search that picks one.
TEST(Keyword, FindBytesAgreesWithAByteWiseSearch)
{
    using TFind = std::function<const char*(const char*, size_t, const char*, size_t)>;
    std::vector<std::pair<const char*, TFind>> searches = {{"FindBytes", FindBytes}};
#if defined(__x86_64__)
    auto steps = [](auto step) {
        return [step](const char* data, size_t count, const char* key, size_t keyLength) {
            size_t at = 0;
            if (const char* found = step(data, count, key, keyLength, at))
                return found;
            return static_cast<const char*>(::memmem(data + at, count - at, key, keyLength));
        };
    };
    searches.emplace_back("16-byte steps", steps(findbytes::StepsSse2));
    if (__builtin_cpu_supports("avx2"))
        searches.emplace_back("32-byte steps", steps(findbytes::StepsAvx2));
#endif
    const QByteArray keys[] = {"qz", "q7z", "quokkaZ7", "quokkaZ7quokkaZ", "quokkaZ7quokkaZ7q",
                               QByteArray(40, 'q') + "z"};
    for (const auto& [what, find] : searches) {
        EXPECT_EQ(find("abc", 3, "x", 1), nullptr) << what;
        for (const QByteArray& key : keys) {
            for (int length = 0; length <= 100; ++length) {
                for (int at = -1; at + key.size() <= length; ++at) {
                    // Near misses everywhere: the first and last bytes of the key, apart.
                    QByteArray data(length, 'q');
                    for (int i = 1; i < length; i += 3)
                        data[i] = 'z';
                    if (at >= 0)
                        data.replace(at, key.size(), key);
                    const char* want = static_cast<const char*>(::memmem(
                        data.constData(), size_t(length), key.constData(), size_t(key.size())));
                    EXPECT_EQ(find(data.constData(), size_t(length), key.constData(),
                                   size_t(key.size())),
                              want)
                        << what << ": " << key.constData() << " in " << length << " bytes at "
                        << at;
                }
            }
        }
    }
}
