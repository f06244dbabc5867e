// Runs the built sifterra-cli with --act on small trees: its exact lines, its refusals, its
// exit codes, and a signal while a file is under way.
#include "clirun.h"
#include "platform/text8.h"
#include "testtree.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The trash of these runs is a folder of the test's own.
QProcessEnvironment Environment(const QString& dataHome)
{
    // Starting from the full system environment keeps whatever the program needs to run; only the
    // two folders below are replaced, so a trash run cannot reach the user's own trash or cache.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dataHome + QStringLiteral("/cache"));
    return env;
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool Exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Equal numbers mean two names of one file only within one file system, and only for paths that
// exist.
ino_t Inode(const QByteArray& path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st.st_ino;
}

// The last line of standard error: the summary.
QByteArray LastLine(const QByteArray& err)
{
    // Trimming drops the final newline first; otherwise the last piece of the split would be empty
    // instead of the summary.
    const QList<QByteArray> lines = err.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// Two sets: "x" (a/x, b/t<TAB>z, b/x) and "yy" (c/y, c/y2); one file alone.
class CliActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"a", "b", "c", "lib"})
            Tree.MakeDir(dir);
        Tree.WriteFile("a/x", "xxx");
        // The tab in this name makes the list output show how it escapes its own field separator.
        Tree.WriteFile("b/t\tz", "xxx");
        Tree.WriteFile("b/x", "xxx");
        Tree.WriteFile("c/y", "yyyyy");
        Tree.WriteFile("c/y2", "yyyyy");
        Tree.WriteFile("alone", "just one");
        Root = Tree.NativeRoot();
    }
    TRun Run(const QStringList& args)
    {
        return RunCli(args, Environment(DataHome.path()));
    }
    // The folder does not exist until a run puts something in it, which the dry run test relies
    // on.
    QByteArray Trash() const { return DataHome.path().toLocal8Bit() + "/Trash/"; }

    TTestTree Tree;
    // Kept apart from Tree, so that trashed files do not turn up as duplicates in a later search
    // of the same test.
    QTemporaryDir DataHome;
    QByteArray Root;
};

}  // namespace

TEST_F(CliActions, ContradictoryOrWrongOptionsAreUsageErrors)
{
    const QString root = Tree.Root();
    const struct {
        QStringList Args;
        const char* Message;
    } cases[] = {
        {{"--act", "delete", root}, "--act needs --duplicates"},
        {{"-d", "--keep", "oldest", root}, "--keep needs --act"},
        {{"-d", "--protect", root, root}, "--protect needs --act"},
        {{"-d", "--dry-run", root}, "--dry-run needs --act"},
        {{"-d", "--act", "shred", root}, "--act takes trash, delete, link or reflink, not 'shred'"},
        {{"-d", "--act", "delete", "--keep", "last", root},
         "--keep takes first, oldest or newest, not 'last'"},
        {{"-d", "--act", "delete", "--protect", root + "nowhere", root},
         "--protect needs an existing folder"},
        {{"-d", root, "--act"}, "option --act needs a value"},
    };
    for (const auto& c : cases) {
        const TRun r = Run(c.Args);
        EXPECT_EQ(r.Code, 2) << c.Message;
        // Only the start is compared, so the program may print more after the message.
        EXPECT_TRUE(r.Err.startsWith(QByteArray("sifterra-cli: ") + c.Message))
            << r.Err.constData();
        EXPECT_EQ(r.Out, QByteArray());
    }
    // A delete that went ahead despite its wrong options would have removed b/x, since a/x is the
    // copy kept by default.
    EXPECT_TRUE(Exists(Root + "b/x"));
}

TEST_F(CliActions, DeleteWritesOneEscapedLinePerFileAndTheSummary)
{
    const TRun r = Run({"-d", "--act", "delete", Tree.Root()});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    // Fields are action, file acted on and file kept, split by tabs and ended by CRLF. The first
    // path of each set is kept, and b/t<TAB>z comes before b/x because t sorts before x.
    EXPECT_EQ(r.Out, "delete\t" + Root + "b/t\\tz\t" + Root + "a/x\r\n" + "delete\t" + Root +
                         "b/x\t" + Root + "a/x\r\n" + "delete\t" + Root + "c/y2\t" + Root +
                         "c/y\r\n");
    // Two copies of 3 bytes and one of 5 are removed: 3 + 3 + 5 = 11.
    EXPECT_EQ(LastLine(r.Err), QByteArray("Acted on 3 files, freed 11 bytes; refused 0"));
    EXPECT_TRUE(Exists(Root + "a/x"));
    EXPECT_TRUE(Exists(Root + "c/y"));
    EXPECT_FALSE(Exists(Root + "b/x"));
    EXPECT_FALSE(Exists(Root + "b/t\tz"));
    EXPECT_FALSE(Exists(Root + "c/y2"));
    // Quiet: the lines only.
    Tree.WriteFile("a/x2", "xxx");
    // The first run left a/x and c/y without copies, so the new a/x2 forms the only set and gives
    // the only line.
    const TRun q = Run({"-q", "-d", "--act", "delete", Tree.Root()});
    EXPECT_EQ(q.Code, 0);
    EXPECT_EQ(q.Out, "delete\t" + Root + "a/x2\t" + Root + "a/x\r\n");
    EXPECT_EQ(q.Err, QByteArray());
}

