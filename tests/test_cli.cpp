// Runs the built sifterra-cli on small trees and checks its exit codes and its exact output.
#include "platform/text8.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sifterra;
using namespace sifterra::test;

namespace {

struct TRun {
    int Code = -1;
    QByteArray Out, Err;
};

void StartCli(QProcess& p, const QStringList& args, const QString& workDir = {})
{
    p.setProgram(QStringLiteral(SIFTERRA_CLI));
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start();
    ASSERT_TRUE(p.waitForStarted(-1)) << p.errorString().toStdString();
}

TRun RunCli(const QStringList& args, const QString& workDir = {})
{
    QProcess p;
    StartCli(p, args, workDir);
    TRun r;
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "sifterra-cli did not exit normally";
        return r;
    }
    r.Code = p.exitCode();
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

QByteArray Md5Text(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper();
}

// root/A.txt (6), root/b.txt (5), root/sub/c.txt (11), root/sub/deeper/d.dat (0) and a name
// that is not UTF-8: distinct keys, so sorting by name gives one order only.
class CliTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tree.MakeDir("sub");
        Tree.MakeDir("sub/deeper");
        Tree.WriteFile("b.txt", "hello");
        Tree.WriteFile("A.txt", "world!");
        Tree.WriteFile("sub/c.txt", "hello there");
        Tree.WriteFile("sub/deeper/d.dat", "");
        Tree.WriteFile("e\xE9.txt", "x");
        Root = ToNativePath(Tree.Root());
    }
    // QTemporaryDir cannot remove a name that is not UTF-8.
    void TearDown() override { ::unlink((Root + "e\xE9.txt").constData()); }

    TTestTree Tree;
    QByteArray Root;  // with its trailing '/'
};

TEST_F(CliTree, SortedTxtIsFullPathsWithCrLf)
{
    const TRun r = RunCli({"-q", "-s", "name", Tree.Root()});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, Root + "A.txt\r\n" + Root + "b.txt\r\n" + Root + "sub/c.txt\r\n" + Root +
                         "sub/deeper/d.dat\r\n" + Root + "e\xE9.txt\r\n");
    EXPECT_EQ(r.Err, QByteArray());

    // The '/' is added to a FOLDER given without one, and a relative FOLDER gives relative paths.
    EXPECT_EQ(RunCli({"-q", "-s", "name", Tree.Root().chopped(1)}).Out, r.Out);
    EXPECT_EQ(
        RunCli({"-q", "--sort=name", "."}, Tree.Root()).Out,
        QByteArray("./A.txt\r\n./b.txt\r\n./sub/c.txt\r\n./sub/deeper/d.dat\r\n./e\xE9.txt\r\n"));
}

TEST_F(CliTree, SortedCsvIsNameSizeFolder)
{
    const QByteArray csv = "A.txt\t6\t" + Root + "\r\n" + "b.txt\t5\t" + Root + "\r\n" +
                           "c.txt\t11\t" + Root + "sub/\r\n" + "d.dat\t0\t" + Root +
                           "sub/deeper/\r\n" + "e\xE9.txt\t1\t" + Root + "\r\n";
    const TRun r = RunCli({"-q", "-s", "name", "-f", "csv", Tree.Root()});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, csv);

    // -o writes the same bytes to the file, and nothing to standard output.
    const QString out = Tree.Path("out.csv");
    const TRun o = RunCli({"-q", "-s", "name", "-f", "csv", "-m", "*.txt", "-o", out, Tree.Root()});
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.Out, QByteArray());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              RunCli({"-q", "-s", "name", "-f", "csv", "-m", "*.txt", Tree.Root()}).Out);
}

TEST_F(CliTree, SummaryUnlessQuiet)
{
    TRun r = RunCli({Tree.Root()});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Err, QByteArray("Scanned folders: 3, files found: 5\n"));

    // Zero results is still a finished search.
    r = RunCli({"-m", "*.none", Tree.Root()});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, QByteArray());
    EXPECT_EQ(r.Err, QByteArray("Scanned folders: 3, files found: 0\n"));

    r = RunCli({"-q", "-m", "*.none", Tree.Root()});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Err, QByteArray());
}

