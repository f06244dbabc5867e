#include "platform/wholefile.h"

#include "search/listexport.h"
#include "testrights.h"
#include "testtree.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <csignal>
#include <pthread.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

QByteArray ReadNative(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<cannot open>";
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    ::close(fd);
    return out;
}

struct stat StatOf(const QByteArray& path, bool followLinks = true)
{
    struct stat st {};
    EXPECT_EQ(followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st), 0)
        << path.constData();
    return st;
}

// The writer's temporary files that were left behind in a folder.
QStringList Leftovers(const QByteArray& folder)
{
    return QDir(QString::fromLocal8Bit(folder))
        .entryList({QStringLiteral(".sifterra-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A small file system of its own, so that the disk can be filled: a tmpfs mounted inside a
// temporary folder while the object lives. Needs the right to mount (root on Linux).
class TSmallVolume {
public:
    explicit TSmallVolume(int kib) : FRoot(FTree.NativeRoot() + "vol/")
    {
        FTree.MakeDir("vol");
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        if (::mount("tmpfs", FRoot.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) == 0)
            FMounted = true;
        else
            FError = std::strerror(errno);
    }
    ~TSmallVolume()
    {
        if (FMounted)
            ::umount2(FRoot.constData(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    const char* Error() const { return FError; }
    const QByteArray& Root() const { return FRoot; }

    // Takes every free block, so that nothing more fits.
    void Fill() const
    {
        const int fd =
            ::open((FRoot + "filler").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(fd);
    }

private:
    TTestTree FTree;  // first: it outlives the mount
    QByteArray FRoot;
    bool FMounted = false;
    const char* FError = "";
};

}  // namespace

// A list saved over an old one on a volume that is full: whether the writer may create a file
// beside the old one or not (a read-only folder), and whether it is reached directly or
// through a link, a failure leaves the old list whole, the link a link and the permission bits
// as they were.
TEST(WholeFile, ReplacesAllOrNothingOnAFullDisk)
{
    struct Case {
        const char* what;
        bool readOnlyFolder;
        bool viaLink;
        bool full;
        int newKib;
        bool ok;
    };
    const Case cases[] = {
        {"read-only folder, more than the free room", true, false, true, 96, false},
        {"read-only folder, within the old file's room", true, false, true, 32, true},
        {"read-only folder, room enough", true, false, false, 96, true},
        {"through a link, more than the free room", false, true, true, 96, false},
        {"through a link, room enough", false, true, false, 96, true},
        {"through a link into a read-only folder, more than the free room", true, true, true, 96,
         false},
        {"through a link into a read-only folder, room enough", true, true, false, 96, true},
    };
    const QByteArray old = PatternBytes(64 << 10, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSmallVolume volume(512);
        if (!volume.Mounted()) {
            GTEST_SKIP() << "cannot mount a small volume here (" << volume.Error() << ")";
        }
        const QByteArray data = volume.Root() + "data/";
        const QByteArray links = volume.Root() + "links/";
        const QByteArray file = data + "list.csv";
        ASSERT_EQ(::mkdir(data.constData(), 0755), 0);
        ASSERT_EQ(::mkdir(links.constData(), 0755), 0);
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, old.constData(), size_t(old.size())), old.size());
        ::close(fd);
        ASSERT_EQ(::chmod(file.constData(), 0640), 0);
        ASSERT_EQ(::symlink("../data/list.csv", (links + "list.csv").constData()), 0);
        if (c.readOnlyFolder) {
            ASSERT_EQ(::chmod(data.constData(), 0555), 0);
        }
        if (c.full)
            volume.Fill();
        const ino_t inode = StatOf(file).st_ino;

        const QByteArray bytes = PatternBytes(c.newKib << 10, 2);
        QString reason;
        bool ok;
        {
            TObeyPermissions obey;
            ok = WriteWholeFile(QString::fromLocal8Bit(c.viaLink ? links + "list.csv" : file),
                                bytes, reason);
        }
        EXPECT_EQ(ok, c.ok) << reason.toStdString();
        EXPECT_TRUE(ReadNative(file) == (c.ok ? bytes : old)) << "the list is whole, new or old";
        EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);
        EXPECT_TRUE(S_ISLNK(StatOf(links + "list.csv", false).st_mode)) << "the link stays a link";
        EXPECT_TRUE(Leftovers(data).isEmpty() && Leftovers(links).isEmpty())
            << "no temporary file left";
        if (!c.ok) {
            EXPECT_EQ(reason, Reason(ENOSPC));
        }
        // Where a file could be made beside it, the new list took the old one's place whole.
        if (c.ok && !c.readOnlyFolder) {
            EXPECT_NE(StatOf(file).st_ino, inode);
        }
    }
}

TEST(WholeFile, KeepsPermissionBitsAndSharedNames)
{
    TTestTree t;
    t.WriteFile("odd", "old");
    ASSERT_EQ(::chmod((t.NativeRoot() + "odd").constData(), 0751), 0);
    t.WriteFile("shared", "old");
    ASSERT_EQ(::link((t.NativeRoot() + "shared").constData(),
                     (t.NativeRoot() + "other name").constData()),
              0);
    QString reason;
    ASSERT_TRUE(WriteWholeFile(t.Path("odd"), "new", reason)) << reason.toStdString();
    EXPECT_EQ(ReadNative(t.NativeRoot() + "odd"), "new");
    EXPECT_EQ(StatOf(t.NativeRoot() + "odd").st_mode & 07777, 0751u);

    // A file with a second name is written in place, so both names keep showing one file.
    ASSERT_TRUE(WriteWholeFile(t.Path("shared"), "new list", reason)) << reason.toStdString();
    EXPECT_EQ(ReadNative(t.NativeRoot() + "other name"), "new list");
    EXPECT_EQ(StatOf(t.NativeRoot() + "shared").st_nlink, 2u);
    EXPECT_TRUE(Leftovers(t.NativeRoot()).isEmpty());
}

// The replaced file keeps its extended attributes and its ACL (an attribute of its own kind): a
// list saved over a file marked by the user or shared by an ACL does not drop the mark or the
// sharing.
TEST(WholeFile, KeepsExtendedAttributesAndTheAcl)
{
    TTestTree t;
    t.WriteFile("marked", "old");
    const QByteArray path = t.NativeRoot() + "marked";
    if (::setxattr(path.constData(), "user.sifterra-test", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // An access ACL as the kernel stores it: owner rw, user 65534 r, group r, mask r, others -.
    struct Entry {
        uint16_t Tag, Perm;
        uint32_t Id;
    };
    struct {
        uint32_t Version = 2;
        Entry Entries[5] = {{0x01, 6, ~0u}, {0x02, 4, 65534}, {0x04, 4, ~0u},
                            {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    } acl;
    const bool withAcl =
        ::setxattr(path.constData(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
    const mode_t mode = StatOf(path).st_mode & 07777;

    QString reason;
    ASSERT_TRUE(WriteWholeFile(t.Path("marked"), "new", reason)) << reason.toStdString();
    EXPECT_EQ(ReadNative(path), "new");
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.constData(), "user.sifterra-test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode);
    if (withAcl) {
        decltype(acl) got{};
        EXPECT_EQ(::getxattr(path.constData(), "system.posix_acl_access", &got, sizeof got),
                  ssize_t(sizeof got));
        EXPECT_EQ(std::memcmp(&got, &acl, sizeof got), 0);
    }
    EXPECT_TRUE(Leftovers(t.NativeRoot()).isEmpty());
}

namespace {

std::atomic<bool> g_failFsync{false};

}  // namespace

// The system's fsync for this program, which can be made to fail as a failing disk would: the
// writer's library calls it by name, so the test's definition takes the place of the C
// library's at link time.
extern "C" int fsync(int fd)
{
    if (g_failFsync.load()) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

// Bytes that could not be flushed to the disk are not a saved list: the save fails with the
// system's reason, the old file stays as it was, and no temporary file is left.
TEST(WholeFile, AFailedFlushFailsTheSaveAndKeepsTheOldFile)
{
    struct TCase {
        const char* What;
        const char* Old;  // nullptr: there was no file
        bool SecondName;  // written in place
    };
    const TCase cases[] = {
        {"replacing a file", "old list", false},
        {"a new file", nullptr, false},
        {"a file with a second name, written in place", "old list", true},
    };
    for (const TCase& c : cases) {
        TTestTree t;
        if (c.Old)
            t.WriteFile("list.csv", c.Old);
        if (c.SecondName) {
            ASSERT_EQ(::link((t.NativeRoot() + "list.csv").constData(),
                             (t.NativeRoot() + "other name").constData()),
                      0);
        }
        QString reason;
        g_failFsync = true;
        const bool ok = WriteWholeFile(t.Path("list.csv"), PatternBytes(5000, 3), reason);
        g_failFsync = false;
        EXPECT_FALSE(ok) << c.What;
        EXPECT_EQ(reason, Reason(EIO)) << c.What;
        if (c.Old) {
            EXPECT_EQ(ReadNative(t.NativeRoot() + "list.csv"), c.Old) << c.What;
        } else {
            EXPECT_FALSE(QFile::exists(t.Path("list.csv"))) << c.What;
        }
        EXPECT_TRUE(Leftovers(t.NativeRoot()).isEmpty()) << c.What;
    }
}

TEST(WholeFile, AFifoWithoutReaderIsRefusedAtOnceAndOneWithAReaderGetsEverything)
{
    TTestTree t;
    t.MakeFifo("pipe");
    t.MakeLink("pipe", "link");
    for (const QByteArray& rel : {QByteArray("pipe"), QByteArray("link")}) {
        QString error;
        EXPECT_FALSE(WriteListFile(t.Path(rel), "a\r\n", error)) << rel.constData();
        EXPECT_TRUE(error.contains(t.Path(rel))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("No program is reading"))) << error.toStdString();
    }

    // A reader that is there: far more than the pipe holds arrives whole, the writer waiting
    // for the reader as it goes.
    const QByteArray fifo = t.NativeRoot() + "pipe";
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    QByteArray received;
    std::atomic<bool> writerDone = false;
    std::thread drain([&] {
        // Until the writer has opened the FIFO a read finds no writer: the end of the data
        // counts only once it has been there.
        char buf[65536];
        for (bool started = false;;) {
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0) {
                received.append(buf, n);
                started = true;
            } else if (n < 0 || started || writerDone) {
                break;
            } else {
                ::usleep(1000);
            }
        }
    });
    const QByteArray bytes = PatternBytes(4 << 20, 3);
    QString reason;
    const bool ok = WriteWholeFile(t.Path("link"), bytes, reason);
    writerDone = true;
    drain.join();
    ::close(reader);
    EXPECT_TRUE(ok) << reason.toStdString();
    EXPECT_TRUE(received == bytes) << received.size() << " bytes received";
}

// A reader that never reads: the writer waits for it, through signals, until the one asking
// the writer to stop.
TEST(WholeFile, ASignalStopsAWriteThatWaitsWhenAskedTo)
{
    TTestTree t;
    t.MakeFifo("pipe");
    const int reader =
        ::open((t.NativeRoot() + "pipe").constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Without SA_RESTART, as a program that wants its writes to return on a signal installs it.
    struct sigaction quiet {
    }, old{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);

    std::atomic<bool> stop = false, done = false;
    bool ok = true;
    QString reason;
    std::thread writer([&] {
        TWholeFileWriter file;
        file.Interrupted = [&] { return stop.load(); };
        ok = file.Open(t.Path("pipe"), reason) && file.Write(PatternBytes(1 << 20), reason) &&
             file.Commit(reason);
        done = true;
    });
    for (int i = 0; i < 20 && !done; ++i) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);  // waited through
        ::usleep(1000);
    }
    EXPECT_FALSE(done) << "the writer waits for its reader";
    stop = true;
    while (!done) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        ::usleep(1000);
    }
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ::close(reader);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, Reason(EINTR));
}

// A reader that stops reading: with a limit, the writer gives up instead of waiting for ever,
// and lets its caller serve others while it waits.
TEST(WholeFile, AReaderThatTakesNothingIsGivenUpAfterTheLimit)
{
    TTestTree t;
    t.MakeFifo("pipe");
    const int reader =
        ::open((t.NativeRoot() + "pipe").constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TWholeFileWriter file;
    file.StallLimitMs = 100;
    int waited = 0;
    file.Waiting = [&] { ++waited; };
    QString reason;
    ASSERT_TRUE(file.Open(t.Path("pipe"), reason)) << reason.toStdString();
    EXPECT_FALSE(file.Write(PatternBytes(1 << 20), reason));
    EXPECT_EQ(reason, "Nothing was read from it for 0.1 seconds.");
    EXPECT_GT(waited, 0);
    EXPECT_FALSE(file.Commit(reason));
    ::close(reader);
}
