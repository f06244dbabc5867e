// sifterra-cli: the search engine and coordinator without a window.
#include "app/cliargs.h"
#include "app/consoleview.h"
#include "platform/text8.h"
#include "platform/wholefile.h"
#include "search/coordinator.h"
#include "search/grouping.h"
#include "search/listexport.h"
#include "search/ordering.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sifterra;

namespace {

int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;

void OnSignal(int)
{
    g_signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP cancel like the Cancel button; they reach the event loop through
// a pipe. Installed before anything else runs, so none is lost to the default action. No
// SA_RESTART: a write blocked on a reader that does not read returns, so it can be stopped.
bool InstallSignalHandlers()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Standard input, output or error may have been closed by whoever started us; a descriptor
// opened later would then take the number, and the list would go into it. Each closed one is
// held by /dev/null instead. Returns whether standard output was closed.
bool HoldClosedStandardDescriptors()
{
    bool outClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            outClosed = true;
        const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    return outClosed;
}

// Where the list goes: standard output, or FILE replaced all or nothing at the end.
class TListOutput {
public:
    // False with the message on standard error and nothing written when it cannot be opened.
    bool Open(const QString& file, bool stdoutClosed)
    {
        FFile = file;
        if (file.isEmpty() && stdoutClosed)
            FReason = QStringLiteral("standard output is closed");
        else if (!file.isEmpty())
            FWriter.Open(file, FReason);
        FFailed = !FReason.isEmpty();
        // A signal stops a write that waits for a reader.
        FWriter.Interrupted = [] { return g_signalled != 0; };
        return !FFailed;
    }

    // False once a write failed or was stopped by a signal; nothing is written after that.
    bool Write(const QByteArray& bytes)
    {
        if (FFailed || FStopped)
            return false;
        if (g_signalled) {
            FStopped = true;
            return false;
        }
        const bool ok = FFile.isEmpty() ? WriteToStdout(bytes)
                                        : FWriter.Write(bytes.constData(), bytes.size(), FReason);
        if (!ok) {
            if (g_signalled)
                FStopped = true;
            else
                FFailed = true;
        }
        return ok;
    }

    bool Commit()
    {
        if (!FFailed && !FStopped && !FFile.isEmpty() && !FWriter.Commit(FReason))
            (g_signalled ? FStopped : FFailed) = true;
        return !FFailed && !FStopped;
    }

    bool Failed() const { return FFailed; }
    // Whether a listed path is the temporary file this list is being written to: found by a
    // search of the folder that holds FILE, but gone once the list is complete.
    bool IsOwnTemporaryFile(const QString& path)
    {
        const QByteArray& temp = FWriter.TemporaryPath();
        if (temp.isEmpty() || !path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)
                                   .startsWith(QLatin1String(".sifterra-")))
            return false;
        struct stat a {
        }, b{};
        return ::stat(temp.constData(), &a) == 0 &&
               ::stat(ToNativePath(path).constData(), &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
    }
    // A signal stopped a write: no message is due, and FILE is left as it was.
    bool StoppedBySignal() const { return FStopped; }
    QString Message() const
    {
        return FFile.isEmpty()
                   ? QStringLiteral("cannot write the list to standard output: %1").arg(FReason)
                   : CannotCreateMessage(FFile, FReason);
    }

private:
    bool WriteToStdout(const QByteArray& bytes)
    {
        const char* p = bytes.constData();
        size_t left = size_t(bytes.size());
        while (left > 0) {
            if (g_signalled)
                return false;  // stopped by a signal: the caller exits 130
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                FReason = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            p += n;
            left -= size_t(n);
        }
        return true;
    }

    QString FFile;  // empty: standard output
    TWholeFileWriter FWriter;
    QString FReason;
    bool FFailed = false;
    bool FStopped = false;
};

// The test seam of the streamed list: with SIFTERRA_CLI_TEST_HOLD_FD naming a descriptor, the
// program stops once its first records are printed, in the middle of the search, until that
// descriptor reaches its end or a signal comes. A test then reads the first line while the
// search cannot have ended.
bool HoldingForTest()
{
    static const bool holding = qEnvironmentVariableIsSet("SIFTERRA_CLI_TEST_HOLD_FD");
    return holding;
}

void HoldForTest()
{
    static bool held = false;
    bool given = false;
    const int fd = qEnvironmentVariableIntValue("SIFTERRA_CLI_TEST_HOLD_FD", &given);
    if (held || !given)
        return;
    held = true;
    // Until the descriptor ends or a signal's byte is in the signal pipe (whichever thread the
    // signal reached); the byte stays there for the event loop.
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0)
            break;
        char byte;
        if (fds[0].revents != 0 && ::read(fd, &byte, 1) <= 0)
            break;
    }
    ::close(fd);
}

// Writes "sifterra-cli: MESSAGE" to standard error.
void SayError(const QString& message)
{
    std::fprintf(stderr, "sifterra-cli: %s\n", EncodeText8(message).constData());
}

