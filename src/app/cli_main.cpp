// sifterra-cli: the search engine and coordinator without a window.
#include "app/cliactions.h"
#include "app/cliargs.h"
#include "app/consoleview.h"
#include "platform/fdbudget.h"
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

// What the program needs open to search at all: the event loop's own, the list, what writing
// it takes, and one worker's job.
constexpr size_t kDescriptorsToRun = 4 + TDescriptorBudget::kWorkerLeast;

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
// SA_RESTART: a write blocked on a reader that does not read returns, so it can be stopped. A
// signal that was ignored when the program started (nohup, a shell's background job) stays
// ignored, as whoever started us asked.
bool InstallSignalHandlers()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &sa, nullptr);
    }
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

// Where the list goes: standard output (or another open descriptor named as FILE), or FILE
// replaced all or nothing at the end.
class TListOutput {
public:
    // False with the message on standard error and nothing written when it cannot be opened.
    bool Open(const QString& file, bool stdoutClosed)
    {
        FFile = file;
        FStream = file.isEmpty() || TWholeFileWriter::NamesDescriptor(file);
        // A signal stops a write that waits for a reader, and its byte in the signal pipe
        // wakes that wait even when it lands just before it.
        FWriter.Interrupted = [] { return g_signalled != 0; };
        FWriter.WakeFd = g_signalPipe[0];
        if (file.isEmpty() && stdoutClosed)
            FReason = QStringLiteral("standard output is closed");
        else
            FWriter.Open(file.isEmpty() ? QStringLiteral("/dev/stdout") : file, FReason);
        FFailed = !FReason.isEmpty();
        if (FFailed && FWriter.Error() == EPIPE && FStream)
            FReaderGone = true;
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
        if (FWriter.Write(bytes, FReason))
            return true;
        if (g_signalled)
            FStopped = true;
        else if (FWriter.Error() == EPIPE && FStream)
            FReaderGone = FFailed = true;
        else
            FFailed = true;
        return false;
    }

    // The list is complete: FILE takes its place now. Without it (a run that did not end
    // normally, a signal before this point) FILE stays as it was; what went to a stream stays
    // written. Once FILE has taken its place the run has ended normally, whatever signal comes
    // after.
    bool Commit()
    {
        if (g_signalled && !FFailed)
            FStopped = true;
        if (!FFailed && !FStopped && !FWriter.Commit(FReason))
            (g_signalled ? FStopped : FFailed) = true;
        FCommitted = !FFailed && !FStopped;
        return FCommitted;
    }
    bool Committed() const { return FCommitted; }
    void Discard() { FWriter.Discard(); }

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
    // The reader of a stream has gone (a pipe closed early, as `| head -1` does): the program
    // ends quietly, as if the list had been written.
    bool ReaderGone() const { return FReaderGone; }
    QString Message() const
    {
        return FFile.isEmpty()
                   ? QStringLiteral("cannot write the list to standard output: %1").arg(FReason)
                   : CannotCreateMessage(FFile, FReason);
    }

private:
    QString FFile;  // empty: standard output
    bool FStream = true;
    TWholeFileWriter FWriter;
    QString FReason;
    bool FFailed = false;
    bool FStopped = false;
    bool FReaderGone = false;
    bool FCommitted = false;
};

// Whether the duplicates list shows more than paths: only csv and json give each file its MD5,
// size and times; txt, -0 and the action lines need neither a digest nor a look at a file.
bool ShowsFileDetails(const TCliOptions& opt)
{
    return !opt.Act.Action && (opt.Format == TListFormat::Csv || opt.Format == TListFormat::Json);
}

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
    bool FFolderGone = false;
    QSocketNotifier FSignals;
    QTimer FProgress;
    QByteArray FChunk;  // lines not written yet
    bool FFlushPosted = false;
    TActReport FActs;  // --act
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
    FCoord.SetDigestsShown(ShowsFileDetails(opt));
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
    // The start found no folder (it went away since the arguments were read): nothing else
    // would end the loop.
    if (!FCoord.Finding() && !FEnded) {
        FFolderGone = true;
        QCoreApplication::quit();
    }
}

