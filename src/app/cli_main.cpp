// sifterra-cli: the search engine and coordinator without a window.
#include "app/consoleview.h"
#include "platform/fileops.h"
#include "platform/text8.h"
#include "platform/wholefile.h"
#include "search/coordinator.h"
#include "search/listexport.h"
#include "search/ordering.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace sifterra;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitWrite = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

const char kUsage[] =
    "Usage: sifterra-cli [OPTIONS] FOLDER\n"
    "Find files under FOLDER by a name mask, optionally only those holding a word, optionally\n"
    "grouping identical files by MD5.\n"
    "\n"
    "  -m, --mask MASK      file-name mask: '*' any run, '?' one character, case ignored;\n"
    "                       \"*.*\" (the default) matches every name\n"
    "  -n, --no-subfolders  scan FOLDER only\n"
    "  -w, --word WORD      keep only files whose bytes contain WORD (UTF-8)\n"
    "  -i, --ignore-case    with --word: A-Z match in either case; other bytes exactly\n"
    "  -d, --duplicates     print the sets of identical files instead of the list\n"
    "  -t, --threads N      at most N worker threads, 1 to 100 (default 16)\n"
    "  -s, --sort KEY       order the list by name, size or path (default: order of arrival)\n"
    "  -f, --format FMT     txt: one full path per line (default); csv: tab-delimited table\n"
    "  -o, --output FILE    write the list to FILE instead of standard output\n"
    "  -q, --quiet          no progress line and no summary\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 done, 1 the list could not be written, 2 usage error, 130 interrupted.\n";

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
            } else if (is("-m", "--mask") || is("-w", "--word") || is("-t", "--threads") ||
                       is("-s", "--sort") || is("-f", "--format") || is("-o", "--output")) {
                const std::optional<QString> v = value();
                if (!v)
                    return UsageError(QStringLiteral("option %1 needs a value").arg(name));
                if (is("-m", "--mask")) {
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
                        opt.Csv = false;
                    else if (*v == QLatin1String("csv"))
                        opt.Csv = true;
                    else
                        return UsageError(
                            QStringLiteral("--format takes txt or csv, not '%1'").arg(*v));
                } else {
                    opt.Output = *v;
                    if (opt.Output.isEmpty())
                        return UsageError(QStringLiteral("--output needs a file name"));
                }
            } else {
                return UsageError(QStringLiteral("unknown option '%1' (see --help)").arg(name));
            }
            if (inlineValue)
                return UsageError(QStringLiteral("option %1 takes no value").arg(name));
        }
    }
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

bool WriteToStdout(const QByteArray& bytes, QString& reason)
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
            reason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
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

    TConsoleView view(opt);
    view.ProgressEnabled = !opt.Quiet && ::isatty(STDERR_FILENO);
    TSearchCoordinator coord(view);
    coord.SetMaxThreads(opt.Threads);

    bool interrupted = false;
    bool ended = false;
    QObject::connect(&coord, &TSearchCoordinator::ControlsReset, &app, [&](int) {
        if (!ended) {
            ended = true;
            QCoreApplication::quit();
        }
    });
    QSocketNotifier signals(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (interrupted)
            return;
        interrupted = true;
        coord.RunAfterGrouping([&] {
            if (coord.Finding())
                coord.StopAllThreads();
        });
    });
    QTimer progress;
    if (view.ProgressEnabled) {
        QObject::connect(&progress, &QTimer::timeout, &app, [&] {
            if (coord.Digesting())
                view.DrawDigestProgress(coord.DigestBytesDone(), coord.DigestBytesTotal());
            else
                view.DrawProgress(coord.FolCount(), int(coord.Files().size()), coord.PoolSize());
        });
        progress.start(100);
    }

    QTimer::singleShot(0, &app, [&] {
        if (g_signalled) {
            // Interrupted before the search began: nothing to search for.
            interrupted = true;
            QCoreApplication::quit();
            return;
        }
        coord.StartBtClick();
    });
    app.exec();
    progress.stop();
    view.EraseProgress();

    // The list, as the window would save it, written as it is made.
    const TListFormat format = opt.Csv ? TListFormat::Csv : TListFormat::Txt;
    if (opt.Duplicates) {
        if (format == TListFormat::Csv)
            FillEmptyRecords(view.Duplicates);
    } else if (opt.SortColumn >= 0) {
        coord.ListViewColumnClick(opt.SortColumn);
    } else if (format == TListFormat::Csv) {
        coord.FillAllRecords();
    }
    // An interrupted duplicates run prints no sets, whenever the signal came: sets from a
    // search the user stopped could be taken for all there are.
    if (interrupted)
        view.Duplicates.clear();
    // A signal that cancelled the search has been answered: what was taken in is printed. A
    // signal from here on stops the writing.
    if (interrupted)
        g_signalled = 0;
    const QString target = opt.Output.isEmpty() ? QStringLiteral("standard output") : opt.Output;
    TWholeFileWriter file;
    file.Interrupted = [] { return g_signalled != 0; };  // a signal stops a write that blocks
    QString reason;
    bool ok = true;
    if (opt.Output.isEmpty() && stdoutClosed) {
        reason = QStringLiteral("standard output is closed");
        ok = false;
    } else if (!opt.Output.isEmpty()) {
        ok = file.Open(opt.Output, reason);
    }
    const TChunkSink sink = [&](const QByteArray& chunk) {
        if (g_signalled)
            return false;
        return opt.Output.isEmpty() ? WriteToStdout(chunk, reason)
                                    : file.Write(chunk.constData(), chunk.size(), reason);
    };
    if (ok) {
        ok = opt.Duplicates ? WriteDuplicateList(view.Duplicates, format, SearchRoot(), sink)
                            : WriteMainList(coord.Files(), format, SearchRoot(), sink);
    }
    if (ok && !opt.Output.isEmpty())
        ok = file.Commit(reason);

    const int folders = coord.FolCount();
    const int files = int(coord.Files().size());
    // No sets are printed after an interruption, so none are counted.
    const qsizetype setCount = view.Duplicates.isEmpty() ? 0 : qsizetype(coord.DuplicateSetCount());
    const qsizetype inSets = view.Duplicates.size();

    if (g_signalled && !ok) {
        // The writing was stopped by a signal: no message, no summary, and no partial FILE.
        coord.FormClose();
        return kExitInterrupted;
    }
    int code = interrupted || g_signalled ? kExitInterrupted : kExitOk;
    if (!ok) {
        const QString message =
            opt.Output.isEmpty()
                ? QStringLiteral("cannot write the list to standard output: %1").arg(reason)
                : CannotCreateMessage(target, reason);
        std::fprintf(stderr, "sifterra-cli: %s\n", EncodeText8(message).constData());
        code = kExitWrite;
    }
    if (!opt.Quiet) {
        std::fprintf(stderr, "Scanned folders: %d, files found: %d\n", folders, files);
        if (opt.Duplicates)
            std::fprintf(stderr, "Duplicate sets: %lld, files in sets: %lld\n",
                         static_cast<long long>(setCount), static_cast<long long>(inSets));
    }
    coord.FormClose();
    return code;
}
