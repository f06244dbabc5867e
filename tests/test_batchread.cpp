#include "clirun.h"
#include "engine/batchread.h"
#include "engine/keyword.h"
#include "platform/ownedfd.h"
#include "platform/uringring.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The two ways: through the ring where the kernel allows one, and the plain system calls that
// SIFTERRA_IO_URING=0 asks for. The variable is restored when the object goes.
struct TWay {
    const char* Name;
    bool Ring;
};
constexpr TWay kWays[] = {{"ring", true}, {"plain", false}};

class TWayVariable {
public:
    explicit TWayVariable(bool ring)
    {
        if (ring)
            qunsetenv("SIFTERRA_IO_URING");
        else
            qputenv("SIFTERRA_IO_URING", "0");
    }
    ~TWayVariable() { qunsetenv("SIFTERRA_IO_URING"); }
    TWayVariable(const TWayVariable&) = delete;
    TWayVariable& operator=(const TWayVariable&) = delete;
};

// The ring's reason to be missing on this machine, or empty where it can be used.
QByteArray NoRing()
{
    const TWayVariable way(true);
    const TUringSupport support = UringSupport();
    return support == TUringSupport::Usable ? QByteArray() : QByteArray(UringSupportText(support));
}

// Files as the worker hands a folder's files on: each seen by the listing as a regular file (or
// as a link), in a folder kept open, on a file system where only a file's end cuts a read short.
struct TListing {
    std::deque<TOwnedFd> Folders;  // never moved: a deque grows without moving
    std::vector<QString> Paths;
    std::vector<QByteArray> Names;
    std::vector<bool> Links;