TEST_F(CliActions, JsonLinesAndTheKeepRule)
{
    // This reverses the default choice: b/x is kept and a/x becomes the link. The name filter
    // leaves b/t<TAB>z and the other set out, hence a single line.
    Tree.Backdate("b/x");  // the oldest of its set
    const TRun r = Run(
        {"-q", "-d", "-f", "json", "--act", "link", "--keep", "oldest", "-m", "x", Tree.Root()});
    EXPECT_EQ(r.Code, 0) << r.Err.constData();
    EXPECT_EQ(r.Out, "{\"action\": \"link\", \"path\": {\"text\": \"" + Root +
                         "a/x\"}, \"kept\": {\"text\": \"" + Root + "b/x\"}, \"bytes\": 3}\n");
    // One inode under both names shows a hard link, not a fresh copy with equal bytes.
    EXPECT_EQ(Inode(Root + "a/x"), Inode(Root + "b/x"));
}

TEST_F(CliActions, DryRunPrintsWhatWouldBeDoneAndChangesNothing)
{
    // Taken before the dry run, so that a file removed and put back under the same name would also
    // be noticed.
    const ino_t inode = Inode(Root + "b/x");
    const TRun dry = Run({"-d", "--act", "trash", "--dry-run", Tree.Root()});
    EXPECT_EQ(dry.Code, 0);
    EXPECT_TRUE(Exists(Root + "b/x"));
    EXPECT_TRUE(Exists(Root + "c/y2"));
    EXPECT_EQ(Inode(Root + "b/x"), inode);
    EXPECT_FALSE(Exists(Trash()));
    EXPECT_EQ(LastLine(dry.Err), QByteArray("Acted on 3 files, freed 11 bytes; refused 0"));

    const TRun real = Run({"-d", "--act", "trash", Tree.Root()});
    EXPECT_EQ(real.Code, 0);
    // The dry run must have left the tree untouched for the real run to find the same sets and
    // print identical lines.
    EXPECT_EQ(real.Out, dry.Out);
    EXPECT_FALSE(Exists(Root + "b/x"));
    // Of the trashed files only b/x is called x, so it keeps its plain name in the trash.
    EXPECT_TRUE(Exists(Trash() + "files/x"));
    EXPECT_TRUE(Exists(Trash() + "info/x.trashinfo"));
    EXPECT_TRUE(Exists(Trash() + "files/y2"));
}

TEST_F(CliActions, ProtectedFilesAreNeverActedOn)
{
    // lib/x sorts after a/x and b/x, so without protection a/x would be kept; here the protected
    // file becomes the kept one and both others go.
    Tree.WriteFile("lib/x", "xxx");
    const TRun r =
        Run({"-q", "-d", "--act", "delete", "--protect", Tree.Path("lib"), "-m", "x", Tree.Root()});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, "delete\t" + Root + "a/x\t" + Root + "lib/x\r\n" + "delete\t" + Root +
                         "b/x\t" + Root + "lib/x\r\n");
    EXPECT_TRUE(Exists(Root + "lib/x"));
}

TEST_F(CliActions, RefusalsAreNamedAndExitFour)
{
    // Hard links share one owner and mode, so linking b/x to a/x would silently change its
    // permissions; the run refuses instead.
    ASSERT_EQ(::chmod((Root + "b/x").constData(), 0600), 0);
    const TRun r = Run({"-d", "--act", "link", "-m", "x", Tree.Root()});
    EXPECT_EQ(r.Code, 4);
    // Standard output lists only what was done; refusals go to standard error.
    EXPECT_EQ(r.Out, QByteArray());
    EXPECT_TRUE(r.Err.contains("Not done (" + Root + "b/x): owner or permissions differ\n"))
        << r.Err.constData();
    EXPECT_EQ(LastLine(r.Err), QByteArray("Acted on 0 files, freed 0 bytes; refused 1"));
    EXPECT_NE(Inode(Root + "b/x"), Inode(Root + "a/x"));

    // A memory file system cannot share storage.
    QTemporaryDir shm(QStringLiteral("/dev/shm/sifterra-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm for a file system that cannot share storage";
    const QByteArray s = shm.path().toLocal8Bit() + '/';
    // Each QFile closes at the end of its pass, which flushes the bytes to disk before the run
    // compares them.
    for (const char* name : {"a", "b"}) {
        QFile f(QString::fromLocal8Bit(s + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("same");
    }
    const TRun shared = Run({"-q", "-d", "--act", "reflink", shm.path()});
    EXPECT_EQ(shared.Code, 4);
    EXPECT_EQ(shared.Err, "Not done (" + s + "b): file system cannot share storage\n");
}

// The signal comes while the first file is under way: that file is finished and printed, no
// other is begun, and the program exits 130.
TEST_F(CliActions, ASignalStopsBetweenFiles)
{
    int held[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    QProcess p;
    QProcessEnvironment env = Environment(DataHome.path());
    env.insert(QStringLiteral("SIFTERRA_CLI_TEST_ACT_HOLD_FD"), QStringLiteral("3"));
    p.setProcessEnvironment(env);
    const int writeEnd = held[1];
    // Runs in the child between fork and exec. The copy at descriptor 3 lacks the close-on-exec
    // flag of the pipe ends, so it alone reaches the program.
    p.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 3); });
    StartCli(p, {"-q", "-d", "--act", "delete", Tree.Root()});
    ::close(held[1]);
    char byte = 0;
    // Blocks until the program reports that a file is under way. With the parent's write end
    // closed, a program that dies early gives 0 here instead of a hang.
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ::close(held[0]);
    p.terminate();
    const TRun r = FinishCli(p);
    EXPECT_EQ(r.Code, 130);
    EXPECT_EQ(r.Out, "delete\t" + Root + "b/t\\tz\t" + Root + "a/x\r\n");
    EXPECT_FALSE(Exists(Root + "b/t\tz"));
    // b/x belongs to the set already begun and c/y2 to the next, so the run stopped within a set,
    // not just between sets.
    EXPECT_TRUE(Exists(Root + "b/x"));
    EXPECT_TRUE(Exists(Root + "c/y2"));
}
