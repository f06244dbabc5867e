// Runs the built sifterra-cli on small trees and checks its exit codes and its exact output.
#include "clirun.h"
#include "listparse.h"
#include "platform/text8.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sifterra;
using namespace sifterra::test;

namespace {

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

// ';' joins several masks, on the command line as in the window.
TEST_F(CliTree, SeveralMasksJoinedBySemicolons)
{
    const TRun r = RunCli({"-q", "-s", "name", "-m", "*.dat; a*", Tree.Root()});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_EQ(r.Out, Root + "A.txt\r\n" + Root + "sub/deeper/d.dat\r\n");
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

// Short options grouped, values glued or apart, long options with '=' or apart: one search.
TEST_F(CliTree, EveryWayOfWritingTheOptionsGivesTheSameSearch)
{
    const QString root = Tree.Root();
    const TRun plain = RunCli({"-q", "-s", "name", "-m", "*.txt", root});
    ASSERT_EQ(plain.Code, 0);
    ASSERT_FALSE(plain.Out.isEmpty());
    const QStringList ways[] = {
        {"-qm", "*.txt", "-s", "name", root},
        {"-qm*.txt", "-sname", root},
        {"-q", "-m*.txt", "-s", "name", root},
        {"--quiet", "--mask=*.txt", "--sort=name", root},
        {"--quiet", "--mask", "*.txt", "--sort", "name", root},
    };
    for (const QStringList& args : ways) {
        const TRun r = RunCli(args);
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(r.Code, 0) << r.Err.constData();
        EXPECT_EQ(r.Out, plain.Out);
    }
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
        {"--quiet=yes", root},
        {"-s"},
        {Tree.Path("b.txt")},
        {Tree.Path("nothing")},
        // Contradictions are refused, not settled by one option silently winning.
        {"-0", "-f", "json", root},
        {"--format=csv", "--print0", root},
        {"-s", "size", "-d", root},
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
    // A file nobody may read, whose name holds a line break and a backslash: its line is
    // escaped as a txt list is, so it stays one line and reads back as the name.
    TTestTree tree;
    tree.WriteFile("nl\nse\\cret", "x");
    tree.WriteFile("hit.txt", "a needle here");
    const QByteArray root = tree.NativeRoot();
    ASSERT_EQ(::chmod(root.constData(), 0755), 0);
    ASSERT_EQ(::chmod((root + "nl\nse\\cret").constData(), 0), 0);
    const QByteArray failure = "Cannot open file (" + root + "nl\\nse\\\\cret)\n";

    TRun r = RunCliAsNobody({"-q", "-w", "needle", tree.Root()});
    EXPECT_EQ(r.Code, 3);  // a file that exists could not be read
    EXPECT_EQ(r.Out, root + "hit.txt\r\n");
    EXPECT_EQ(r.Err, failure);

    r = RunCliAsNobody({"-w", "needle", tree.Root()});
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

    const TRun csv = RunCli({"-d", "-f", "csv", tree.Root()});
    EXPECT_EQ(csv.Code, 0);
    EXPECT_EQ(
        csv.Err,
        QByteArray("Scanned folders: 2, files found: 6\nDuplicate sets: 2, files in sets: 5\n"));
    std::vector<std::set<QByteArray>> bySet(3);
    QByteArray previous = "1";
    for (const QByteArray& line : CrLfLines(csv.Out)) {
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
    const QList<QByteArray> lines = CrLfLines(txt.Out);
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
    tree.WriteFile("a/locked", "x");
    tree.MakeDir("a/b");
    tree.WriteSparse("a/b/huge", int64_t(8) << 30, "no word at the end");
    const QByteArray root = tree.NativeRoot();
    ASSERT_EQ(::chmod(root.constData(), 0755), 0);
    ASSERT_EQ(::chmod((root + "a/locked").constData(), 0), 0);

    QProcess p;
    p.setChildProcessModifier(BecomeNobody);
    StartCli(p, {"-w", "needle", "-t", "1", tree.Root()});
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("Cannot open file (") && p.waitForReadyRead(-1))
        err += p.readAllStandardError();
    ASSERT_TRUE(err.contains("Cannot open file (" + root + "a/locked)\n")) << err.constData();
    p.terminate();  // SIGTERM
    ASSERT_TRUE(p.waitForFinished(-1));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130) << err.constData();
    EXPECT_EQ(p.readAllStandardOutput(), root + "hit.txt\r\n");
    EXPECT_TRUE(err.contains("files found: 1\n")) << err.constData();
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
        EXPECT_TRUE(WaitUntilBlockedInWriteToStdout(pid));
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

// A reader that never reads, its 1 MiB pipe full before the program starts: the first write
// blocks before a single byte moves, and a signal there still ends the program with 130.
TEST(Cli, ASignalStopsAWriteBlockedBeforeItsFirstByte)
{
    TTestTree tree;
    tree.WriteFile("a", "x");
    tree.WriteFile("b", "y");
    for (const int sig : {SIGINT, SIGTERM}) {
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe2(err, O_NONBLOCK), 0);
        ASSERT_EQ(::fcntl(out[1], F_SETPIPE_SZ, 1 << 20), 1 << 20) << std::strerror(errno);
        // Filled without blocking, then handed over blocking as a terminal's pipe would be.
        ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
        const QByteArray block(65536, 'z');
        while (::write(out[1], block.constData(), size_t(block.size())) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);
        const pid_t pid = SpawnCli({tree.Root()}, out[1], err[1]);
        ASSERT_GT(pid, 0);
        ::close(out[1]);
        ::close(err[1]);
        EXPECT_TRUE(WaitUntilBlockedInWriteToStdout(pid));
        ::kill(pid, sig);
        EXPECT_EQ(WaitForExit(pid), 130) << "signal " << sig;
        ::close(out[0]);
        ::close(err[0]);
    }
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
    EXPECT_TRUE(WaitUntilPipeIsFull(reader));
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitForExit(pid), 130);
    ::close(reader);
}

