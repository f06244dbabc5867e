// The edges a script relies on: interrupted runs, ignored signals, descriptors named as FILE, a
// reader that leaves early, names of one file, kernel file systems, a FOLDER that goes away, and
// a program that cannot start a worker. Each case ran into a hang, a lie or a lost file before.
#include "clirun.h"
#include "listparse.h"
#include "platform/text8.h"
#include "testtree.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The lines of a list in one order, for lists printed in order of arrival.
QByteArrayList SortedLines(const QByteArray& list)
{
    QByteArrayList lines = list.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A tree large enough that a run is still under way some milliseconds after it starts: many
// folders, and pairs of equal files to digest.
void MakeBusyTree(TTestTree& t)
{
    for (int d = 0; d < 60; ++d) {
        const QByteArray dir = "d" + QByteArray::number(d);
        t.MakeDir(dir);
        for (int f = 0; f < 30; ++f)
            t.WriteFile(dir + "/f" + QByteArray::number(f),
                        PatternBytes(2000 + 97 * f, uint32_t(f % 10)));
    }
}

}  // namespace

// A run interrupted at any moment, with -o FILE, leaves FILE exactly as it was; only a run that
// ends normally replaces it, and then with the whole list.
TEST(CliEdges, AnInterruptedRunLeavesTheListFileAsItWas)
{
    TTestTree tree;
    MakeBusyTree(tree);
    TTestTree out;
    const QString file = out.Path("list.txt");
    const QByteArray old = "the list of an earlier run\r\n";
    const QStringList modes[] = {{"-d"}, {"-s", "size"}, {}};
    int interrupted = 0;
    for (const QStringList& mode : modes) {
        const QByteArray full = RunCli(QStringList{"-q", "-t", "4"} + mode +
                                       QStringList{"-o", file, tree.Root()})
                                    .Code == 0
                                    ? ReadAll(file)
                                    : QByteArray();
        ASSERT_FALSE(full.isEmpty());
        for (const int delayUs : {0, 2000, 5000, 10000, 20000, 40000}) {
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
                SCOPED_TRACE(mode.join(' ').toStdString() + " after " + std::to_string(delayUs) +
                             " us, signal " + std::to_string(sig));
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(old);
                f.close();
                const pid_t pid = SpawnCli(QStringList{"-q", "-t", "4"} + mode +
                                               QStringList{"-o", file, tree.Root()},
                                           STDOUT_FILENO, STDERR_FILENO);
                ASSERT_GT(pid, 0);
                ::usleep(useconds_t(delayUs));
                ::kill(pid, sig);
                const int code = WaitForExit(pid, 30);
                ASSERT_NE(code, -1) << "no end within 30 s of the signal";
                if (code == 0) {
                    EXPECT_EQ(SortedLines(ReadAll(file)), SortedLines(full));
                } else {
                    ++interrupted;
                    EXPECT_EQ(ReadAll(file), old) << "exit " << code;
                }
            }
        }
    }
    EXPECT_GT(interrupted, 0) << "no run was caught under way";
}

// A signal ignored when the program starts (nohup, a shell's background job) stays ignored;
// the others still end it. The test seam holds the run after its first records.
TEST(CliEdges, ASignalIgnoredAtStartStaysIgnored)
{
    TTestTree tree;
    tree.WriteFile("first.txt", "1");
    tree.MakeDir("a");
    tree.WriteFile("a/x", "2");
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP as usual");
        int hold[2];
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SIFTERRA_CLI_TEST_HOLD_FD"), QStringLiteral("3"));
        p.setProcessEnvironment(env);
        const int holdRead = hold[0];
        p.setChildProcessModifier([holdRead, ignored] {
            ::dup2(holdRead, 3);
            ::signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL);
        });
        StartCli(p, {"-q", "-t", "1", tree.Root()});
        ::close(hold[0]);
        QByteArray first;  // printed: the run is held now, its handlers long installed
        while (!first.contains('\n') && p.waitForReadyRead(-1))
            first += p.readAllStandardOutput();
        ::kill(pid_t(p.processId()), SIGHUP);
        if (ignored) {
            // Still held: released, the run ends normally with the whole list.
            EXPECT_FALSE(p.waitForFinished(300));
            ::close(hold[1]);
            const TRun r = FinishCli(p);
            EXPECT_EQ(r.Code, 0) << r.Err.constData();
        } else {
            const TRun r = FinishCli(p);
            ::close(hold[1]);
            EXPECT_EQ(r.Code, 130);
        }
    }
}

