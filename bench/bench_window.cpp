// Drives whole searches (every file, a word, duplicates) through the real main window and
// reports what a person would feel: the longest stall of the event loop while results pour in
// (and, for duplicates, while they are digested and grouped), the window's peak resident memory
// after the searches, and the time a click on "Filename" takes to order a million records.
//
//   bench_window FOLDER [RECORDS]     (run with QT_QPA_PLATFORM=offscreen)
//
// With BENCH_TRACE=1 it also lists the events that ran during each search's longest stall and
// took 2 ms or more (nested ones too: a handler that lets events run shows its inner ones).
#include "platform/heaptuning.h"
#include "search/fileinfo.h"
#include "search/ordering.h"
#include "ui/mainform.h"
#include "ui/statusform.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace sifterra;

namespace {

// VmHWM or VmRSS of this process, in MB.
double MemoryMb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Every event's handling, timed; only those of 2 ms or more are kept.
class TTracingApp : public QApplication {
public:
    using QApplication::QApplication;

    struct TEntry {
        qint64 StartUs, Us, CpuUs;
        int Type, Depth;
        QByteArray Receiver;
    };
    bool Tracing = false;
    QElapsedTimer Clock;
    std::vector<TEntry> Entries;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!Tracing)
            return QApplication::notify(receiver, event);
        // The event and even the receiver may be gone afterwards.
        const int type = event->type();
        const char* name = receiver->metaObject()->className();
        const qint64 start = Clock.nsecsElapsed() / 1000;
        const qint64 cpu = ThreadCpuUs();
        ++FDepth;
        const bool r = QApplication::notify(receiver, event);
        --FDepth;
        const qint64 us = Clock.nsecsElapsed() / 1000 - start;
        if (us >= 2000)
            Entries.push_back({start, us, ThreadCpuUs() - cpu, type, FDepth, name});
        return r;
    }

private:
    // What the thread itself ran, apart from the time it waited for a processor.
    static qint64 ThreadCpuUs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }

    int FDepth = 0;
};

// Serves events until the list has painted what a search or a sort changed.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    TuneHeapForWindow();  // as the programs do
    TTracingApp app(argc, argv);
    app.Tracing = qEnvironmentVariableIntValue("BENCH_TRACE") != 0;
    QCoreApplication::setApplicationName(QStringLiteral("Sifterra"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window FOLDER [RECORDS]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int records = argc > 2 ? std::atoi(argv[2]) : 1000000;

    // The window keeps its settings; a measurement neither reads nor changes the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    TMainForm form;
    form.show();
    auto* status = new TStatusForm(&form);
    form.SetStatusForm(status);
    form.Services.Information = [](QWidget*, const QString&) {};
    form.FindDuplicatesCheck->setChecked(false);
    Settle();

    // A 10 ms timer: the largest gap between two of its ticks is the longest stall.
    QElapsedTimer clock;
    clock.start();
    app.Clock = clock;
    qint64 lastTick = -1, longestStall = 0, stallAt = 0, ticks = 0;
    bool measuring = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (measuring && lastTick >= 0) {
            if (now - lastTick > longestStall) {
                longestStall = now - lastTick;
                stallAt = lastTick;
            }
            ++ticks;
        }
        lastTick = now;
    });
    tick.start();

    // A loop of its own: quitting the application would close the window, and the end of a
    // search is reported from inside a hand-off, where closing could not wait for the workers.
    QEventLoop loop;
    qint64 searchStart = 0, searchMs = 0;
    QObject::connect(&form.Coordinator(), &TSearchCoordinator::ControlsReset, [&](int) {
        if (!measuring)
            return;
        searchMs = clock.elapsed() - searchStart;
        measuring = false;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    form.FolderEdit->setText(folder);
    // The three kinds of search a person runs: every file, files holding a word, duplicates
    // (through the digest phase and grouping, up to the duplicates window).
    struct TKind {
        const char* Name;
        bool Word;
        bool Duplicates;
    };
    for (const TKind kind : {TKind{"every file", false, false}, TKind{"word", true, false},
                             TKind{"duplicates", false, true}}) {
        form.WithinCheck->setChecked(kind.Word);
        if (kind.Word)
            form.WithinEdit->setText(QStringLiteral("quokkaZ7"));
        form.FindDuplicatesCheck->setChecked(kind.Duplicates);
        longestStall = 0;
        ticks = 0;
        app.Entries.clear();
        QTimer::singleShot(50, [&] {
            measuring = true;
            searchStart = lastTick = clock.elapsed();
            form.StartBtClick();  // the click itself counts too
        });
        loop.exec();
        Settle();
        const qsizetype found = form.Coordinator().Files().size();
        std::printf("%s search: %lld files in %.2f s; %lld timer ticks\n", kind.Name,
                    static_cast<long long>(found), double(searchMs) / 1000.0,
                    static_cast<long long>(ticks));
        std::printf("  longest event-loop stall: %lld ms, from %.2f s on (target < 100 ms)\n",
                    static_cast<long long>(longestStall), double(stallAt - searchStart) / 1000.0);
        for (const TTracingApp::TEntry& e : app.Entries) {
            const qint64 end = (e.StartUs + e.Us) / 1000;
            if (end >= stallAt && e.StartUs / 1000 <= stallAt + longestStall)
                std::printf("    %*s%.1f ms (%.1f ms running) at +%lld ms: event %d to %s\n",
                            2 * e.Depth, "", double(e.Us) / 1000.0, double(e.CpuUs) / 1000.0,
                            static_cast<long long>(e.StartUs / 1000 - stallAt), e.Type,
                            e.Receiver.constData());
        }
        std::fflush(stdout);
    }
    const double peakMb = MemoryMb("VmHWM:");
    std::printf("peak resident memory after the searches: %.0f MB (target < 250 MB)\n", peakMb);

    // A million filled records of made-up files, put in the order a click on "Filename" gives
    // (the click itself adds a fill that finds nothing to do and a repaint of the visible rows).
    form.ClearBtClick();
    TRecordStore store;
    QList<TFileInfo*> files;
    const QString root = QStringLiteral("/nonexistent/sifterra-bench/");
    const char* stems[] = {"report", "IMG",        "Notes",
                           "data",   "track",      "Document",
                           "main",   "photo copy", "\xc3\xa9t\xc3\xa9",
                           "build"};
    const char* exts[] = {".txt", ".jpg", ".pdf", ".c", ".mp3", ".json"};
    std::mt19937 rnd(1);
    files.reserve(records);
    for (int i = 0; i < records; ++i) {
        TFileInfo& f = store.Add();
        f.PathName = root + QStringLiteral("dir%1/").arg(rnd() % 5000) +
                     QString::fromUtf8(stems[rnd() % std::size(stems)]) +
                     QStringLiteral("_%1").arg(rnd() % 10000000) +
                     QLatin1String(exts[rnd() % std::size(exts)]);
        FillFileInfo(&f, root);
        files.append(&f);
    }
    QElapsedTimer sortClock;
    sortClock.start();
    SortFileList(files, kSortByName);
    const qint64 sortMs = sortClock.elapsed();
    std::printf("sort of %d filled records by name: %.2f s (target < 2 s)\n", records,
                double(sortMs) / 1000.0);
    return 0;
}