namespace {

// The hard names twice, at the top and in a folder whose own name holds a TAB and an LF; each
// name's two copies are equal and differ from every other name's. Names that are not UTF-8 are
// removed by hand, as QTemporaryDir cannot.
class CliHardNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tree.MakeDir(kHardFolder.chopped(1));
        int i = 0;
        for (const QByteArray& name : kHardNames) {
            const QByteArray content = "content " + QByteArray::number(i++);
            for (const QByteArray& rel : {name, kHardFolder + name}) {
                Tree.WriteFile(rel, content);
                Expected.push_back({Tree.NativeRoot() + rel, content.size()});
            }
            Sets.push_back({Tree.NativeRoot() + kHardFolder + name, Tree.NativeRoot() + name});
            std::sort(Sets.back().begin(), Sets.back().end());
        }
        std::sort(Expected.begin(), Expected.end(), ByPath);
        std::sort(Sets.begin(), Sets.end());
    }
    void TearDown() override
    {
        for (const TParsedRecord& r : Expected)
            ::unlink(r.Path.constData());
    }
    static bool ByPath(const TParsedRecord& a, const TParsedRecord& b) { return a.Path < b.Path; }

    TTestTree Tree;
    std::vector<TParsedRecord> Expected;  // by path
    TParsedSets Sets;                     // as -d numbers them: by first member's path
};

// Every format, streamed and read back as a script would, names every file exactly once; the
// duplicates lists give every set, numbered by first member, in every format.
TEST_F(CliHardNames, EveryFormatCarriesEveryName)
{
    std::vector<TParsedRecord> pathsOnly = Expected;
    for (TParsedRecord& r : pathsOnly)
        r.Size = -1;
    struct TCase {
        QStringList Options;
        std::vector<TParsedRecord> (*Parse)(const QByteArray&);
        TParsedSets (*ParseSets)(const QByteArray&);
        const std::vector<TParsedRecord>& Want;
    };
    const TCase cases[] = {
        {{}, ParseTxtList, ParseTxtSets, pathsOnly},
        {{"-f", "csv"}, ParseCsvList, ParseCsvSets, Expected},
        {{"--format=json"}, ParseJsonList, ParseJsonSets, Expected},
        {{"-0"}, ParsePrint0List, ParsePrint0Sets, pathsOnly},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options.join(QLatin1Char(' ')).toStdString());
        const TRun list = RunCli(QStringList{"-q"} + c.Options + QStringList{Tree.Root()});
        EXPECT_EQ(list.Code, 0) << list.Err.constData();
        std::vector<TParsedRecord> got = c.Parse(list.Out);
        std::sort(got.begin(), got.end(), ByPath);
        EXPECT_EQ(got, c.Want);

        const TRun dups = RunCli(QStringList{"-q", "-d"} + c.Options + QStringList{Tree.Root()});
        EXPECT_EQ(dups.Code, 0) << dups.Err.constData();
        EXPECT_EQ(c.ParseSets(dups.Out), Sets);
    }
}