    void Add(const QByteArray& folder, const QByteArray& name, bool link = false)
    {
        if (Folders.empty() || FolderNames.back() != folder) {
            Folders.emplace_back(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            FolderNames.push_back(folder);
        }
        FolderOf.push_back(Folders.size() - 1);
        Paths.push_back(QString::fromUtf8(folder + name));
        Names.push_back(name);
        Links.push_back(link);
    }
    std::vector<TFileRef> Refs() const
    {
        std::vector<TFileRef> refs;
        for (size_t i = 0; i < Names.size(); ++i)
            refs.push_back({Paths[i], Folders[FolderOf[i]].Get(), &Names[i], !Links[i], true});
        return refs;
    }

private:
    std::vector<QByteArray> FolderNames;
    std::vector<size_t> FolderOf;
};

// Every answer of one search, in the order given; a file that got none is left out.
struct TAnswers {
    std::vector<size_t> Order;
    std::vector<TFileResult> Results;
};

// Small files, each read once by a reader before the files of a test: a reader takes the ring
// only once the files it has read prove small enough for it to pay.
const TListing& SmallFiles()
{
    static TTestTree tree;
    static const TListing listing = [] {
        TListing small;
        EXPECT_EQ(::chmod(tree.NativeRoot().constData(), 0755), 0);  // for nobody too
        for (int i = 0; i < 2 * int(TBatchReader::kBatch); ++i) {
            const QByteArray name = "small" + QByteArray::number(i);
            tree.WriteFile(name, "hay");
            small.Add(tree.NativeRoot(), name);
        }
        return small;
    }();
    return listing;
}

// Reads `listing` as the worker does; on the ring's way, after the small files. `ringFiles`
// receives how many of the listing's files went through the ring.
TAnswers FindAll(const TListing& listing, const QByteArray& word, bool caseSens, bool ring,
                 TFakeControl& control, size_t* ringFiles = nullptr)
{
    const TWayVariable way(ring);
    TBatchReader reader;
    TWordFinder finder(word, caseSens);
    if (ring) {
        TFakeControl quiet;
        reader.Find(finder, SmallFiles().Refs(), quiet, [](size_t, TFileResult) {});
    }
    const size_t before = reader.RingFiles();
    const std::vector<TFileRef> refs = listing.Refs();
    TAnswers answers;
    reader.Find(finder, refs, control, [&](size_t i, TFileResult result) {
        answers.Order.push_back(i);
        answers.Results.push_back(result);
    });
    if (ringFiles)
        *ringFiles = reader.RingFiles() - before;
    return answers;
}

QByteArray Filler(qsizetype n) { return QByteArray(n, '7'); }

// A socket bound at `path`, as a program would leave one; -1 when none can be made.
int MakeSocket(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Every kind of file a listed name can hold by the time it is read, and every place of the
// word, give the same answer on both ways, in the listing's order; a FIFO keeps its bytes.
TEST(BatchRead, BothWaysGiveTheSameAnswers)
{
    const qsizetype chunk = KeywordChunkSize;
    TTestTree t;
    const QByteArray root = t.NativeRoot();
    struct Row {
        const char* what;
        QByteArray folder, name;
        TFileResult sensitive, insensitive;  // for "Needle", with and without the case
        bool link = false;
    };
    std::vector<Row> rows;
    auto file = [&](const char* what, const QByteArray& name, const QByteArray& content,
                    TFileResult sensitive, TFileResult insensitive) {
        t.WriteFile(name, content);
        rows.push_back({what, root, name, sensitive, insensitive});
    };
    const TFileResult done = TFileResult::Done, nothing = TFileResult::Nothing;
    file("small, with the word", "hit", "a Needle here", done, done);
    file("small, without", "miss", "a needle here", nothing, done);
    file("empty", "empty", "", nothing, nothing);
    file("shorter than the word", "short", "Nee", nothing, nothing);
    file("one byte short of a chunk, the word last", "almost", Filler(chunk - 7) + "Needle", done,
         done);
    file("exactly a chunk, the word last", "chunk", Filler(chunk - 6) + "Needle", done, done);
    file("exactly a chunk, without", "chunk-miss", Filler(chunk), nothing, nothing);
    file("the word across the chunk's edge", "edge", Filler(chunk - 3) + "NEEDLE" + Filler(9),
         nothing, done);
    file("the word past the first chunk", "far", Filler(chunk + 100) + "Needle" + Filler(5), done,
         done);
    // More files than one batch holds, so a folder's files span batches.
    for (int i = 0; i < int(TBatchReader::kBatch) + 7; ++i) {
        file("one of many", "many" + QByteArray::number(i), i % 3 ? "Needle" : "needle",
             i % 3 ? done : nothing, done);
    }
    // Put in a listed file's place since the listing.
    t.MakeDir("dir");
    rows.push_back({"a folder", root, "dir", TFileResult::NotFound, TFileResult::NotFound});
    rows.push_back({"gone", root, "missing", TFileResult::NotFound, TFileResult::NotFound});
    t.WriteFile("target", "the Needle");
    t.MakeLink("target", "link");
    rows.push_back(
        {"a link to a file with the word, followed as any link", root, "link", done, done});
    t.MakeLink("nowhere", "broken");
    rows.push_back({"a broken link", root, "broken", TFileResult::NotFound, TFileResult::NotFound});
    t.MakeFifo("fifo");
    const TOwnedFd writer(::open((root + "fifo").constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(writer.Get(), 0);
    ASSERT_EQ(::write(writer.Get(), "Needle", 6), 6);
    rows.push_back({"a FIFO with the word waiting", root, "fifo", TFileResult::CannotOpen,
                    TFileResult::CannotOpen});
    const TOwnedFd socket(MakeSocket(root + "socket"));
    ASSERT_GE(socket.Get(), 0);
    rows.push_back({"a socket", root, "socket", TFileResult::CannotOpen, TFileResult::CannotOpen});
    // Devices stand in for one put in a file's place (making one takes root).
    rows.push_back({"a device that fills every read", "/dev/", "zero", TFileResult::CannotOpen,
                    TFileResult::CannotOpen});
    rows.push_back({"a device that is always empty", "/dev/", "null", nothing, nothing});
    // A terminal cannot be read at a position; a read through the ring would wait for a key.
    const TOwnedFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(terminal.Get(), 0);
    ASSERT_EQ(::grantpt(terminal.Get()), 0);
    ASSERT_EQ(::unlockpt(terminal.Get()), 0);
    const QByteArray pts = ::ptsname(terminal.Get());
    const qsizetype slash = pts.lastIndexOf('/') + 1;
    rows.push_back({"a terminal nobody types into", pts.left(slash), pts.mid(slash),
                    TFileResult::CannotOpen, TFileResult::CannotOpen});
    // Listed as a link, among files the ring reads: its answer keeps its place.
    rows.push_back({"listed as a link", root, "link", done, done, true});
    file("the last file", "last", "Needle", done, done);

    TListing listing;
    for (const Row& r : rows)
        listing.Add(r.folder, r.name, r.link);
    const QByteArray noRing = NoRing();
    for (const TWay& way : kWays) {
        for (const bool caseSens : {true, false}) {
            SCOPED_TRACE(std::string(way.Name) + (caseSens ? ", case-sensitive" : ", any case"));
            if (way.Ring && !noRing.isEmpty())
                continue;
            TFakeControl control;
            size_t ringFiles = 0;
            const TAnswers answers =
                FindAll(listing, "Needle", caseSens, way.Ring, control, &ringFiles);
            // Every file listed as a regular one went through the ring on its way.
            const auto regular = size_t(
                std::count_if(rows.begin(), rows.end(), [](const Row& r) { return !r.link; }));
            EXPECT_EQ(ringFiles, way.Ring ? regular : 0);
            ASSERT_EQ(answers.Order.size(), rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(answers.Order[i], i);
                const TFileResult want = caseSens ? rows[i].sensitive : rows[i].insensitive;
                EXPECT_EQ(answers.Results[i], want) << rows[i].what;
            }
        }
    }
    char back[8] = {};
    EXPECT_EQ(::read(writer.Get(), back, sizeof back), 6);
    EXPECT_EQ(QByteArray(back, 6), "Needle");
    if (!noRing.isEmpty())
        GTEST_SKIP() << "the ring's way: " << noRing.constData();
}

// The ring pays for small files only: files larger than a chunk are read twice through it.
// A reader takes it once small files have been read, and leaves it when large ones come.
TEST(BatchRead, TheRingIsTakenForSmallFilesOnly)
{
    const QByteArray noRing = NoRing();
    if (!noRing.isEmpty())
        GTEST_SKIP() << "the ring's way: " << noRing.constData();
    TTestTree t;
    TListing small, large;
    for (int i = 0; i < 4 * int(TBatchReader::kBatch); ++i) {
        const QByteArray name = QByteArray::number(i);
        t.WriteFile("s" + name, i % 2 ? "hay" : "needle");
        small.Add(t.NativeRoot(), "s" + name);
        t.WriteFile("l" + name, Filler(KeywordChunkSize + 10) + (i % 2 ? "hay" : "needle"));
        large.Add(t.NativeRoot(), "l" + name);
    }
    for (const TListing* listing : {&small, &large}) {
        const bool isSmall = listing == &small;
        SCOPED_TRACE(isSmall ? "small files" : "large files");
        TFakeControl control;
        size_t ringFiles = 0;
        const TAnswers answers = FindAll(*listing, "needle", true, true, control, &ringFiles);
        ASSERT_EQ(answers.Results.size(), listing->Names.size());
        for (size_t i = 0; i < answers.Results.size(); ++i)
            EXPECT_EQ(answers.Results[i], i % 2 ? TFileResult::Nothing : TFileResult::Done) << i;
        if (isSmall)
            EXPECT_GT(ringFiles, listing->Names.size() / 2);
        else
            EXPECT_LT(ringFiles, listing->Names.size() / 2);
    }
}

// The stop flag is looked at before every file: a search stopped part-way answers no file after
// the stop, on either way.
TEST(BatchRead, StopsBeforeTheNextFile)
{
    TTestTree t;
    TListing listing;
    for (int i = 0; i < 3 * int(TBatchReader::kBatch); ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        t.WriteFile(name, "nothing here");
        listing.Add(t.NativeRoot(), name);
    }
    for (const TWay& way : kWays) {
        SCOPED_TRACE(way.Name);
        // A file searched without a match is one step of progress: the fifth raises the flag.
        TFakeControl control;
        control.StopAfterProgress = 5;
        EXPECT_EQ(FindAll(listing, "needle", true, way.Ring, control).Order.size(), 5u);
        TFakeControl stopped;
        stopped.Stop = true;
        EXPECT_EQ(FindAll(listing, "needle", true, way.Ring, stopped).Order.size(), 0u);
    }
}

// A file that exists but may not be read cannot be opened, on both ways. Root passes every
// permission check, so the search runs in a child process as nobody.
TEST(BatchRead, AFileThatMayNotBeReadCannotBeOpened)
{
    TTestTree t;
    t.WriteFile("secret", "needle");
    t.WriteFile("open", "needle");
    t.WriteFile("other", "hay");
    ASSERT_EQ(::chmod(t.NativeRoot().constData(), 0755), 0);
    ASSERT_EQ(::chmod((t.NativeRoot() + "secret").constData(), 0), 0);
    TListing listing;
    for (const char* name : {"secret", "open", "other"})
        listing.Add(t.NativeRoot(), name);
    const std::vector<TFileResult> want = {TFileResult::CannotOpen, TFileResult::Done,
                                           TFileResult::Nothing};
    const bool ring = NoRing().isEmpty();
    SmallFiles();  // made before, as root
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BecomeNobody();
        int wrong = 0;  // a bit for each way that answered otherwise
        for (int w = 0; w < 2; ++w) {
            if (kWays[w].Ring && !ring)
                continue;
            TFakeControl control;
            size_t ringFiles = 0;
            if (FindAll(listing, "needle", true, kWays[w].Ring, control, &ringFiles).Results !=
                    want ||
                ringFiles != (kWays[w].Ring ? want.size() : 0))
                wrong |= 1 << w;
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 99) << "could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the ring's way";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the plain way";
    if (!ring)
        GTEST_SKIP() << "the ring's way: " << NoRing().constData();
}

// A whole search gives the same list, status lines and exit status on both ways, byte for
// byte; as nobody, so that a file nobody may read is one.
TEST(BatchRead, AWholeSearchIsTheSameOnBothWays)
{
    const QByteArray noRing = NoRing();
    if (!noRing.isEmpty())
        GTEST_SKIP() << "the ring's way: " << noRing.constData();
    TTestTree t;
    const QByteArray root = t.NativeRoot();
    t.MakeDir("many");
    for (int i = 0; i < 2 * int(TBatchReader::kBatch) + 3; ++i)
        t.WriteFile("many/f" + QByteArray::number(i), i % 4 ? "hay" : "a Needle");
    t.WriteFile("many/big", Filler(2 * KeywordChunkSize) + "needle");
    t.WriteFile("many/secret", "needle");
    ASSERT_EQ(::chmod((root + "many/secret").constData(), 0), 0);
    t.MakeFifo("many/fifo");
    t.MakeLink("f4", "many/link");
    t.MakeLink("nowhere", "many/broken");
    t.MakeDir("one");
    t.WriteFile("one/only", "needle");
    for (const char* folder : {"", "many", "one"})
        ASSERT_EQ(::chmod((root + folder).constData(), 0755), 0);

    // One worker streaming the list, and all of them with the list ordered (the failures all
    // come from one folder, so in one order).
    for (const QStringList& options :
         {QStringList{"-t", "1", "-w", "needle"}, QStringList{"-t", "1", "-i", "-w", "NEEDLE"},
          QStringList{"-s", "path", "-w", "needle"}}) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const QStringList args = options + QStringList{t.Root()};
        TRun runs[2];
        for (int w = 0; w < 2; ++w) {
            const TWayVariable way(kWays[w].Ring);
            runs[w] = RunCliAsNobody(args);
        }
        EXPECT_EQ(runs[0].Code, runs[1].Code);
        EXPECT_EQ(runs[0].Out, runs[1].Out);
        EXPECT_EQ(runs[0].Err, runs[1].Err);
        EXPECT_TRUE(runs[0].Out.contains(root + "many/big"));
        EXPECT_TRUE(runs[0].Err.contains("Cannot open file (" + root + "many/secret)"));
    }
}

namespace {

// In a child before it runs a program: the ring's system call fails with `error`, as under a
// container's seccomp filter (EPERM) or on a kernel without it (ENOSYS). Exits 98 when the
// filter cannot be set.
void RefuseRings(int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof filter / sizeof filter[0], filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(98);
}

}  // namespace

// Where the kernel refuses rings, a ring says why, and a search reads the plain way with the
// same results.
TEST(BatchRead, ARefusedRingTakesThePlainWay)
{
    TTestTree t;
    for (int i = 0; i < 5; ++i)
        t.WriteFile("f" + QByteArray::number(i), i % 2 ? "hay" : "needle");
    const QStringList args = {"-t", "1", "-w", "needle", t.Root()};
    TRun plain;
    {
        const TWayVariable way(false);
        plain = RunCli(args);
    }
    EXPECT_EQ(plain.Code, 0);
    EXPECT_EQ(plain.Out.count('\n'), 3);
    const struct {
        int Error;
        TUringSupport Support;
    } cases[] = {{EPERM, TUringSupport::Refused}, {ENOSYS, TUringSupport::Absent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RefuseRings(c.Error);
            ::_exit(int(TUringRing(4, 1).Support()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 98)
            GTEST_SKIP() << "no seccomp filter can be set here";
        const TUringSupport built = TUringRing(4, 1).Support();
        EXPECT_EQ(WEXITSTATUS(status), int(built == TUringSupport::NotBuilt ? built : c.Support));

        QProcess p;
        p.setChildProcessModifier([error = c.Error] { RefuseRings(error); });
        StartCli(p, args);
        const TRun refused = FinishCli(p);
        EXPECT_EQ(refused.Code, plain.Code);
        EXPECT_EQ(refused.Out, plain.Out);
        EXPECT_EQ(refused.Err, plain.Err);
    }
}
