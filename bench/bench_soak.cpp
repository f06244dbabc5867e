// Runs many duplicates searches of one tree in one process, cancelling half of them at a random
// moment, and counts what must never happen: a search that does not end, a cancelled search
// that shows sets, a finished one whose sets differ from the first's, a worker left running,
// and memory that grows from search to search. A crash ends the program (the script says so).
//
//   bench_soak FOLDER [SEARCHES]
#include "search/coordinator.h"
#include "search/searchview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

using namespace sifterra;

namespace {

// A window that only remembers what the coordinator shows.
class TSoakView : public TSearchView {
public:
    QString Folder;
    QList<TFileInfo*> Sets;
    bool SetsShown = false;
    bool NoneFound = false;

    QString FolderText() override { return Folder; }
    void SetFolderText(const QString& t) override { Folder = t; }
    QString MaskText() override { return QStringLiteral("*.*"); }
    void SetMaskText(const QString&) override {}
    QString WordText() override { return QString(); }
    bool IsChecked(TControl b) override
    {
        return b == TControl::InclSubCheck || b == TControl::FindDuplicatesCheck;
    }
    void SetChecked(TControl, bool) override {}
    void SetEnabled(TControl, bool) override {}
    void SetStartButton(const QString&, TRgb) override {}
    void SetCounter(TCounterLabel, const QString&) override {}
    void SetProgress(int) override {}
    void SetResultCount(int) override {}
    void ClearStatus() override {}
    void AppendStatus(const QString&) override {}
    int StatusLineCount() override { return 0; }
    void ShowStatus() override {}
    std::optional<QString> AskText(const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    void SetBusyCursor(bool) override {}
    void ShowInformation(const QString&) override { NoneFound = true; }
    bool DuplicateFormCreated() override { return SetsShown; }
    void ClearDuplicates() override { Sets.clear(); }
    void ShowDuplicates(const QList<TFileInfo*>& m) override
    {
        Sets = m;
        SetsShown = true;
    }
    void CloseDuplicates() override
    {
        Sets.clear();
        SetsShown = false;
    }
};

double RssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The sets, each as its sorted paths, sorted: numbers and member order follow the order in which
// the workers handed files over, which differs from search to search.
std::vector<std::vector<QString>> SetsOf(const QList<TFileInfo*>& members)
{
    std::vector<std::vector<QString>> sets;
    uint32_t last = 0;
    for (const TFileInfo* f : members) {
        if (sets.empty() || f->Hash != last)
            sets.emplace_back();
        last = f->Hash;
        sets.back().push_back(f->PathName);
    }
    for (auto& set : sets)
        std::sort(set.begin(), set.end());
    std::sort(sets.begin(), sets.end());
    return sets;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_soak FOLDER [SEARCHES]\n");
        return 2;
    }
    const int searches = argc > 2 ? std::atoi(argv[2]) : 200;
    TSoakView view;
    view.Folder = QString::fromLocal8Bit(argv[1]);
    TSearchCoordinator coord(view);
    std::mt19937 rnd(12345);

    int hangs = 0, wrong = 0, cancelled = 0, finished = 0, setsAfterCancel = 0, workersLeft = 0;
    std::vector<std::vector<QString>> reference;
    double rssAt10 = 0, rssMax = 0;
    qint64 fullMs = 1000;
    for (int i = 0; i < searches; ++i) {
        view.Sets.clear();
        view.SetsShown = false;
        view.NoneFound = false;
        bool ended = false;
        const QMetaObject::Connection c = QObject::connect(
            &coord, &TSearchCoordinator::ControlsReset, [&](int) { ended = true; });
        const bool cancel = i > 0 && i % 2 == 1;
        bool cancelApplied = false;
        QElapsedTimer clock;
        clock.start();
        coord.StartBtClick();
        if (cancel) {
            // Anywhere in the search: listing, digest phase or the posting of grouping.
            const int at = int(rnd() % uint32_t(std::max<qint64>(fullMs, 1) + 50));
            QTimer::singleShot(at, &coord, [&] {
                if (coord.Finding()) {
                    cancelApplied = true;
                    coord.StartBtClick();
                }
            });
        }
        while (!ended && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        QObject::disconnect(c);
        if (!ended) {
            ++hangs;
            std::printf("search %d did not end\n", i);
            break;
        }
        // Whatever is still posted must show nothing more.
        for (int k = 0; k < 20; ++k)
            QCoreApplication::processEvents();
        if (i == 0) {
            fullMs = clock.elapsed();
            reference = SetsOf(view.Sets);
        }
        if (cancelApplied) {
            ++cancelled;
            if (view.SetsShown || view.NoneFound)
                ++setsAfterCancel;
            if (coord.PoolSize() != 0)
                ++workersLeft;
        } else {
            ++finished;
            if (SetsOf(view.Sets) != reference) {
                ++wrong;
                std::printf("search %d: the sets differ from the first search's\n", i);
            }
        }
        const double rss = RssMb();
        rssMax = std::max(rssMax, rss);
        if (i == 9)
            rssAt10 = rss;
    }
    const double rssEnd = RssMb();
    std::printf(
        "searches: %d (finished %d, cancelled %d); reference: %zu sets, one search %.2f s\n",
        finished + cancelled, finished, cancelled, reference.size(), double(fullMs) / 1000.0);
    std::printf(
        "hangs: %d, wrong sets: %d, sets after a cancel: %d, workers left after a cancel: %d\n",
        hangs, wrong, setsAfterCancel, workersLeft);
    std::printf("resident memory: %.1f MB after 10 searches, %.1f MB at the end, %.1f MB at most\n",
                rssAt10, rssEnd, rssMax);
    coord.FormClose();
    return hangs + wrong + setsAfterCancel + workersLeft == 0 ? 0 : 1;
}