TEST_F(CliTree, ListThatCannotBeWrittenExitsOne)
{
    const QString out = Tree.Path("missing/list.txt");
    const TRun r = RunCli({"-q", "-o", out, Tree.Root()});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, QByteArray());
    const QString err = DecodeText8(r.Err);
    EXPECT_TRUE(err.contains(out)) << r.Err.constData();
    EXPECT_TRUE(err.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << r.Err.constData();
    EXPECT_FALSE(QFile::exists(Tree.Path("missing")));
}

TEST_F(CliTree, UsageErrorsExitTwoWithOneLine)
{
    const QString root = Tree.Root();
    const QStringList cases[] = {
        {"--bogus", root},
        {"-y", root},
        {"-m", "sub/*.txt", root},
        {"--mask=/", root},
        {},
        {"-q"},
        {root, root},
        {"-t", "0", root},
        {"-t", "101", root},
        {"--threads", "many", root},
        {"--sort", "date", root},
        {"-f", "xml", root},
        {"-s"},
        {Tree.Path("b.txt")},
        {Tree.Path("nothing")},
    };
    for (const QStringList& args : cases) {
        const TRun r = RunCli(args);
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(r.Code, 2);
        EXPECT_EQ(r.Out, QByteArray());
        EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.constData();
        EXPECT_TRUE(r.Err.endsWith('\n'));
    }
}

TEST(Cli, PerFileFailuresGoToStandardError)
{
    TTestTree tree;
    tree.MakeFifo("pipe");
    tree.WriteFile("hit.txt", "a needle here");
    const QByteArray root = tree.NativeRoot();
    const QByteArray failure = "Cannot open file (" + root + "pipe)\n";

    TRun r = RunCli({"-q", "-w", "needle", tree.Root()});
    EXPECT_EQ(r.Code, 3);  // a file that exists could not be read
    EXPECT_EQ(r.Out, root + "hit.txt\r\n");
    EXPECT_EQ(r.Err, failure);

    r = RunCli({"-w", "needle", tree.Root()});
    EXPECT_EQ(r.Err, failure + "Scanned folders: 1, files found: 1\n");
}

// -i lets the 26 ASCII letters of the word match in either case; without it they match exactly.
TEST(Cli, IgnoreCaseFoldsOnlyWithTheOption)
{
    TTestTree tree;
    tree.WriteFile("lower.txt", "a word here");
    tree.WriteFile("upper.txt", "a WORD here");
    tree.WriteFile("none.txt", "nothing");
    const QByteArray root = tree.NativeRoot();
    const std::pair<QStringList, QByteArray> cases[] = {
        {{"-w", "word"}, root + "lower.txt\r\n"},
        {{"-w", "WORD"}, root + "upper.txt\r\n"},
        {{"-i", "-w", "word"}, root + "lower.txt\r\n" + root + "upper.txt\r\n"},
        {{"--ignore-case", "--word=WORD"}, root + "lower.txt\r\n" + root + "upper.txt\r\n"},
    };
    for (const auto& [options, out] : cases) {
        const TRun r = RunCli(QStringList{"-q", "-s", "name"} + options + QStringList{tree.Root()});
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.Out, out);
        EXPECT_EQ(r.Err, QByteArray());
    }
}

// Splits a list into its lines, each of which must end with CR LF.
QList<QByteArray> Lines(const QByteArray& list)
{
    EXPECT_TRUE(list.isEmpty() || list.endsWith("\r\n"));
    QList<QByteArray> lines = list.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r'));
        line.chop(1);
    }
    return lines;
}

using TSets = std::set<std::set<QByteArray>>;