int TCliSearch::Run()
{
    QTimer::singleShot(0, &FApp, [this] { Start(); });
    FApp.exec();
    if (FFolderGone) {
        FCoord.FormClose();
        SayError(QStringLiteral("'%1' is not a folder").arg(FOpt.Folder));
        return kExitUsage;
    }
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
    const bool toStream = FOpt.Output.isEmpty() || TWholeFileWriter::NamesDescriptor(FOpt.Output);
    if ((FInterrupted || g_signalled) && !toStream) {
        // An interrupted run leaves FILE exactly as it was: only a run that ends normally
        // replaces it.
        FOutput.Discard();
        return true;
    }
    if (!FStreamed)
        FOutput.Open(FOpt.Output, FStdoutClosed);  // a failure is said below, as any write's
    if (FOpt.Duplicates) {
        OrderSetsByPath(FView.Duplicates);
        // A record is filled by a look at its full path.
        if (ShowsFileDetails(FOpt))
            FillEmptyRecords(FView.Duplicates);
        if (FOpt.Act.Action)  // the sets are acted on; a signal stops between files
            FActs = ActOnSets(
                FView.Duplicates, FOpt.Act, FOpt.Format,
                [this](const TFileInfo* f) { return FCoord.ReadStamp(f); }, sink,
                [] {
                    if (g_signalled == 0)
                        return false;
                    g_signalled = 0;  // answered: the lines of the files done are written
                    return true;
                });
        else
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

    if (FOutput.StoppedBySignal() || FOutput.ReaderGone()) {
        // The writing was stopped by a signal (no partial FILE), or the reader has all it
        // wanted: no message and no summary.
        FCoord.FormClose();
        return FOutput.ReaderGone() && !FInterrupted ? kExitOk : kExitInterrupted;
    }
    const bool interrupted = FInterrupted || (g_signalled && !FOutput.Committed());
    int code = interrupted                 ? kExitInterrupted
               : FView.Failed              ? kExitWrite
               : FCoord.SearchIncomplete() ? kExitIncomplete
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
        if (FOpt.Act.Action)
            PrintActSummary(FActs);
    }
    code = ActExitCode(code, FActs);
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
        if (ShortOfDescriptors(errno)) {
            SayError(TSearchCoordinator::TooFewDescriptorsText());
            return kExitIncomplete;
        }
        std::fputs("sifterra-cli: cannot set up signal handling\n", stderr);
        return kExitUsage;
    }
    TCliOptions opt;
    if (const std::optional<int> code = ParseArgs(Arguments(argc, argv), opt))
        return *code;
    // Checked before the event loop is made, which aborts the program when it finds no
    // descriptor for itself: a limit too low to run one worker is said, never waited out.
    if (TDescriptorBudget::FreeNow() < kDescriptorsToRun) {
        SayError(TSearchCoordinator::TooFewDescriptorsText());
        return kExitIncomplete;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sifterra-cli"));

    // A streamed list is opened before the search, and one with nowhere to go costs no search.
    // Sorted lists and sets are opened once the search is over: a file made now would be found
    // by it (an empty one even as a duplicate); but where it could not be made is known now.
    const bool streamed = !opt.Duplicates && opt.SortColumn < 0;
    TListOutput output;
    if (streamed && !output.Open(opt.Output, stdoutClosed)) {
        if (output.ReaderGone())
            return kExitOk;
        SayError(output.Message());
        return kExitWrite;
    }
    QString reason;
    if (!streamed && !opt.Output.isEmpty() && !TWholeFileWriter::CanOpen(opt.Output, reason)) {
        SayError(CannotCreateMessage(opt.Output, reason));
        return kExitWrite;
    }
    TCliSearch search(app, opt, output, streamed, stdoutClosed);
    return search.Run();
}