// A FOLDER that goes away and comes back while runs start: each ends, as a usage error when it
// found no folder to start from, never waiting forever.
TEST(CliEdges, AFolderThatGoesAwayWhileStartingNeverHangs)
{
    TTestTree tree;
    tree.MakeDir("here");
    tree.WriteFile("here/f", "x");
    const QByteArray here = tree.NativeRoot() + "here";
    const QByteArray away = tree.NativeRoot() + "away";
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        while (!stop) {
            ::rename(here.constData(), away.constData());
            ::usleep(500);
            ::rename(away.constData(), here.constData());
            ::usleep(500);
        }
    });
    std::map<int, int> codes;
    for (int i = 0; i < 150; ++i) {
        const pid_t pid = SpawnCli({"-q", tree.Path("here")}, STDOUT_FILENO, STDERR_FILENO);
        ASSERT_GT(pid, 0);
        const int code = WaitForExit(pid, 20);
        ++codes[code];
        if (code == -1)
            break;
    }
    stop = true;
    mover.join();
    EXPECT_EQ(codes.count(-1), 0u) << "a run did not end";
    for (const auto& [code, count] : codes)
        EXPECT_TRUE(code == 0 || code == 2 || code == 3) << "exit " << code << " x" << count;
}

// No thread can be started (a full process limit): nothing was searched, which is said and
// ends with 4; a duplicates run does not claim that no duplicates exist.
TEST(CliEdges, NoWorkerThreadMeansExitFour)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the process limit does not bind root, and only root can become nobody";
    TTestTree tree;
    tree.WriteFile("a", "same");
    tree.WriteFile("b", "same");
    ASSERT_EQ(::chmod(tree.NativeRoot().constData(), 0755), 0);
    for (const QStringList& mode : {QStringList{}, QStringList{"-d"}}) {
        QProcess p;
        // The leak checker of a sanitizer build needs a thread of its own at the end.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            BecomeNobody();
            const struct rlimit one {
                1, 1
            };
            ::setrlimit(RLIMIT_NPROC, &one);
        });
        StartCli(p, QStringList{"-q"} + mode + QStringList{tree.Root()});
        const TRun r = FinishCli(p);
        EXPECT_EQ(r.Code, 4) << r.Err.constData();
        EXPECT_EQ(r.Out, QByteArray());
        EXPECT_TRUE(r.Err.contains("Cannot start a search thread")) << r.Err.constData();
        EXPECT_FALSE(r.Err.contains("No duplicate files found.")) << r.Err.constData();
    }
}

// FILE naming a descriptor of the program is written to as that descriptor: nothing is
// created, renamed or truncated, so a log that standard output appends to keeps its lines.
TEST(CliEdges, DescriptorNamesAreWrittenThroughTheDescriptor)
{
    TTestTree tree;
    tree.WriteFile("a", "1");
    tree.WriteFile("b", "2");
    const QByteArray list = RunCli({"-q", "-s", "name", tree.Root()}).Out;
    ASSERT_FALSE(list.isEmpty());
    TTestTree logs;
    const QByteArray earlier = "earlier lines\n";
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        for (const QStringList& mode : {QStringList{"-s", "name"}, QStringList{}}) {
            SCOPED_TRACE(std::string(name) + " " + mode.join(' ').toStdString());
            const QString log = logs.Path("log");
            QFile f(log);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(earlier);
            f.close();
            const int fd = ::open(ToNativePath(log).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const pid_t pid = SpawnCli(QStringList{"-q"} + mode + QStringList{"-o", name, tree.Root()},
                                       fd, STDERR_FILENO);
            ::close(fd);
            EXPECT_EQ(WaitForExit(pid), 0);
            const QByteArray got = ReadAll(log);
            ASSERT_TRUE(got.startsWith(earlier)) << got.constData();
            EXPECT_EQ(SortedLines(got.mid(earlier.size())), SortedLines(list));
        }
        // Through a pipe, as `-o /dev/stdout | cat` is.
        const TRun r = RunCli({"-q", "-s", "name", "-o", name, tree.Root()});
        EXPECT_EQ(r.Code, 0) << r.Err.constData();
        EXPECT_EQ(r.Out, list);
    }
}