TEST(Cli, DuplicateSetsInBothFormats)
{
    TTestTree tree;
    tree.MakeDir("sub");
    const QByteArray same = "same bytes", other = "other bytes!";
    tree.WriteFile("x1", same);
    tree.WriteFile("sub/x2", same);
    tree.WriteFile("y1", other);
    tree.WriteFile("sub/y2", other);
    tree.WriteFile("sub/y3", other);
    tree.WriteFile("unique", "alone");
    const QByteArray root = tree.NativeRoot();
    const TSets want{{root + "x1", root + "sub/x2"},
                     {root + "y1", root + "sub/y2", root + "sub/y3"}};

    // Which set gets which number follows the order of arrival; the sets themselves do not.
    const TRun csv = RunCli({"-d", "-f", "csv", tree.Root()});
    EXPECT_EQ(csv.Code, 0);
    EXPECT_EQ(
        csv.Err,
        QByteArray("Scanned folders: 2, files found: 6\nDuplicate sets: 2, files in sets: 5\n"));
    std::vector<std::set<QByteArray>> bySet(3);
    QByteArray previous = "1";
    for (const QByteArray& line : Lines(csv.Out)) {
        const QList<QByteArray> f = line.split('\t');
        ASSERT_EQ(f.size(), 5) << line.constData();
        ASSERT_TRUE(f[0] == "1" || f[0] == "2") << line.constData();
        EXPECT_GE(f[0], previous);  // set 1 first
        previous = f[0];
        const QByteArray& content = f[1].startsWith('x') ? same : other;
        EXPECT_EQ(f[2], QByteArray::number(content.size()));
        EXPECT_EQ(f[4], Md5Text(content));
        bySet[size_t(f[0].toInt())].insert(f[3] + f[1]);
    }
    EXPECT_EQ(TSets(bySet.begin() + 1, bySet.end()), want);

    const TRun txt = RunCli({"-q", "-d", tree.Root()});
    EXPECT_EQ(txt.Code, 0);
    EXPECT_EQ(txt.Err, QByteArray());
    const QList<QByteArray> lines = Lines(txt.Out);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_FALSE(lines.first().isEmpty());
    EXPECT_FALSE(lines.last().isEmpty());
    std::vector<std::set<QByteArray>> groups(1);
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            groups.emplace_back();
        else
            groups.back().insert(line);
    }
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(TSets(groups.begin(), groups.end()), want);
}

TEST(Cli, NoDuplicateSetIsSaidEvenWhenQuiet)
{
    TTestTree tree;
    tree.WriteFile("a", "one");
    tree.WriteFile("b", "two");
    // Links get no digest, so these two share the empty digest's hash without being a set.
    TTestTree links;
    links.WriteFile("a", "one");
    links.MakeLink("a", "l1");
    links.MakeLink("a", "l2");

    for (const TTestTree* t : {&tree, &links}) {
        const TRun r = RunCli({"-q", "-d", t->Root()});
        SCOPED_TRACE(t == &tree ? "distinct files" : "links");
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.Out, QByteArray());
        EXPECT_EQ(r.Err, QByteArray("No duplicate files found.\n"));
    }
    const TRun r = RunCli({"-d", "-f", "csv", tree.Root()});
    EXPECT_EQ(r.Out, QByteArray());
    EXPECT_EQ(r.Err, QByteArray("No duplicate files found.\n"
                                "Scanned folders: 1, files found: 2\n"
                                "Duplicate sets: 0, files in sets: 0\n"));
}