// A name that would forge a set boundary in a list with raw line ends: stripping CRs, as a
// script reading the txt list on Linux does, still never gives a line naming "victim" alone,
// nor a csv line whose name field is "victim".
TEST(Cli, ANameCannotForgeASet)
{
    TTestTree tree;
    tree.WriteFile("victim", "not a copy");
    tree.WriteFile("b\r\n\r\nx\r\nvictim", "copy");
    tree.WriteFile("c", "copy");
    const QByteArray root = tree.NativeRoot();

    const TRun txt = RunCli({"-q", "-d", tree.Root()});
    EXPECT_EQ(ParseTxtSets(txt.Out), TParsedSets({{root + "b\r\n\r\nx\r\nvictim", root + "c"}}));
    for (const QByteArray& line : QByteArray(txt.Out).replace('\r', "").split('\n'))
        EXPECT_NE(line, root + "victim");

    const TRun csv = RunCli({"-q", "-d", "-f", "csv", tree.Root()});
    EXPECT_EQ(CrLfLines(csv.Out).size(), 2);
    for (const QByteArray& line : QByteArray(csv.Out).replace('\r', "").split('\n'))
        EXPECT_FALSE(line.contains("\tvictim\t")) << line.constData();
}

// A tree built to race: the same names in many folders, equal contents across folders, and
// all sizes equal, searched by many threads. -d and every --sort give the same bytes on every
// run, in the documented order: sets by first member's path, members by path; sort ties by
// full path.
TEST(Cli, OutputIsTheSameOnEveryRun)
{
    TTestTree tree;
    std::vector<std::pair<QByteArray, QByteArray>> files;  // (name, full path)
    for (int d = 0; d < 12; ++d) {
        const QByteArray dir = "dir" + QByteArray::number(d);
        tree.MakeDir(dir);
        for (int f = 0; f < 40; ++f) {
            // Names of one length and one case, which every locale orders alike.
            const QByteArray name =
                "n" + QByteArray::number(f % 20).rightJustified(2, '0') + (f < 20 ? "a" : "b");
            tree.WriteFile(dir + "/" + name, "c" + QByteArray::number(f % 7));
            files.push_back({name, tree.NativeRoot() + dir + "/" + name});
        }
    }
    auto paths = [&](auto less) {
        std::sort(files.begin(), files.end(), less);
        QByteArray out;
        for (const auto& f : files)
            out += f.second + "\r\n";
        return out;
    };
    const QByteArray byName = paths([](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    const QByteArray byPath =
        paths([](const auto& a, const auto& b) { return a.second < b.second; });
    const std::pair<QStringList, QByteArray> cases[] = {
        {{"-s", "name"}, byName},
        {{"-s", "size"}, byPath},  // every size is 2: all ties
        {{"-s", "path"}, byPath},  // ties within a folder
        {{"-d"}, {}},
        {{"-d", "-f", "csv"}, {}},
    };
    for (const auto& [options, want] : cases) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const QStringList args = QStringList{"-q", "-t", "16"} + options + QStringList{tree.Root()};
        const TRun first = RunCli(args);
        EXPECT_EQ(first.Code, 0);
        if (!want.isEmpty()) {
            EXPECT_EQ(first.Out, want);
        }
        for (int run = 0; run < 3; ++run)
            EXPECT_EQ(RunCli(args).Out, first.Out);
    }
    const TParsedSets sets = ParseTxtSets(RunCli({"-q", "-d", tree.Root()}).Out);
    EXPECT_EQ(sets.size(), 7u);
    for (size_t i = 0; i < sets.size(); ++i) {
        EXPECT_TRUE(std::is_sorted(sets[i].begin(), sets[i].end()));
        if (i > 0) {
            EXPECT_LT(sets[i - 1].front(), sets[i].front());
        }
    }
}

// Starts the CLI with the streaming seam: it stops after printing its first records until
// `hold` (the write end of a pipe) is closed.
void StartHeld(QProcess& p, const QStringList& args, int holdRead)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SIFTERRA_CLI_TEST_HOLD_FD"), QStringLiteral("3"));
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([holdRead] { ::dup2(holdRead, 3); });
    StartCli(p, args);
}