// One search of the command line: its signals, its progress line, the list printed as the
// results are taken in, and what is printed once the search is over.
class TCliSearch {
public:
    TCliSearch(QCoreApplication& app, TCliOptions& opt, TListOutput& output, bool streamed,
               bool stdoutClosed);
    // Searches until the end or a cancel, writes what is still to be written, and returns the
    // exit code.
    int Run();

private:
    void WatchSignals();
    void ShowProgress();
    void TakeFiles(const QStringList& paths);
    void PostFlush();
    bool Flush();
    void CancelSearch();
    void AnswerSignal();
    void Start();
    bool WriteHeldList();
    int Report(bool written);

    QCoreApplication& FApp;
    TCliOptions& FOpt;
    TListOutput& FOutput;
    const bool FStreamed;
    const bool FStdoutClosed;
    qint64 FNotListed = 0;  // our own temporary file, met by the search
    TConsoleView FView;
    TSearchCoordinator FCoord;
    bool FInterrupted = false;
    bool FEnded = false;
    QSocketNotifier FSignals;
    QTimer FProgress;
    QByteArray FChunk;  // lines not written yet
    bool FFlushPosted = false;
};

TCliSearch::TCliSearch(QCoreApplication& app, TCliOptions& opt, TListOutput& output, bool streamed,
                       bool stdoutClosed)
    : FApp(app), FOpt(opt), FOutput(output), FStreamed(streamed), FStdoutClosed(stdoutClosed),
      FView(opt), FCoord(FView), FSignals(g_signalPipe[0], QSocketNotifier::Read)
{
    FView.ProgressEnabled = !opt.Quiet && ::isatty(STDERR_FILENO);
    FCoord.SetMaxThreads(opt.Threads);
    FCoord.SetOneFileSystem(opt.OneFileSystem);
    FCoord.SetDigestCache(opt.DigestCache);
    QObject::connect(&FCoord, &TSearchCoordinator::ControlsReset, &FApp, [this](int) {
        if (!FEnded) {
            FEnded = true;
            QCoreApplication::quit();
        }
    });
    WatchSignals();
    ShowProgress();
    // Without --sort and --duplicates the list is printed as the results are taken in, and
    // nothing of it is kept: memory stays flat however many files are found.
    if (streamed)
        FView.FilesTaken = [this](const QStringList& paths) { TakeFiles(paths); };
}

void TCliSearch::WatchSignals()
{
    QObject::connect(&FSignals, &QSocketNotifier::activated, &FApp, [this] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        AnswerSignal();
    });
}

void TCliSearch::ShowProgress()
{
    if (!FView.ProgressEnabled)
        return;
    QObject::connect(&FProgress, &QTimer::timeout, &FApp, [this] {
        if (FCoord.Digesting())
            FView.DrawDigestProgress(FCoord.DigestBytesDone(), FCoord.DigestBytesTotal());
        else
            FView.DrawProgress(FCoord.FolCount(), int(FCoord.FileCount()), FCoord.PoolSize());
    });
    FProgress.start(100);
}

// The lines of the folders taken in during one turn of the event loop go out in one write at
// its end (or once a chunk is large): as soon as the search hands them over, without a system
// call for each folder.
void TCliSearch::TakeFiles(const QStringList& paths)
{
    if (FOutput.Failed() || FOutput.StoppedBySignal())
        return;
    // Lines are made against the root as the search normalised it.
    const TMainListLines lines(FOpt.Format, SearchRoot());
    const bool fill = lines.NeedsFilledRecords();
    for (const QString& path : paths) {
        if (FOutput.IsOwnTemporaryFile(path)) {
            ++FNotListed;
            continue;
        }
        TFileInfo record;
        record.PathName = path;
        if (fill)
            FillFileInfo(&record, SearchRoot());
        lines.Append(FChunk, record);
        if (FChunk.size() >= (1 << 20) && !Flush())
            return;
    }
    if (HoldingForTest()) {
        if (!FChunk.isEmpty() && !Flush())
            return;
        HoldForTest();
        // A signal that ended the hold cancels the search before another job goes out, as a
        // signal that came while the folder was listed would have.
        if (g_signalled && !FInterrupted) {
            FInterrupted = true;
            g_signalled = 0;
            FCoord.StopAllThreads();
        }
    } else if (!FChunk.isEmpty() && !FFlushPosted) {
        PostFlush();
    }
}

void TCliSearch::PostFlush()
{
    FFlushPosted = true;
    QMetaObject::invokeMethod(
        &FApp,
        [this] {
            FFlushPosted = false;
            if (!FChunk.isEmpty())
                Flush();
        },
        Qt::QueuedConnection);
}

bool TCliSearch::Flush()
{
    // A signal that came between writes cancels the search; the list goes on.
    if (g_signalled)
        AnswerSignal();
    FView.EraseProgress();
    const bool ok = FOutput.Write(FChunk);
    // Kept at its size: the next turn's lines fill memory already there, not new pages.
    FChunk.truncate(0);
    if (!ok)
        CancelSearch();
    return ok;
}