// A word search on one thread: the root (with the one hit) is taken in first, then "a" reports
// its FIFO, then "a/b" reads a large sparse file without the word. Once the FIFO's line is out
// the root's results are in and the search is still running, so SIGTERM finds it mid-way.
TEST(Cli, InterruptPrintsWhatWasTakenInAndExits130)
{
    TTestTree tree;
    tree.WriteFile("hit.txt", "a needle here");
    tree.MakeDir("a");
    tree.MakeFifo("a/pipe");
    tree.MakeDir("a/b");
    tree.WriteSparse("a/b/huge", int64_t(8) << 30, "no word at the end");
    const QByteArray root = tree.NativeRoot();

    QProcess p;
    StartCli(p, {"-w", "needle", "-t", "1", tree.Root()});
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("Cannot open file (") && p.waitForReadyRead(-1))
        err += p.readAllStandardError();
    ASSERT_TRUE(err.contains("Cannot open file (" + root + "a/pipe)\n")) << err.constData();
    p.terminate();  // SIGTERM
    ASSERT_TRUE(p.waitForFinished(-1));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130) << err.constData();
    EXPECT_EQ(p.readAllStandardOutput(), root + "hit.txt\r\n");
    EXPECT_TRUE(err.contains("files found: 1\n")) << err.constData();
}

}  // namespace

namespace {

// Starts the CLI with its standard output on `outFd` (-1: closed) and standard error on errFd.
pid_t SpawnCli(const QStringList& args, int outFd, int errFd)
{
    std::vector<QByteArray> bytes{QByteArray(SIFTERRA_CLI)};
    for (const QString& a : args)
        bytes.push_back(ToNativePath(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd < 0)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit code, or -1 when it has not ended in two minutes (then it is killed).
int WaitForExit(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 12000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

// A reader that never reads: the list blocks in the pipe. Each signal still ends the program,
// at once, with 130.
TEST(Cli, SignalsStopABlockedWrite)
{
    TTestTree tree;
    for (int i = 0; i < 2000; ++i)
        tree.WriteFile("a-file-name-long-enough-to-fill-a-pipe-quickly-" + QByteArray::number(i),
                       "");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe2(err, O_NONBLOCK), 0);
        const pid_t pid = SpawnCli({"-q", tree.Root()}, out[1], err[1]);
        ASSERT_GT(pid, 0);
        ::close(out[1]);
        ::close(err[1]);
        // The first bytes show that it writes; then the pipe fills and the write blocks.
        char first = 0;
        ASSERT_EQ(::read(out[0], &first, 1), 1);
        ::usleep(200000);
        ::kill(pid, sig);
        EXPECT_EQ(WaitForExit(pid), 130) << "signal " << sig;
        ::close(out[0]);
        ::close(err[0]);
    }
}

TEST(Cli, ClosedStandardOutputIsAFailure)
{
    TTestTree tree;
    tree.WriteFile("f", "x");
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = SpawnCli({"-q", tree.Root()}, -1, err[1]);
    ASSERT_GT(pid, 0);
    ::close(err[1]);
    EXPECT_EQ(WaitForExit(pid), 1);
    char buf[512];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    ::close(err[0]);
    EXPECT_TRUE(
        QByteArray(buf, int(std::max<ssize_t>(n, 0))).contains("standard output is closed"));

    // With -o the list goes to its file, closed standard output or not.
    const pid_t ok = SpawnCli({"-q", "-o", tree.Path("list.txt"), tree.Root()}, -1, STDERR_FILENO);
    EXPECT_EQ(WaitForExit(ok), 0);
    EXPECT_TRUE(QFile::exists(tree.Path("list.txt")));
}

// The same with -o naming a FIFO whose reader does not read.
TEST(Cli, ASignalStopsABlockedWriteToAFifo)
{
    TTestTree tree;
    tree.MakeDir("t");
    for (int i = 0; i < 2000; ++i)
        tree.WriteFile("t/a-file-name-long-enough-to-fill-a-pipe-quickly-" + QByteArray::number(i),
                       "");
    tree.MakeFifo("out");
    const int reader = ::open((tree.NativeRoot() + "out").constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid =
        SpawnCli({"-q", "-o", tree.Path("out"), tree.Path("t")}, STDOUT_FILENO, STDERR_FILENO);
    ASSERT_GT(pid, 0);
    ::usleep(500000);
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitForExit(pid), 130);
    ::close(reader);
}
