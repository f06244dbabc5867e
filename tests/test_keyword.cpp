#include "engine/findbytes_kernel.h"
#include "engine/keyword.h"
#include "platform/fskind.h"
#include "platform/ownedfd.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <vector>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// Filler that never contains the test words: only digits.
QByteArray Filler(qsizetype n) { return QByteArray(n, '7'); }

// An open folder and a name in it, as the worker hands a listed file on.
struct TListedName {
    TOwnedFd Folder;
    QByteArray Name;
    TListedName(const QByteArray& folder, const QByteArray& name)
        : Folder(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), Name(name)
    {
    }
    // Seen by the listing as a regular file, on a file system where only the end cuts a read
    // short: the one-open-one-read way.
    TFileRef Ref(const QString& path) const { return {path, Folder.Get(), &Name, true, true}; }
};

// A folder, a FIFO, a broken link and a link to a file that holds "word".
void MakeEveryKind(TTestTree& t)
{
    t.MakeDir("dir");
    t.MakeFifo("fifo");
    t.MakeLink("gone", "broken");
    t.WriteFile("target", "has the word");
    t.MakeLink("target", "link");
}

TFileResult Find(TTestTree& t, const QByteArray& content, const QByteArray& word, bool caseSens,
                 bool listed)
{
    t.WriteFile("f", content);
    TFakeControl control;
    if (!listed)
        return FindWordInFile(t.Path("f"), word, caseSens, control);
    const TListedName f(t.NativeRoot(), "f");
    return FindWordInFile(f.Ref(t.Path("f")), word, caseSens, control);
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
        {"exactly one chunk, no word", Filler(chunk), "needle", true, TFileResult::Nothing},
        {"exactly one chunk, the word last", Filler(chunk - 6) + "needle", "needle", true,
         TFileResult::Done},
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
    // By path, with a look first; and as the listing hands a regular file on, opened and read
    // at once.
    for (const bool listed : {false, true}) {
        for (const Case& c : cases) {
            EXPECT_EQ(Find(t, c.content, c.word, c.caseSens, listed), c.result)
                << c.what << (listed ? ", listed" : ", by path");
        }
    }
}

TEST(Keyword, Failures)
{
    TTestTree t;
    MakeEveryKind(t);
    TFakeControl control;
    EXPECT_EQ(FindWordInFile(t.Path("missing"), "w", true, control), TFileResult::NotFound);
    EXPECT_EQ(FindWordInFile(t.Path("dir"), "w", true, control), TFileResult::NotFound);
    EXPECT_EQ(FindWordInFile(t.Path("broken"), "w", true, control), TFileResult::NotFound);
    // A FIFO is never opened, and passed by without a word, as `grep -r` does.
    EXPECT_EQ(FindWordInFile(t.Path("fifo"), "w", true, control), TFileResult::Nothing);
    EXPECT_EQ(FindWordInFile(t.Path("link"), "word", true, control), TFileResult::Done);
}

// A name the listing saw as a regular file, read at once without a look, has become something
// else since: nothing but a regular file is searched, and a FIFO gives up none of its bytes.
TEST(Keyword, ListedRegularFileReplacedSinceTheListing)
{
    TTestTree t;
    MakeEveryKind(t);
    // A writer holds the FIFO open with the word waiting in it (and reads it back at the end
    // without waiting, should it be gone).
    const TOwnedFd writer(
        ::open(t.Path("fifo").toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(writer.Get(), 0);
    ASSERT_EQ(::write(writer.Get(), "word", 4), 4);
    struct Case {
        const char* what;
        QByteArray folder, name;
        TFileResult result;
    };
    const Case cases[] = {
        {"a FIFO with bytes waiting", t.NativeRoot(), "fifo", TFileResult::CannotOpen},
        {"a folder", t.NativeRoot(), "dir", TFileResult::NotFound},
        {"gone", t.NativeRoot(), "missing", TFileResult::NotFound},
        {"a link to a file with the word, followed as any link", t.NativeRoot(), "link",
         TFileResult::Done},
        {"a broken link", t.NativeRoot(), "broken", TFileResult::NotFound},
        // Devices stand in for one put in a file's place (making one takes root).
        {"a device that fills every read", "/dev", "zero", TFileResult::CannotOpen},
        {"a device that is always empty", "/dev", "null", TFileResult::Nothing},
    };
    TFakeControl control;
    for (const Case& c : cases) {
        const TListedName f(c.folder, c.name);
        ASSERT_GE(f.Folder.Get(), 0) << c.what;
        EXPECT_EQ(FindWordInFile(f.Ref(QString::fromUtf8(c.folder + '/' + c.name)), "word", true,
                                 control),
                  c.result)
            << c.what;
    }
    char back[8] = {};
    EXPECT_EQ(::read(writer.Get(), back, sizeof back), 4);
    EXPECT_EQ(QByteArray(back, 4), "word");
}

// Kernel file systems give bytes from files that say they are empty, and /proc/kmsg hands its
// messages to one reader only: their files are never read without a look at their size.
TEST(Keyword, KernelFileSystemsAreNotReadWithoutALook)
{
    const TOwnedFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(proc.Get(), 0);
    EXPECT_FALSE(ShortReadIsEnd(proc.Get()));
    EXPECT_FALSE(ShortReadIsEnd(-1));
    // As the worker hands a listed file on: /proc/self/status holds "Name:" but says it is
    // empty, so it is not read.
    const TOwnedFd self(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(self.Get(), 0);
    const QByteArray name = "status";
    const QString path = QStringLiteral("/proc/self/status");
    TFakeControl control;
    EXPECT_EQ(FindWordInFile(TFileRef{path, self.Get(), &name, true, ShortReadIsEnd(self.Get())},
                             "Name:", true, control),
              TFileResult::Nothing);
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