// A reader that closes the pipe early, as `| head -1` does: the program ends quietly with 0.
TEST(CliEdges, AReaderThatLeavesEarlyEndsTheRunQuietly)
{
    TTestTree tree;
    for (int i = 0; i < 3000; ++i)
        tree.WriteFile("a-file-name-long-enough-to-fill-a-pipe-quickly-" + QByteArray::number(i),
                       "");
    for (const QStringList& mode : {QStringList{}, QStringList{"-s", "name"}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        const pid_t pid = SpawnCli(mode + QStringList{tree.Root()}, out[1], err[1]);
        ASSERT_GT(pid, 0);
        ::close(out[1]);
        ::close(err[1]);
        char line[256];
        ASSERT_GT(::read(out[0], line, sizeof line), 0);
        ::close(out[0]);
        EXPECT_EQ(WaitForExit(pid), 0);
        const ssize_t n = ::read(err[0], line, sizeof line);
        EXPECT_EQ(n, 0) << QByteArray(line, int(std::max<ssize_t>(n, 0))).constData();
        ::close(err[0]);
    }
}

// A file with many names (hard links in several folders) is shown by its first name in
// full-path order, so every run prints the same bytes whatever order the workers list in.
TEST(CliEdges, AFileWithManyNamesIsShownByItsFirstName)
{
    TTestTree tree;
    tree.WriteFile("copy", "the same bytes");
    tree.WriteFile("z-original", "the same bytes");
    QByteArrayList names;
    for (int d = 0; d < 8; ++d)
        tree.MakeDir("dir" + QByteArray::number(d));
    for (int i = 0; i < 40; ++i) {
        const QByteArray dir = "dir" + QByteArray::number(i % 8);
        const QByteArray name = dir + "/name" + QByteArray::number(i);
        ASSERT_EQ(::link((tree.NativeRoot() + "z-original").constData(),
                         (tree.NativeRoot() + name).constData()),
                  0);
        names << tree.NativeRoot() + name;
    }
    names << tree.NativeRoot() + "z-original";
    std::sort(names.begin(), names.end());
    const QByteArray want = tree.NativeRoot() + "copy\r\n" + names.front() + "\r\n";
    for (int run = 0; run < 30; ++run) {
        const TRun r = RunCli({"-q", "-d", "-t", "16", tree.Root()});
        ASSERT_EQ(r.Code, 0);
        ASSERT_EQ(r.Out, want) << "run " << run;
    }
}

// Kernel file systems: sizes there say nothing of the bytes, so no "empty" file is a copy of
// another, and a file that reads shorter than it says is no failure.
TEST(CliEdges, KernelFileSystemsGiveNoSetsAndNoFalseFailures)
{
    const TRun proc = RunCli({"-q", "-d", "-n", "/proc/self"});
    EXPECT_EQ(proc.Code, 0) << proc.Err.constData();
    EXPECT_EQ(proc.Out, QByteArray());
    EXPECT_EQ(proc.Err, QByteArray("No duplicate files found.\n"));

    struct stat st {};
    if (::stat("/sys/class/net/lo/mtu", &st) != 0)
        GTEST_SKIP() << "no /sys/class/net/lo here";
    const TRun sys = RunCli({"-q", "-n", "-w", "65536", "/sys/class/net/lo/"});
    EXPECT_FALSE(sys.Err.contains("Cannot read file")) << sys.Err.constData();
    EXPECT_EQ(sys.Code, 0) << sys.Err.constData();
    EXPECT_TRUE(sys.Out.contains("/sys/class/net/lo/mtu\r\n")) << sys.Out.constData();
}

// FIFOs and sockets are listed by a plain search and passed by, without a line, by a word
// search (as `grep -r`).
TEST(CliEdges, AWordSearchPassesFifosAndSocketsBy)
{
    TTestTree tree;
    tree.WriteFile("hit.txt", "a needle");
    tree.MakeFifo("fifo");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = tree.NativeRoot() + "sock";
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const TRun plain = RunCli({"-q", "-s", "name", tree.Root()});
    EXPECT_EQ(plain.Out, tree.NativeRoot() + "fifo\r\n" + tree.NativeRoot() + "hit.txt\r\n" +
                             sockPath + "\r\n");
    const TRun word = RunCli({"-q", "-w", "needle", tree.Root()});
    EXPECT_EQ(word.Code, 0);
    EXPECT_EQ(word.Out, tree.NativeRoot() + "hit.txt\r\n");
    EXPECT_EQ(word.Err, QByteArray());
    ::close(sock);
}

// FILE whose folder cannot take it fails before the search, not after it.
TEST(CliEdges, AListFileThatCannotBeMadeFailsBeforeTheSearch)
{
    TTestTree tree;
    tree.WriteFile("a", "same");
    tree.WriteFile("b", "same");
    for (const QStringList& mode : {QStringList{"-d"}, QStringList{"-s", "name"}, QStringList{}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        const TRun r = RunCli(mode + QStringList{"-o", tree.Path("missing/list.txt"), tree.Root()});
        EXPECT_EQ(r.Code, 1);
        EXPECT_TRUE(r.Err.startsWith("sifterra-cli: Cannot create file")) << r.Err.constData();
        EXPECT_FALSE(r.Err.contains("Scanned folders")) << "searched first: " << r.Err.constData();
    }
}