QByteArray ReadFirstLine(QProcess& p)
{
    QByteArray out;
    while (!out.contains('\n') && (p.bytesAvailable() > 0 || p.waitForReadyRead(-1)))
        out += p.readAllStandardOutput();
    return out;
}

// One worker: the top folder (one file) is taken in first, and its sub-folders wait for the
// next dispatch. The seam holds the program right after that folder's line is printed, so the
// line is read while the search is still running; released, the search goes on.
TEST(Cli, TheListIsPrintedWhileTheSearchRuns)
{
    TTestTree tree;
    tree.WriteFile("first.txt", "1");
    tree.MakeDir("a");
    tree.MakeDir("b");
    for (const char* rel : {"a/x", "a/y", "b/z"})
        tree.WriteFile(rel, "2");
    const QByteArray root = tree.NativeRoot();
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted while held" : "released");
        int hold[2];
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        QProcess p;
        StartHeld(p, {"-t", "1", tree.Root()}, hold[0]);
        ::close(hold[0]);
        EXPECT_EQ(ReadFirstLine(p), root + "first.txt\r\n");
        EXPECT_EQ(p.state(), QProcess::Running);
        // Interrupted: the hold ends by the signal alone.
        if (interrupt)
            p.terminate();
        else
            ::close(hold[1]);
        ASSERT_TRUE(p.waitForFinished(-1));
        if (interrupt)
            ::close(hold[1]);
        const QByteArray rest = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        if (interrupt) {
            // Cancelled with the sub-folders still queued: nothing more, and 130.
            EXPECT_EQ(p.exitCode(), 130);
            EXPECT_EQ(rest, QByteArray());
            EXPECT_EQ(err, QByteArray("Scanned folders: 3, files found: 1\n"));
        } else {
            EXPECT_EQ(p.exitCode(), 0);
            QList<QByteArray> lines = rest.split('\n');
            std::sort(lines.begin(), lines.end());
            EXPECT_EQ(lines,
                      QList<QByteArray>({"", root + "a/x\r", root + "a/y\r", root + "b/z\r"}));
            EXPECT_EQ(err, QByteArray("Scanned folders: 3, files found: 4\n"));
        }
    }
}

// FILE in the searched folder: the list being written is never found as a file of the search
// (it is a temporary file until the list is complete), not even as an empty duplicate.
TEST(Cli, TheListFileIsNotAmongTheFilesItLists)
{
    TTestTree tree;
    tree.WriteFile("a", "same");
    tree.WriteFile("b", "same");
    tree.WriteFile("empty", "");
    const QByteArray root = tree.NativeRoot();
    const std::pair<QStringList, QByteArray> cases[] = {
        {{}, root + "a\r\n" + root + "b\r\n" + root + "empty\r\n"},
        {{"-d"}, root + "a\r\n" + root + "b\r\n"},
    };
    for (const auto& [options, want] : cases) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const QString list = tree.Path("list.txt");
        QFile::remove(list);
        const TRun r = RunCli(options + QStringList{"-o", list, tree.Root()});
        EXPECT_EQ(r.Code, 0);
        EXPECT_TRUE(r.Err.startsWith("Scanned folders: 1, files found: 3\n")) << r.Err.constData();
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        std::sort(lines.begin(), lines.end());
        QList<QByteArray> wanted = want.split('\n');
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(lines, wanted);
    }
}

