// sifterra-cli: the search engine and coordinator without a window.
#include "app/consoleview.h"
#include "platform/fileops.h"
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

constexpr int kExitOk = 0;
constexpr int kExitWrite = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;
constexpr int kExitInterrupted = 130;

const char kUsage[] =
    "Usage: sifterra-cli [OPTIONS] FOLDER\n"
    "Find files under FOLDER by a name mask, optionally only those holding a word, optionally\n"
    "grouping identical files by MD5.\n"
    "\n"
    "  -m, --mask MASK      file-name mask: '*' any run, '?' one character, case ignored;\n"
    "                       \"*.*\" (the default) matches every name; no '/' (names, not paths)\n"
    "  -n, --no-subfolders  scan FOLDER only\n"
    "  -x, --one-file-system  do not descend into folders on another file system\n"
    "  -w, --word WORD      keep only files whose bytes contain WORD (UTF-8)\n"
    "  -i, --ignore-case    with --word: A-Z match in either case; other bytes exactly\n"
    "  -d, --duplicates     print the sets of identical files instead of the list\n"
    "  -t, --threads N      at most N worker threads, 1 to 100 (default 16)\n"
    "  -s, --sort KEY       order the list by name, size or path, ties by full path\n"
    "                       (default: order of arrival, printed as found)\n"
    "  -f, --format FMT     txt: one full path per line (default); csv: tab-delimited table;\n"
    "                       json: JSON Lines, names exact. In txt and csv a TAB, CR or LF in\n"
    "                       a name is written as \\t, \\r or \\n\n"
    "  -0, --print0         each full path followed by a NUL byte, names exact (with -d one\n"
    "                       more NUL after each set)\n"
    "  -o, --output FILE    write the list to FILE instead of standard output ('-': stdout)\n"
    "  -q, --quiet          no progress line and no summary\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 done, 1 the list could not be written, 2 usage error, 3 done but\n"
    "something could not be read (a \"Cannot open\" or \"Cannot read\" line), 130 interrupted.\n";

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

int UsageError(const QString& message)
{
    std::fprintf(stderr, "sifterra-cli: %s\n", EncodeText8(message).constData());
    return kExitUsage;
}