// Cancels the search once it may be (never from inside the intake of results).
void TCliSearch::CancelSearch()
{
    QTimer::singleShot(0, &FApp, [this] {
        FCoord.RunAfterGrouping([this] {
            if (FCoord.Finding())
                FCoord.StopAllThreads();
        });
    });
}

// The first signal cancels the search, and what has been taken in is still printed; a further
// one stops the writing.
void TCliSearch::AnswerSignal()
{
    if (FInterrupted)
        return;
    FInterrupted = true;
    g_signalled = 0;
    CancelSearch();
}

void TCliSearch::Start()
{
    if (FInterrupted || g_signalled) {
        // Interrupted before the search began: nothing to search for.
        FInterrupted = true;
        QCoreApplication::quit();
        return;
    }
    FCoord.StartBtClick();
}

int TCliSearch::Run()
{
    QTimer::singleShot(0, &FApp, [this] { Start(); });
    FApp.exec();
    if (!FChunk.isEmpty())
        Flush();
    FProgress.stop();
    FView.EraseProgress();

    // An interrupted duplicates run prints no sets, whenever the signal came: sets from a
    // search the user stopped could be taken for all there are.
    if (FInterrupted)
        FView.Duplicates.clear();
    // A signal that cancelled the search has been answered: what was taken in is printed. A
    // signal from here on stops the writing.
    if (FInterrupted && !FOutput.StoppedBySignal())
        g_signalled = 0;
    return Report(WriteHeldList());
}

// What was not printed as it came: the duplicates, or the sorted list, as the window would save
// them, in an order that is the same on every run. False when the list could not be written.
bool TCliSearch::WriteHeldList()
{
    const TChunkSink sink = [this](const QByteArray& bytes) { return FOutput.Write(bytes); };
    if (!FStreamed)
        FOutput.Open(FOpt.Output, FStdoutClosed);  // a failure is said below, as any write's
    if (FOpt.Duplicates) {
        OrderSetsByPath(FView.Duplicates);
        FillEmptyRecords(FView.Duplicates);
        WriteDuplicateList(FView.Duplicates, FOpt.Format, SearchRoot(), sink);
    } else if (FOpt.SortColumn >= 0) {
        QList<TFileInfo*> sorted = FCoord.Files();
        FillEmptyRecords(sorted);
        SortFileList(sorted, FOpt.SortColumn, TTieOrder::FullPath);
        WriteMainList(sorted, FOpt.Format, SearchRoot(), sink);
    }
    return FOutput.Commit();
}

// The write error and the summary on standard error; the exit code.
int TCliSearch::Report(bool written)
{
    const int folders = FCoord.FolCount();
    const qint64 files = FCoord.FileCount() - FNotListed;
    // No sets are printed after an interruption, so none are counted.
    const qsizetype setCount =
        FView.Duplicates.isEmpty() ? 0 : qsizetype(FCoord.DuplicateSetCount());
    const qsizetype inSets = FView.Duplicates.size();

    if (FOutput.StoppedBySignal()) {
        // The writing was stopped by a signal: no message, no summary, and no partial FILE.
        FCoord.FormClose();
        return kExitInterrupted;
    }
    int code = FInterrupted || g_signalled ? kExitInterrupted
               : FView.Failed              ? kExitWrite
               : FView.ReadFailures() > 0  ? kExitUnreadable
                                           : kExitOk;
    if (!written) {
        SayError(FOutput.Message());
        code = kExitWrite;
    }
    if (!FOpt.Quiet) {
        std::fprintf(stderr, "Scanned folders: %d, files found: %lld\n", folders,
                     static_cast<long long>(files));
        if (FOpt.Duplicates)
            std::fprintf(stderr, "Duplicate sets: %lld, files in sets: %lld\n",
                         static_cast<long long>(setCount), static_cast<long long>(inSets));
    }
    FCoord.FormClose();
    return code;
}

// Arguments are bytes: taken as given, undecodable bytes included.
QStringList Arguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << FromNativePath(argv[i]);
    return args;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool stdoutClosed = HoldClosedStandardDescriptors();
    if (!InstallSignalHandlers()) {
        std::fputs("sifterra-cli: cannot set up signal handling\n", stderr);
        return kExitUsage;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sifterra-cli"));
    TCliOptions opt;
    if (const std::optional<int> code = ParseArgs(Arguments(argc, argv), opt))
        return *code;

    // A streamed list is opened before the search, and one with nowhere to go costs no search.
    // Sorted lists and sets are opened once the search is over: a file made now would be found
    // by it (an empty one even as a duplicate).
    const bool streamed = !opt.Duplicates && opt.SortColumn < 0;
    TListOutput output;
    if (streamed && !output.Open(opt.Output, stdoutClosed)) {
        SayError(output.Message());
        return kExitWrite;
    }
    TCliSearch search(app, opt, output, streamed, stdoutClosed);
    return search.Run();
}