// The exit status of each outcome, and which one wins when two happen in one run.
TEST(Cli, ExitStatusSaysWhatHappened)
{
    // Run as nobody where the test is root, so that "no right" holds.
    auto openTree = [](TTestTree& t) { ASSERT_EQ(::chmod(t.NativeRoot().constData(), 0755), 0); };
    TTestTree tree;
    tree.WriteFile("hit.txt", "a needle");
    openTree(tree);
    TTestTree locked;
    locked.WriteFile("hit.txt", "a needle");
    locked.WriteFile("locked", "x");  // no read right: "Cannot open file"
    ASSERT_EQ(::chmod((locked.NativeRoot() + "locked").constData(), 0), 0);
    openTree(locked);
    TTestTree folder;
    folder.WriteFile("hit.txt", "a needle");
    folder.MakeDir("shut");  // no read right: "Cannot open folder", and nothing else
    ASSERT_EQ(::chmod((folder.NativeRoot() + "shut").constData(), 0), 0);
    openTree(folder);
    TTestTree fifo;
    fifo.WriteFile("hit.txt", "a needle");
    fifo.MakeFifo("pipe");  // passed by: never opened, no line
    openTree(fifo);
    TTestTree broken;
    broken.WriteFile("hit.txt", "a needle");
    broken.MakeLink("gone", "link");  // "File not found" alone
    openTree(broken);
    const QString missing = tree.Path("missing/list.txt");
    const struct {
        const char* What;
        QStringList Args;
        int Code;
    } cases[] = {
        {"all read", {"-w", "needle", tree.Root()}, 0},
        {"nothing found", {"-m", "*.none", tree.Root()}, 0},
        {"a file that could not be opened", {"-w", "needle", locked.Root()}, 3},
        {"the same, sorted", {"-s", "name", "-w", "needle", locked.Root()}, 3},
        {"only a folder that could not be opened", {folder.Root()}, 3},
        {"a FIFO in a word search", {"-w", "needle", fifo.Root()}, 0},
        {"only a file not found", {"-w", "needle", broken.Root()}, 0},
        {"list not written", {"-o", missing, tree.Root()}, 1},
        {"list not written beats unread", {"-o", missing, "-w", "needle", locked.Root()}, 1},
        {"usage", {"-m", "a/b", tree.Root()}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TRun r = RunCliAsNobody(QStringList{"-q"} + c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err.constData();
    }
    ::chmod((folder.NativeRoot() + "shut").constData(), 0755);
}

// -x leaves out what is mounted below FOLDER. Needs a file system mounted in /dev (as /dev/pts)
// that holds a file, so that a walk that wanders shows; skipped where there is none.
TEST(Cli, OneFileSystemStaysOnFoldersDevice)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
    struct stat dev {};
    ASSERT_EQ(::stat("/dev", &dev), 0);
    QByteArray mountPoint;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        struct stat st {};
        if (f.size() < 2 || !f[1].startsWith("/dev/") || f[1].count('/') != 2 ||
            ::stat(f[1].constData(), &st) != 0 || st.st_dev == dev.st_dev)
            continue;
        if (!RunCli({"-q", "-n", "-m", "*", QString::fromLatin1(f[1])}).Out.isEmpty()) {
            mountPoint = f[1] + "/";
            break;
        }
    }
    if (mountPoint.isEmpty())
        GTEST_SKIP() << "no file system with a file in it mounted in /dev";

    const TRun wanders = RunCli({"-q", "-m", "*", "/dev"});
    EXPECT_TRUE(wanders.Out.contains("\n" + mountPoint));
    const TRun stays = RunCli({"-q", "-x", "-m", "*", "/dev"});
    EXPECT_EQ(stays.Code, 0);
    EXPECT_FALSE(stays.Out.isEmpty());
    for (const TParsedRecord& r : ParseTxtList(stays.Out))
        EXPECT_FALSE(r.Path.startsWith(mountPoint)) << r.Path.constData();
}

}  // namespace