// Parses the command line; returns an exit code when the program should stop at once.
std::optional<int> ParseArgs(const QStringList& args, TCliOptions& opt)
{
    QStringList positional;
    bool optionsDone = false;
    bool print0 = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString arg = args[i];
        if (optionsDone || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsDone = true;
            continue;
        }
        // Short options may be grouped ("-qd") and take a value glued or as the next word.
        QStringList names;
        std::optional<QString> inlineValue;
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                inlineValue = arg.mid(eq + 1);
                arg = arg.left(eq);
            }
            names << arg;
        } else {
            for (qsizetype k = 1; k < arg.size(); ++k) {
                const QString name = QStringLiteral("-") + arg[k];
                names << name;
                if (QStringLiteral("mwtsfo").contains(arg[k]) && k + 1 < arg.size()) {
                    inlineValue = arg.mid(k + 1);
                    break;
                }
            }
        }
        for (const QString& name : std::as_const(names)) {
            auto value = [&]() -> std::optional<QString> {
                if (inlineValue) {
                    QString v = *inlineValue;
                    inlineValue.reset();
                    return v;
                }
                if (i + 1 < args.size())
                    return args[++i];
                return std::nullopt;
            };
            auto is = [&](const char* s, const char* l) {
                return name == QLatin1String(s) || name == QLatin1String(l);
            };
            if (is("-h", "--help")) {
                std::fputs(kUsage, stdout);
                return kExitOk;
            }
            if (name == QLatin1String("--version")) {
                std::printf("sifterra-cli %s\n", SIFTERRA_VERSION);
                return kExitOk;
            }
            if (is("-n", "--no-subfolders")) {
                opt.SubFolders = false;
            } else if (is("-i", "--ignore-case")) {
                opt.IgnoreCase = true;
            } else if (is("-d", "--duplicates")) {
                opt.Duplicates = true;
            } else if (is("-q", "--quiet")) {
                opt.Quiet = true;
            } else if (is("-x", "--one-file-system")) {
                opt.OneFileSystem = true;
            } else if (is("-0", "--print0")) {
                print0 = true;
            } else if (is("-m", "--mask") || is("-w", "--word") || is("-t", "--threads") ||
                       is("-s", "--sort") || is("-f", "--format") || is("-o", "--output")) {
                const std::optional<QString> v = value();
                if (!v)
                    return UsageError(QStringLiteral("option %1 needs a value").arg(name));
                if (is("-m", "--mask")) {
                    if (v->contains(QLatin1Char('/')))
                        return UsageError(
                            QStringLiteral("a mask matches file names, not paths: '%1' holds '/'")
                                .arg(*v));
                    opt.Mask = *v;
                } else if (is("-w", "--word")) {
                    opt.Word = *v;
                } else if (is("-t", "--threads")) {
                    bool ok = false;
                    const int n = v->toInt(&ok, 10);
                    if (!ok || n < 1 || n > 100)
                        return UsageError(
                            QStringLiteral("--threads takes a whole number from 1 to 100, not '%1'")
                                .arg(*v));
                    opt.Threads = n;
                } else if (is("-s", "--sort")) {
                    if (*v == QLatin1String("name"))
                        opt.SortColumn = kSortByName;
                    else if (*v == QLatin1String("size"))
                        opt.SortColumn = kSortBySize;
                    else if (*v == QLatin1String("path"))
                        opt.SortColumn = kSortByPath;
                    else
                        return UsageError(
                            QStringLiteral("--sort takes name, size or path, not '%1'").arg(*v));
                } else if (is("-f", "--format")) {
                    if (*v == QLatin1String("txt"))
                        opt.Format = TListFormat::Txt;
                    else if (*v == QLatin1String("csv"))
                        opt.Format = TListFormat::Csv;
                    else if (*v == QLatin1String("json"))
                        opt.Format = TListFormat::Json;
                    else
                        return UsageError(
                            QStringLiteral("--format takes txt, csv or json, not '%1'").arg(*v));
                } else {
                    if (v->isEmpty())
                        return UsageError(QStringLiteral("--output needs a file name"));
                    // "-" is standard output; "./-" names a file called "-".
                    opt.Output = *v == QLatin1String("-") ? QString() : *v;
                }
            } else {
                return UsageError(QStringLiteral("unknown option '%1' (see --help)").arg(name));
            }
            if (inlineValue)
                return UsageError(QStringLiteral("option %1 takes no value").arg(name));
        }
    }
    if (print0)
        opt.Format = TListFormat::Print0;  // in place of any --format
    if (positional.isEmpty())
        return UsageError(QStringLiteral("missing FOLDER (see --help)"));
    if (positional.size() > 1)
        return UsageError(
            QStringLiteral("only one FOLDER may be given, not '%1'").arg(positional[1]));
    opt.Folder = positional[0];
    if (!DirectoryExists(opt.Folder))
        return UsageError(QStringLiteral("'%1' is not a folder").arg(opt.Folder));
    return std::nullopt;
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

    // Arguments are bytes: take them as given, undecodable bytes included.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << FromNativePath(argv[i]);
    TCliOptions opt;
    if (const std::optional<int> code = ParseArgs(args, opt))
        return *code;

    // A streamed list is opened before the search, and one with nowhere to go costs no search.
    // Sorted lists and sets are opened once the search is over: a file made now would be found
    // by it (an empty one even as a duplicate).
    const bool streamed = !opt.Duplicates && opt.SortColumn < 0;
    TListOutput output;
    if (streamed && !output.Open(opt.Output, stdoutClosed)) {
        std::fprintf(stderr, "sifterra-cli: %s\n", EncodeText8(output.Message()).constData());
        return kExitWrite;
    }
    qint64 notListed = 0;  // our own temporary file, met by the search

    TConsoleView view(opt);
    view.ProgressEnabled = !opt.Quiet && ::isatty(STDERR_FILENO);
    TSearchCoordinator coord(view);
    coord.SetMaxThreads(opt.Threads);
    coord.SetOneFileSystem(opt.OneFileSystem);

    bool interrupted = false;
    bool ended = false;
    QObject::connect(&coord, &TSearchCoordinator::ControlsReset, &app, [&](int) {
        if (!ended) {
            ended = true;
            QCoreApplication::quit();
        }
    });
    // Cancels the search once it may be (never from inside the intake of results).
    auto cancelSearch = [&] {
        QTimer::singleShot(0, &app, [&] {
            coord.RunAfterGrouping([&] {
                if (coord.Finding())
                    coord.StopAllThreads();
            });
        });
    };
    // The first signal cancels the search, and what has been taken in is still printed; a
    // further one stops the writing.
    auto answerSignal = [&] {
        if (interrupted)
            return;
        interrupted = true;
        g_signalled = 0;
        cancelSearch();
    };
    QSocketNotifier signals(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        answerSignal();
    });
    QTimer progress;
    if (view.ProgressEnabled) {
        QObject::connect(&progress, &QTimer::timeout, &app, [&] {
            if (coord.Digesting())
                view.DrawDigestProgress(coord.DigestBytesDone(), coord.DigestBytesTotal());
            else
                view.DrawProgress(coord.FolCount(), int(coord.FileCount()), coord.PoolSize());
        });
        progress.start(100);
    }

    // Without --sort and --duplicates the list is printed as the results are taken in, and
    // nothing of it is kept: memory stays flat however many files are found.
    // The lines of the folders taken in during one turn of the event loop go out in one write
    // at its end (or once a chunk is large): as soon as the search hands them over, without a
    // system call for each folder.
    QByteArray chunk;  // lines not written yet
    bool flushPosted = false;
    const std::function<bool()> flush = [&] {
        // A signal that came between writes cancels the search; the list goes on.
        if (g_signalled)
            answerSignal();
        view.EraseProgress();
        const bool ok = output.Write(chunk);
        chunk.clear();
        if (!ok)
            cancelSearch();
        return ok;
    };
    if (streamed) {
        view.FilesTaken = [&](const QStringList& paths) {
            if (output.Failed() || output.StoppedBySignal())
                return;
            // Lines are made against the root as the search normalised it.
            const TMainListLines lines(opt.Format, SearchRoot());
            const bool fill = lines.NeedsFilledRecords();
            for (const QString& path : paths) {
                if (output.IsOwnTemporaryFile(path)) {
                    ++notListed;
                    continue;
                }
                TFileInfo record;
                record.PathName = path;
                if (fill)
                    FillFileInfo(&record, SearchRoot());
                lines.Append(chunk, record);
                if (chunk.size() >= (1 << 20) && !flush())
                    return;
            }
            if (HoldingForTest()) {
                if (!chunk.isEmpty() && !flush())
                    return;
                HoldForTest();
                // A signal that ended the hold cancels the search before another job goes
                // out, as a signal that came while the folder was listed would have.
                if (g_signalled && !interrupted) {
                    interrupted = true;
                    g_signalled = 0;
                    coord.StopAllThreads();
                }
            } else if (!chunk.isEmpty() && !flushPosted) {
                flushPosted = true;
                QMetaObject::invokeMethod(
                    &app,
                    [&] {
                        flushPosted = false;
                        if (!chunk.isEmpty())
                            flush();
                    },
                    Qt::QueuedConnection);
            }
        };
    }

    QTimer::singleShot(0, &app, [&] {
        if (interrupted || g_signalled) {
            // Interrupted before the search began: nothing to search for.
            interrupted = true;
            QCoreApplication::quit();
            return;
        }
        coord.StartBtClick();
    });
    app.exec();
    if (!chunk.isEmpty())
        flush();
    progress.stop();
    view.EraseProgress();

    // An interrupted duplicates run prints no sets, whenever the signal came: sets from a
    // search the user stopped could be taken for all there are.
    if (interrupted)
        view.Duplicates.clear();
    // A signal that cancelled the search has been answered: what was taken in is printed. A
    // signal from here on stops the writing.
    if (interrupted && !output.StoppedBySignal())
        g_signalled = 0;

    // What was not printed as it came: the duplicates, or the sorted list, as the window would
    // save them, in an order that is the same on every run.
    const TChunkSink sink = [&](const QByteArray& bytes) { return output.Write(bytes); };
    if (!streamed)
        output.Open(opt.Output, stdoutClosed);  // a failure is said below, as any write's
    if (opt.Duplicates) {
        OrderSetsByPath(view.Duplicates);
        FillEmptyRecords(view.Duplicates);
        WriteDuplicateList(view.Duplicates, opt.Format, SearchRoot(), sink);
    } else if (opt.SortColumn >= 0) {
        QList<TFileInfo*> sorted = coord.Files();
        FillEmptyRecords(sorted);
        SortFileList(sorted, opt.SortColumn, TTieOrder::FullPath);
        WriteMainList(sorted, opt.Format, SearchRoot(), sink);
    }
    const bool ok = output.Commit();

    const int folders = coord.FolCount();
    const qint64 files = coord.FileCount() - notListed;
    // No sets are printed after an interruption, so none are counted.
    const qsizetype setCount = view.Duplicates.isEmpty() ? 0 : qsizetype(coord.DuplicateSetCount());
    const qsizetype inSets = view.Duplicates.size();

    if (output.StoppedBySignal()) {
        // The writing was stopped by a signal: no message, no summary, and no partial FILE.
        coord.FormClose();
        return kExitInterrupted;
    }
    int code = interrupted || g_signalled ? kExitInterrupted
               : view.ReadFailures() > 0  ? kExitUnreadable
                                          : kExitOk;
    if (!ok) {
        std::fprintf(stderr, "sifterra-cli: %s\n", EncodeText8(output.Message()).constData());
        code = kExitWrite;
    }
    if (!opt.Quiet) {
        std::fprintf(stderr, "Scanned folders: %d, files found: %lld\n", folders,
                     static_cast<long long>(files));
        if (opt.Duplicates)
            std::fprintf(stderr, "Duplicate sets: %lld, files in sets: %lld\n",
                         static_cast<long long>(setCount), static_cast<long long>(inSets));
    }
    coord.FormClose();
    return code;
}
