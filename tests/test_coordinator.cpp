#include "engine/filedigest.h"
#include "engine/md5.h"
#include "engine/searchmessages.h"
#include "platform/fileops.h"
#include "platform/text8.h"
#include "search/coordinator.h"
#include "search/fileinfo.h"
#include "search/grouping.h"
#include "testrights.h"
#include "testtree.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// A window made of plain fields, so each test can set options and read what the search did.
class TFakeView : public TSearchView {
public:
    QString Folder, Mask = QStringLiteral("*.*"), Word;
    std::map<TControl, bool> Checked{{TControl::InclSubCheck, true}};
    std::map<TControl, bool> Enabled;
    std::map<TCounterLabel, QString> Counters;
    QString StartCaption = QStringLiteral("Start");
    TRgb StartColour = kStartColour;
    std::vector<int> ProgressSteps;
    int Rows = 0;
    QStringList Status;
    int StatusShown = 0;
    std::optional<QString> Answer;
    QStringList Infos;
    bool DupCreated = false;
    QList<TFileInfo*> DupMembers;
    std::function<void()> OnShowDuplicates;
    std::function<bool(const QStringList&)> Take;  // unset: takes nothing, as the window

    QString FolderText() override { return Folder; }
    void SetFolderText(const QString& t) override { Folder = t; }
    QString MaskText() override { return Mask; }
    void SetMaskText(const QString& t) override { Mask = t; }
    QString WordText() override { return Word; }
    bool IsChecked(TControl b) override { return Checked[b]; }
    void SetChecked(TControl b, bool c) override
    {
        Checked[b] = c;
        if (b == TControl::WithinCheck && !c)
            Word.clear();
    }
    void SetEnabled(TControl c, bool e) override { Enabled[c] = e; }
    void SetStartButton(const QString& caption, TRgb colour) override
    {
        StartCaption = caption;
        StartColour = colour;
    }
    void SetCounter(TCounterLabel l, const QString& t) override { Counters[l] = t; }
    void SetProgress(int p) override { ProgressSteps.push_back(p); }
    void SetResultCount(int rows) override { Rows = rows; }
    void ClearStatus() override { Status.clear(); }
    void AppendStatus(const QString& l) override { Status << l; }
    int StatusLineCount() override { return int(Status.size()); }
    void ShowStatus() override { ++StatusShown; }
    std::optional<QString> AskText(const QString&, const QString&, const QString&) override
    {
        return Answer;
    }
    bool TakeFiles(const QStringList& paths) override { return Take && Take(paths); }
    void SetBusyCursor(bool) override {}
    void ShowInformation(const QString& t) override { Infos << t; }
    bool DuplicateFormCreated() override { return DupCreated; }
    void ClearDuplicates() override { DupMembers.clear(); }
    void ShowDuplicates(const QList<TFileInfo*>& m) override
    {
        DupCreated = true;
        DupMembers = m;
        if (OnShowDuplicates)
            OnShowDuplicates();
    }
    void CloseDuplicates() override
    {
        DupCreated = false;
        DupMembers.clear();
    }
};

// Serves events until nothing more is on its way, so that a second, wrong end of search would
// show: in rounds, each until a marker posted behind every waiting event arrives, until a round
// in which no posted event but the marker was delivered (a handler may post anew). Callers
// first wait for a state in which no worker posts any more.
void Settle()
{
    struct TCounter : QObject {
        int Posted = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Search messages and hand-offs; the marker is a queued call.
            if (e->type() >= QEvent::User)
                ++Posted;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    for (int round = 0; round < 1000; ++round) {
        const int before = counter.Posted;
        QObject marker;
        bool arrived = false;
        QMetaObject::invokeMethod(
            &marker, [&] { arrived = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(RunUntil([&] { return arrived; }));
        if (counter.Posted == before)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

struct THarness {
    // Declared first so they outlive the coordinator, whose close still reports.
    std::vector<int> Resets;
    std::vector<qsizetype> FilesAtReset;  // the results held at the moment of each reset
    int Intakes = 0;
    TFakeView View;
    TSearchCoordinator Coord{View};

    THarness()
    {
        QObject::connect(&Coord, &TSearchCoordinator::ControlsReset, [this](int m) {
            Resets.push_back(m);
            FilesAtReset.push_back(Coord.Files().size());
        });
        auto intake = Coord.DoWriteResults;
        Coord.DoWriteResults = [this, intake](QStringList& a, QStringList& b) {
            ++Intakes;
            intake(a, b);
        };
    }
    bool RunSearch()
    {
        const size_t before = Resets.size();
        Coord.StartBtClick();
        return Coord.Finding() && RunUntil([&] { return Resets.size() > before; });
    }
    QStringList FoundPaths() const
    {
        QStringList out;
        for (const TFileInfo* f : Coord.Files())
            out << f->PathName;
        out.sort();
        return out;
    }
};

// A tree of `folders` folders, some nested, each holding one file; returns the file paths.
QStringList MakeWideTree(TTestTree& t, int folders)
{
    QStringList files;
    t.WriteFile("root.txt", "r");
    files << t.Path("root.txt");
    for (int i = 0; i < folders; ++i) {
        const QByteArray dir =
            (i % 10 == 0 ? QByteArray() : "d" + QByteArray::number(i - i % 10) + "/") + "d" +
            QByteArray::number(i);
        t.MakeDir(dir);
        t.WriteFile(dir + "/f.txt", QByteArray::number(i));
        files << t.Path(dir + "/f.txt");
    }
    files.sort();
    return files;
}

}  // namespace

// A view that takes the files (the console's streamed list) is handed each folder's files
// while the search runs, and no record is kept for them; the count still holds them all. A
// duplicates search needs its records, so the view is not asked then.
TEST(Coordinator, AViewThatTakesTheFilesGetsThemAsTheyComeAndNoneIsKept)
{
    TTestTree t;
    const QStringList expected = MakeWideTree(t, 300);
    THarness h;
    h.View.Folder = t.Root();
    QStringList taken;
    int takenWhileSearching = 0;
    h.View.Take = [&](const QStringList& paths) {
        taken += paths;
        takenWhileSearching += h.Coord.Finding() ? int(paths.size()) : 0;
        return true;
    };
    ASSERT_TRUE(h.RunSearch());
    taken.sort();
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(takenWhileSearching, expected.size());
    EXPECT_TRUE(h.Coord.Files().isEmpty());
    EXPECT_EQ(h.Coord.FileCount(), expected.size());
    EXPECT_EQ(h.View.Counters[TCounterLabel::Files], QString::number(expected.size()));
    EXPECT_EQ(h.View.Rows, 0);

    taken.clear();
    h.View.Checked[TControl::FindDuplicatesCheck] = true;
    ASSERT_TRUE(h.RunSearch() && RunUntil([&] { return !h.Coord.Grouping(); }));
    EXPECT_TRUE(taken.isEmpty());
    EXPECT_EQ(h.FoundPaths(), expected);
    EXPECT_EQ(h.Coord.FileCount(), expected.size());
}

TEST(Coordinator, EndsOnceWithTheSameResultsForAnyPoolSize)
{
    TTestTree t;
    const int folders = 3000;
    const QStringList expected = MakeWideTree(t, folders);
    for (int threads : {1, 2, 16, 100}) {
        THarness h;
        h.View.Folder = t.Root();
        h.Coord.SetMaxThreads(threads);
        ASSERT_TRUE(h.RunSearch()) << threads;
        Settle();
        EXPECT_EQ(h.Resets, std::vector<int>{1}) << threads << " threads: the end is declared once";
        EXPECT_EQ(h.FilesAtReset, std::vector<qsizetype>{expected.size()})
            << threads << " threads: at the end";
        EXPECT_EQ(h.FoundPaths(), expected) << threads;
        EXPECT_EQ(h.Intakes, folders + 1) << threads;
        EXPECT_EQ(h.View.Counters[TCounterLabel::Folders], QString::number(folders + 1));
        EXPECT_EQ(h.View.Counters[TCounterLabel::Files], QString::number(expected.size()));
        EXPECT_EQ(h.View.Rows, expected.size());
        EXPECT_EQ(h.View.StartCaption, "Start");
        EXPECT_EQ(h.View.StartColour, kStartColour);
        EXPECT_TRUE(h.View.Enabled[TControl::ClearBt]);
        EXPECT_LE(h.Coord.PoolSize(), threads);
        EXPECT_EQ(h.View.StatusShown, 0);
    }
}

// The end comes only once every job handed out has been taken in: a worker that has finished
// its folder is idle before its hand-off arrives, so an idle pool alone does not mean the end.
// What the controls show at that moment is then the whole result.
TEST(Coordinator, TheEndWaitsForEveryHandOff)
{
    TTestTree t;
    const QStringList expected = MakeWideTree(t, 3000);
    for (int round = 0; round < 3; ++round) {
        for (int threads : {16, 100}) {
            THarness h;
            h.View.Folder = t.Root();
            h.Coord.SetMaxThreads(threads);
            ASSERT_TRUE(h.RunSearch()) << threads;
            EXPECT_EQ(h.FilesAtReset, std::vector<qsizetype>{expected.size()})
                << threads << " threads, round " << round;
            EXPECT_EQ(h.View.Counters[TCounterLabel::Files], QString::number(expected.size()))
                << threads << " threads, round " << round;
            EXPECT_EQ(h.Intakes, 3001) << threads << " threads, round " << round;
        }
    }
}

// The box reads "Case-insensitive": checked, capitals in a file match the word; unchecked they
// do not. Only the 26 ASCII letters fold.
TEST(Coordinator, CaseInsensitiveBoxDecidesHowTheWordMatches)
{
    TTestTree t;
    t.WriteFile("lower.txt", "a word here");
    t.WriteFile("upper.txt", "a WORD here");
    t.WriteFile("mixed.txt", "a WoRd here");
    t.WriteFile("accent.txt", "a w\xC3\x96rd here");  // an O with two dots, never folded
    t.WriteFile("none.txt", "no such thing");
    struct Case {
        const char* Word;
        bool Insensitive;
        const char* Found;  // the names, sorted
    };
    const Case cases[] = {
        {"word", true, "lower.txt mixed.txt upper.txt"},
        {"word", false, "lower.txt"},
        {"WORD", true, "lower.txt mixed.txt upper.txt"},
        {"WORD", false, "upper.txt"},
        {"w\xC3\xB6rd", true, ""},
    };
    THarness h;
    h.View.Folder = t.Root();
    h.View.Checked[TControl::WithinCheck] = true;
    for (const Case& c : cases) {
        h.View.Word = QString::fromUtf8(c.Word);
        h.View.Checked[TControl::CaseSensCheck] = c.Insensitive;
        ASSERT_TRUE(h.RunSearch()) << c.Word;
        QStringList found = h.FoundPaths();
        for (QString& path : found)
            path = path.mid(t.Root().size());
        EXPECT_EQ(found.join(' ').toStdString(), c.Found)
            << c.Word << (c.Insensitive ? ", box checked" : ", box unchecked");
    }
}

TEST(Coordinator, StartNormalisesItsInputs)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("A.TXT", "a");
    t.WriteFile("sub/b.txt", "b");
    THarness h;
    h.View.Folder = t.Root().chopped(1);  // no trailing '/'
    h.View.Mask = "*.TXT";
    h.View.Checked[TControl::WithinCheck] = true;  // with an empty word
    h.View.Checked[TControl::InclSubCheck] = false;
    ASSERT_TRUE(h.RunSearch());
    EXPECT_EQ(h.View.Folder, t.Root());
    EXPECT_EQ(SearchRoot(), t.Root());
    EXPECT_EQ(h.View.Mask, "*.txt");
    EXPECT_FALSE(h.View.Checked[TControl::WithinCheck]);
    EXPECT_EQ(h.FoundPaths(), QStringList{t.Path("A.TXT")});
    EXPECT_EQ(h.View.Counters[TCounterLabel::Folders], "1");

    h.View.Mask.clear();
    ASSERT_TRUE(h.RunSearch());
    EXPECT_EQ(h.View.Mask, "*.*");

    // A folder that does not exist: Start does nothing and says nothing.
    h.View.Folder = t.Root() + "missing";
    h.Coord.StartBtClick();
    EXPECT_FALSE(h.Coord.Finding());
    EXPECT_TRUE(h.View.Infos.isEmpty());
}

TEST(Coordinator, CancelEmptiesTheCountersAndDropsQueuedFolders)
{
    TTestTree t;
    WriteSlowTree(t, 40);
    THarness h;
    h.View.Folder = t.Root();
    h.View.Word = "needle";
    h.View.Checked[TControl::WithinCheck] = true;
    h.Coord.SetMaxThreads(2);
    h.Coord.StartBtClick();
    ASSERT_TRUE(RunUntil([&] { return h.Intakes >= 2; }));
    h.Coord.StartBtClick();  // "Cancel"
    EXPECT_TRUE(h.Coord.Cancelling());
    EXPECT_FALSE(h.View.Enabled[TControl::StartBt]);
    ASSERT_TRUE(RunUntil([&] { return h.Coord.PoolSize() == 0 && !h.Resets.empty(); }));
    Settle();
    EXPECT_EQ(h.Resets.back(), kEmptyCounts);
    EXPECT_EQ(h.View.Counters[TCounterLabel::Folders], "");
    EXPECT_EQ(h.View.Counters[TCounterLabel::Files], "");
    EXPECT_EQ(h.View.StartCaption, "Start");
    EXPECT_EQ(h.View.StartColour, kStartColour);
    EXPECT_TRUE(h.View.Enabled[TControl::StartBt]);
    EXPECT_FALSE(h.Coord.Finding());
    EXPECT_LT(h.Intakes, 41) << "folders still queued were not scanned";

    // The next search runs normally, with new workers.
    h.View.Word.clear();
    ASSERT_TRUE(h.RunSearch());
    EXPECT_EQ(h.Resets.back(), kShowCounts);
    EXPECT_EQ(h.View.Counters[TCounterLabel::Folders], "41");
}

TEST(Coordinator, StopWithAnEmptyPoolDoesNothing)
{
    THarness h;
    h.Coord.StopAllThreads();
    EXPECT_FALSE(h.Coord.Cancelling());
    EXPECT_EQ(h.View.Enabled.count(TControl::StartBt), 0u);
    EXPECT_TRUE(h.Resets.empty());
}

// A stop that comes while Start still lets events run, before any job has gone out (a signal
// to the command line, a second click), ends that search: nothing is searched.
TEST(Coordinator, AStopBeforeTheFirstJobEndsTheSearch)
{
    TTestTree t;
    MakeWideTree(t, 20);
    THarness h;
    h.View.Folder = t.Root();
    // Runs inside Start's own event processing, before the first dispatch.
    QMetaObject::invokeMethod(
        &h.Coord, [&] { h.Coord.StopAllThreads(); }, Qt::QueuedConnection);
    h.Coord.StartBtClick();
    ASSERT_TRUE(RunUntil([&] { return !h.Resets.empty(); }));
    EXPECT_FALSE(h.Coord.Finding());
    EXPECT_EQ(h.Resets, std::vector<int>{kEmptyCounts});
    EXPECT_TRUE(h.Coord.Files().isEmpty());
    EXPECT_EQ(h.Coord.PoolSize(), 0);
}

TEST(Coordinator, PoolLabelStopsIdleWorkers)
{
    TTestTree t;
    MakeWideTree(t, 50);
    THarness h;
    h.View.Folder = t.Root();
    ASSERT_TRUE(h.RunSearch());
    ASSERT_GT(h.Coord.PoolSize(), 0);
    h.Coord.ThreadsLabelClick();
    ASSERT_TRUE(RunUntil([&] { return h.Coord.PoolSize() == 0; }));
    EXPECT_EQ(h.Resets, (std::vector<int>{1, 2}));
    EXPECT_EQ(h.View.Counters[TCounterLabel::Threads], "0");
    EXPECT_EQ(h.View.Counters[TCounterLabel::Files], "");
    EXPECT_EQ(h.Coord.Files().size(), 51) << "the results stay";
}

TEST(Coordinator, MaximumThreadsAnswers)
{
    const std::pair<const char*, int> answers[] = {
        {"0", 1}, {"-5", 1},    {"150", 100}, {"100", 100}, {"abc", 10},
        {"", 10}, {" 20 ", 20}, {"\t7\n", 7}, {"99", 99},
    };
    for (const auto& [answer, value] : answers)
        EXPECT_EQ(TSearchCoordinator::ParseMaxThreads(answer), value) << answer;

    THarness h;
    h.View.Answer = "42";
    h.Coord.MaxThreadsLabelClick();
    EXPECT_EQ(h.Coord.MaxThreads(), 42);
    h.View.Answer.reset();  // the user cancels
    h.Coord.MaxThreadsLabelClick();
    EXPECT_EQ(h.Coord.MaxThreads(), 42);
    // No query during a search: Start has set the search going before it returns.
    TTestTree t;
    t.WriteFile("a.txt", "a");
    h.View.Folder = t.Root();
    h.Coord.StartBtClick();
    ASSERT_TRUE(h.Coord.Finding());
    h.View.Answer = "3";
    h.Coord.MaxThreadsLabelClick();
    EXPECT_EQ(h.Coord.MaxThreads(), 42);
    ASSERT_TRUE(RunUntil([&] { return !h.Resets.empty(); }));
}

TEST(Coordinator, ProgressWrapsAndIsIgnoredWhenIdle)
{
    THarness h;
    for (int i = 0; i < 11; ++i) {
        TSearchEvent step(WM_SEARCH_PROGRESS, 1);
        QCoreApplication::sendEvent(&h.Coord, &step);
    }
    EXPECT_EQ(h.View.ProgressSteps, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0}));

    TTestTree t;
    h.View.Folder = t.Root();
    ASSERT_TRUE(h.RunSearch());
    const size_t steps = h.View.ProgressSteps.size();
    TSearchEvent late(WM_SEARCH_PROGRESS, 3);
    QCoreApplication::sendEvent(&h.Coord, &late);
    EXPECT_EQ(h.View.ProgressSteps.size(), steps);
}

TEST(Coordinator, CloseDuringASearchWaitsForEveryWorker)
{
    TTestTree t;
    WriteSlowTree(t, 20, 128 << 20);
    for (int i = 0; i < 20; ++i)
        t.WriteFile("d" + QByteArray::number(i) + "/small.txt", "needle");
    THarness h;
    h.View.Folder = t.Root();
    h.View.Word = "needle";
    h.View.Checked[TControl::WithinCheck] = true;
    h.Coord.SetMaxThreads(8);
    h.Coord.StartBtClick();
    ASSERT_TRUE(RunUntil([&] { return h.Intakes >= 1; }));
    h.Coord.FormClose();
    EXPECT_EQ(h.Coord.PoolSize(), 0);
    EXPECT_TRUE(h.Coord.Files().isEmpty());
    // Nothing is left to arrive: no worker exists any more.
    Settle();
    EXPECT_EQ(h.Coord.PoolSize(), 0);
}

TEST(Coordinator, DuplicateSearchGroupsOrSaysThereAreNone)
{
    TTestTree t;
    t.MakeDir("a");
    t.WriteFile("one.txt", "same");
    t.WriteFile("a/two.txt", "same");
    t.WriteFile("a/other.txt", "different");
    THarness h;
    h.View.Folder = t.Root();
    h.View.Checked[TControl::FindDuplicatesCheck] = true;
    ASSERT_TRUE(h.RunSearch());
    ASSERT_TRUE(RunUntil([&] { return h.View.DupCreated; }));
    ASSERT_EQ(h.View.DupMembers.size(), 2);
    for (TFileInfo* f : h.View.DupMembers)
        EXPECT_EQ(f->Hash, 1u);
    EXPECT_EQ(h.Resets, std::vector<int>{1});
    EXPECT_EQ(h.View.StartCaption, "Start");

    // A new search empties the window first; with no duplicates only the message comes.
    QFile::remove(t.Path("a/two.txt"));
    h.View.DupCreated = false;
    ASSERT_TRUE(h.RunSearch());
    EXPECT_TRUE(h.View.DupMembers.isEmpty());
    EXPECT_FALSE(h.View.DupCreated);
    EXPECT_EQ(h.View.Infos, QStringList{"No duplicate files found."});
}

TEST(Coordinator, ClearDuringGroupingWaitsUntilItHasFinished)
{
    TTestTree t;
    t.WriteFile("one.txt", "same");
    t.WriteFile("two.txt", "same");
    THarness h;
    h.View.Folder = t.Root();
    h.View.Checked[TControl::FindDuplicatesCheck] = true;
    qsizetype filesWhileGrouping = -1;
    h.View.OnShowDuplicates = [&] {
        // Events run while grouping shows its window; a Clear then must not free the records.
        h.Coord.ClearResults();
        filesWhileGrouping = h.Coord.Files().size();
        ASSERT_EQ(h.View.DupMembers.size(), 2);
        EXPECT_EQ(h.View.DupMembers[0]->PathName.isEmpty(), false);
    };
    ASSERT_TRUE(h.RunSearch());
    EXPECT_EQ(filesWhileGrouping, 2);
    EXPECT_TRUE(h.Coord.Files().isEmpty()) << "the Clear took effect after grouping";
}

TEST(Coordinator, FailureLinesReachTheStatusWindow)
{
    TTestTree t;
    t.MakeLink("gone", "broken");
    t.MakeFifo("pipe");  // never opened: no line
    t.WriteFile("ok.txt", "word");
    THarness h;
    h.View.Folder = t.Root();
    h.View.Word = "word";
    h.View.Checked[TControl::WithinCheck] = true;
    ASSERT_TRUE(h.RunSearch());
    EXPECT_EQ(h.View.Status, QStringList{"File not found (" + t.Path("broken") + ")"});
    EXPECT_EQ(h.View.StatusShown, 1);
    EXPECT_EQ(h.FoundPaths(), QStringList{t.Path("ok.txt")});
}

TEST(Coordinator, DataHintFillsOnlyAWholeRangeInsideTheList)
{
    TTestTree t;
    t.WriteFile("a", "12345");
    t.WriteFile("b", "1");
    THarness h;
    h.View.Folder = t.Root();
    ASSERT_TRUE(h.RunSearch());
    h.Coord.ListViewDataHint(0, 2);  // reaches past the end: nothing
    for (const TFileInfo* f : h.Coord.Files())
        EXPECT_TRUE(f->Empty);
    ASSERT_EQ(h.Coord.Files().size(), 2);
    h.Coord.ListViewDataHint(1, 1);
    EXPECT_TRUE(h.Coord.Files()[0]->Empty);
    EXPECT_FALSE(h.Coord.Files()[1]->Empty);
    h.Coord.ListViewColumnClick(1);  // by size fills the rest first
    EXPECT_EQ(h.Coord.Files()[0]->Size, 1);
    EXPECT_EQ(h.Coord.Files()[1]->Size, 5);
}

// ---- Duplicates size first ----

namespace {

// The sets a digest of every regular file would give: each record not a link, and the first
// name of its file, gets the MD5 of its bytes; then the same grouping runs. Compared member by
// member and number by number with what the search found.
std::vector<std::pair<QString, uint32_t>> FullDigestSets(const QList<TFileInfo*>& files)
{
    // A file with several names takes part by its first name in full-path order.
    std::map<std::pair<dev_t, ino_t>, QByteArray> firstName;
    for (const TFileInfo* f : files) {
        struct stat st {};
        const QByteArray path = f->PathName.toUtf8();
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto [it, added] = firstName.try_emplace({st.st_dev, st.st_ino}, path);
        if (!added && path < it->second)
            it->second = path;
    }
    std::deque<TFileInfo> copies;
    QList<TFileInfo*> list;
    for (const TFileInfo* f : files) {
        TFileInfo& c = copies.emplace_back();
        c.PathName = f->PathName;
        list << &c;
        struct stat st {};
        const QByteArray path = f->PathName.toUtf8();
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            firstName[{st.st_dev, st.st_ino}] != path)
            continue;
        QFile file(f->PathName);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        c.MD5 = QString::fromLatin1(
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex().toUpper());
        c.Hash = HashText(c.MD5);
    }
    std::vector<std::pair<QString, uint32_t>> out;
    for (const TFileInfo* f : GroupDuplicates(list).Members)
        out.emplace_back(f->PathName, f->Hash);
    return out;
}

std::vector<std::pair<QString, uint32_t>> FoundSets(const QList<TFileInfo*>& members)
{
    std::vector<std::pair<QString, uint32_t>> out;
    for (const TFileInfo* f : members)
        out.emplace_back(f->PathName, f->Hash);
    return out;
}

// Counts the files the search opened, by watching which paths reach the digest jobs' answers.
struct TDigestHarness : THarness {
    std::set<int32_t> Answered;
    TDigestHarness()
    {
        View.Checked[TControl::FindDuplicatesCheck] = true;
        auto digests = Coord.DoWriteDigests;
        Coord.DoWriteDigests = [this, digests](std::vector<TDigestResult>& r) {
            for (const TDigestResult& d : r)
                Answered.insert(d.Index);
            digests(r);
        };
    }
    bool RunToSets()
    {
        return RunSearch() && RunUntil([&] { return !Coord.Grouping(); });
    }
    QStringList Opened() const
    {
        QStringList out;
        for (const int32_t i : Answered)
            out << Coord.Files()[i]->PathName.mid(View.Folder.size());
        out.sort();
        return out;
    }
};

}  // namespace

TEST(DigestPhase, ReadsOnlyWhatCanBeACopyAndFindsTheSetsOfAFullDigest)
{
    const QByteArray block = PatternBytes(FirstBlockSize, 7);
    TTestTree t;
    t.MakeDir("a");
    t.MakeDir("b");
    t.WriteFile("same1", "copy of me");  // a set of three across folders
    t.WriteFile("a/same2", "copy of me");
    t.WriteFile("b/same3", "copy of me");
    t.WriteFile("sizemate", "not a copy");            // same size, other bytes: read, no set
    t.WriteFile("unique", "a size of its own here");  // never opened
    t.WriteFile("head1", block + "tail-one");         // equal first blocks that differ later
    t.WriteFile("head2", block + "tail-two");
    t.WriteFile("head3", PatternBytes(FirstBlockSize + 8, 9));  // first block of its own
    t.WriteFile("big1", block + PatternBytes(3 * DigestReadSize, 3));
    t.WriteFile("a/big2", block + PatternBytes(3 * DigestReadSize, 3));
    t.WriteFile("empty1", "");
    t.WriteFile("a/empty2", "");
    ASSERT_EQ(
        ::link(t.Path("big1").toUtf8().constData(), t.Path("b/hardlink").toUtf8().constData()), 0);
    t.MakeLink("same1", "filelink");  // a link to a file: listed, never a copy
    t.MakeLink("gone", "broken");
    t.MakeFifo("fifo");

    TDigestHarness h;
    h.View.Folder = t.Root();
    ASSERT_TRUE(h.RunToSets());
    EXPECT_EQ(h.Coord.Files().size(), 16);
    EXPECT_EQ(FoundSets(h.View.DupMembers), FullDigestSets(h.Coord.Files()));
    EXPECT_EQ(h.View.Status, QStringList()) << "nothing failed, and nothing not read says a word";

    // Sets: the three copies, the two big ones (by the hard link's name, first in path order),
    // the empty files.
    std::map<uint32_t, QStringList> sets;
    for (const TFileInfo* f : h.View.DupMembers)
        sets[f->Hash] << f->PathName.mid(t.Root().size());
    QList<QStringList> got;
    for (auto& [n, members] : sets) {
        members.sort();
        got << members;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QList<QStringList>{{"a/big2", "b/hardlink"},
                                       {"a/empty2", "empty1"},
                                       {"a/same2", "b/same3", "same1"}}));

    // Answered: first blocks of every shared size, the empty files (looked at, not opened),
    // then the groups compared whole. Not read: the unique size, links, the FIFO, the second
    // name of the hard-linked file.
    EXPECT_EQ(h.Opened(), (QStringList{"a/big2", "a/empty2", "a/same2", "b/hardlink", "b/same3",
                                       "empty1", "head1", "head2", "head3", "same1", "sizemate"}));
    ASSERT_FALSE(h.View.ProgressSteps.empty());
    EXPECT_EQ(h.View.ProgressSteps.back(), 0) << "the controls were reset";
    EXPECT_NE(std::find(h.View.ProgressSteps.begin(), h.View.ProgressSteps.end(), 100),
              h.View.ProgressSteps.end())
        << "the bar stood full at the end of the digest phase";
}

TEST(DigestPhase, RandomTreesGiveTheSetsOfAFullDigest)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        TTestTree t;
        const QByteArray block = PatternBytes(FirstBlockSize, seed);
        for (int d = 0; d < 6; ++d)
            t.MakeDir("d" + QByteArray::number(d));
        for (int i = 0; i < 120; ++i) {
            const QByteArray name =
                "d" + QByteArray::number(rng() % 6) + "/f" + QByteArray::number(i);
            // A few contents, short and long, some sharing a first block: copies, size-mates
            // and near-copies.
            switch (rng() % 5) {
            case 0:
                t.WriteFile(name, QByteArray::number(rng() % 4));
                break;
            case 1:
                t.WriteFile(name, block + QByteArray::number(rng() % 3));
                break;
            case 2:
                t.WriteFile(name, PatternBytes(5000 + rng() % 3, rng() % 2));
                break;
            case 3:
                t.WriteFile(name, "");
                break;
            default:
                t.WriteFile(name, PatternBytes(rng() % 9000, seed * 1000 + uint32_t(i)));
                break;
            }
        }
        TDigestHarness h;
        h.View.Folder = t.Root();
        h.Coord.SetMaxThreads(int(1 + seed * 3));
        ASSERT_TRUE(h.RunToSets());
        EXPECT_EQ(FoundSets(h.View.DupMembers), FullDigestSets(h.Coord.Files())) << "seed " << seed;
    }
}

// More files than one job of either stage holds, with several workers: each stage has
// several jobs out at once, and every set still comes out whole.
TEST(DigestPhase, AStageOfSeveralJobsAtOnceLosesNoSet)
{
    TTestTree t;
    const QByteArray block = PatternBytes(FirstBlockSize, 11);
    // 100 groups of one size and first block; in each, two copies and one near-copy.
    for (int i = 0; i < 300; ++i) {
        const QByteArray dir = "d" + QByteArray::number(i % 6);
        if (i < 6)
            t.MakeDir(dir);
        const QByteArray head = QByteArray::number(i / 3).rightJustified(8, '0');
        t.WriteFile(dir + "/f" + QByteArray::number(i),
                    head + block + (i % 3 == 2 ? "near" : "same"));
    }
    TDigestHarness h;
    h.View.Folder = t.Root();
    h.Coord.SetMaxThreads(4);
    ASSERT_TRUE(h.RunToSets());
    EXPECT_EQ(h.View.Status, QStringList());
    EXPECT_EQ(h.View.DupMembers.size(), 200);
    EXPECT_EQ(FoundSets(h.View.DupMembers), FullDigestSets(h.Coord.Files()));
}

TEST(DigestPhase, FilesThatFailOrChangeJoinNoSet)
{
    TTestTree t;
    t.WriteFile("keep1", "twelve bytes");
    t.WriteFile("keep2", "twelve bytes");
    t.WriteFile("grows", "twelve bytes");     // changed after the listing
    t.WriteFile("vanishes", "twelve bytes");  // removed after the listing
    t.WriteFile("alone", "unique, so never read even if it could not be");
    TDigestHarness h;
    h.View.Folder = t.Root();
    // Between the listing and the digest phase: the hand-offs are all in when the stamps of the
    // last job arrive.
    auto stamps = h.Coord.DoWriteStamps;
    bool changed = false;
    h.Coord.DoWriteStamps = [&](std::vector<TFileStamp>& s) {
        stamps(s);
        if (!changed) {
            changed = true;
            QFile grows(t.Path("grows"));
            ASSERT_TRUE(grows.open(QIODevice::Append));
            grows.write("!");
            grows.close();
            QFile::remove(t.Path("vanishes"));
            QFile::remove(t.Path("alone"));
        }
    };
    ASSERT_TRUE(h.RunToSets());
    ASSERT_EQ(h.View.DupMembers.size(), 2);
    EXPECT_TRUE(h.View.DupMembers[0]->PathName.endsWith("keep1") ||
                h.View.DupMembers[0]->PathName.endsWith("keep2"));
    QStringList status = h.View.Status;
    status.sort();
    EXPECT_EQ(status, (QStringList{"Cannot read file (" + t.Path("grows") + ")",
                                   "File not found (" + t.Path("vanishes") + ")"}));
}

namespace {

// Sets as sorted lists of names relative to the root, for comparing with a table.
QList<QStringList> SetNames(const QList<TFileInfo*>& members, const QString& root)
{
    std::map<uint32_t, QStringList> sets;
    for (const TFileInfo* f : members)
        sets[f->Hash] << f->PathName.mid(root.size());
    QList<QStringList> out;
    for (auto& [n, names] : sets) {
        names.sort();
        out << names;
    }
    std::sort(out.begin(), out.end());
    return out;
}

void SetTimes(const QString& path, const struct stat& like)
{
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
}

}  // namespace

// What happens to a file between the listing and its reading decides what its set may hold:
// each case changes the tree at that moment (the listing is in, nothing is read yet).
TEST(DigestPhase, ChangesBetweenTheListingAndTheReadingGiveTheRightSets)
{
    const QByteArray big = PatternBytes(300000, 4);
    struct TCase {
        const char* Name;
        std::vector<std::pair<const char*, QByteArray>> Files;
        std::function<void(TTestTree&)> Change;
        QList<QStringList> Sets;
        QStringList Status;  // with PATH for the root
    };
    const auto copyTimes = [](TTestTree& t, const char* from, const char* to) {
        struct stat st {};
        ASSERT_EQ(::stat(t.Path(from).toUtf8().constData(), &st), 0);
        SetTimes(t.Path(to), st);
    };
    const std::vector<TCase> cases = {
        {"content added to an empty file",
         {{"e1", ""}, {"e2", ""}, {"e3", ""}},
         [](TTestTree& t) { t.WriteFile("e3", "no longer empty"); },
         {{"e1", "e2"}},
         {"Cannot read file (PATH/e3)"}},
        {"an empty file removed",
         {{"e1", ""}, {"e2", ""}, {"e3", ""}},
         [](TTestTree& t) { QFile::remove(t.Path("e3")); },
         {{"e1", "e2"}},
         {"File not found (PATH/e3)"}},
        {"a file swapped for a link to its copy",
         {{"a", big}, {"b", big}},
         [](TTestTree& t) {
             QFile::remove(t.Path("b"));
             t.MakeLink("a", "b");
         },
         {},
         {"Cannot read file (PATH/b)"}},
        {"a small file swapped for a link to its copy",
         {{"a", "twelve bytes"}, {"b", "twelve bytes"}},
         [](TTestTree& t) {
             QFile::remove(t.Path("b"));
             t.MakeLink("a", "b");
         },
         {},
         {"Cannot read file (PATH/b)"}},
        {"a file replaced by another of the same size and time",
         {{"a", big}, {"b", big}, {"c", big}},
         [&](TTestTree& t) {
             QByteArray other = big;
             other[7] = 'x';
             t.WriteFile("b.new", other);
             copyTimes(t, "b", "b.new");
             ASSERT_EQ(
                 ::rename(t.Path("b.new").toUtf8().constData(), t.Path("b").toUtf8().constData()),
                 0);
         },
         {{"a", "c"}},
         {"Cannot read file (PATH/b)"}},
    };
    for (const TCase& c : cases) {
        TTestTree t;
        for (const auto& [name, bytes] : c.Files)
            t.WriteFile(name, bytes);
        TDigestHarness h;
        h.View.Folder = t.Root();
        h.Coord.BeforeDigestPhase = [&] { c.Change(t); };
        ASSERT_TRUE(h.RunToSets()) << c.Name;
        QStringList status;
        for (const QString& line : c.Status)
            status << QString(line).replace("PATH/", t.Root());
        EXPECT_EQ(h.View.Status, status) << c.Name;
        EXPECT_EQ(SetNames(h.View.DupMembers, t.Root()), c.Sets) << c.Name;
        // Every member keeps what its file was when read, for the check before a deletion.
        for (const TFileInfo* f : h.View.DupMembers) {
            const TFileStamp* read = h.Coord.ReadStamp(f);
            ASSERT_NE(read, nullptr) << c.Name;
            EXPECT_TRUE(read->SameFileAndTimes(StampAt(AT_FDCWD, f->PathName.toUtf8().constData())))
                << c.Name;
        }
    }
}

// Two names of one file count once; when the name tried first is gone, the other is read and
// the set shows it.
TEST(DigestPhase, AHardLinkWhoseFirstNameGoesIsReadThroughTheOther)
{
    const QByteArray big = PatternBytes(300000, 4);
    for (const bool beforeFirstBlocks : {true, false}) {
        TTestTree run;
        run.WriteFile("copy", big);
        run.WriteFile("h1", big);
        ASSERT_EQ(::link(run.Path("h1").toUtf8().constData(), run.Path("h2").toUtf8().constData()),
                  0);
        TDigestHarness h;
        h.View.Folder = run.Root();
        QString removed;
        auto removeFirstName = [&] {
            // The name that comes first among the records is the one tried first.
            for (const TFileInfo* f : h.Coord.Files()) {
                if (f->PathName.endsWith("/h1") || f->PathName.endsWith("/h2")) {
                    removed = f->PathName;
                    QFile::remove(removed);
                    return;
                }
            }
        };
        if (beforeFirstBlocks) {
            h.Coord.BeforeDigestPhase = removeFirstName;
        } else {
            // After the first blocks were read, before they are taken in: taking them in hands
            // out the whole comparison at once.
            auto digests = h.Coord.DoWriteDigests;
            h.Coord.DoWriteDigests = [&, digests](std::vector<TDigestResult>& r) {
                if (removed.isEmpty())
                    removeFirstName();
                digests(r);
            };
        }
        ASSERT_TRUE(h.RunToSets());
        const QString other = removed.endsWith("/h1") ? "h2" : "h1";
        EXPECT_EQ(SetNames(h.View.DupMembers, run.Root()), (QList<QStringList>{{"copy", other}}))
            << beforeFirstBlocks;
        EXPECT_EQ(h.View.Status, QStringList()) << beforeFirstBlocks;
    }
}

// The published pair of different files with one MD5: never a set, however many copies of each.
TEST(DigestPhase, FilesWithEqualDigestsButOtherBytesAreNotOneSet)
{
    TTestTree t;
    for (const char* which : {"a", "b"}) {
        const QByteArray bytes = CollisionFixture(which[0]);
        ASSERT_FALSE(bytes.isEmpty());
        t.WriteFile(QByteArray("x-") + which, bytes);
    }
    TDigestHarness h;
    h.View.Folder = t.Root();
    ASSERT_TRUE(h.RunToSets());
    EXPECT_TRUE(h.View.DupMembers.isEmpty());
    EXPECT_EQ(h.View.Infos, QStringList{"No duplicate files found."});

    QFile::copy(t.Path("x-a"), t.Path("y-a"));
    QFile::copy(t.Path("x-b"), t.Path("y-b"));
    ASSERT_TRUE(h.RunToSets());
    EXPECT_EQ(SetNames(h.View.DupMembers, t.Root()),
              (QList<QStringList>{{"x-a", "y-a"}, {"x-b", "y-b"}}));
    // Their digest texts are equal; their set numbers are not.
    ASSERT_EQ(h.View.DupMembers.size(), 4);
    EXPECT_EQ(h.View.DupMembers[0]->MD5, h.View.DupMembers[2]->MD5);
}

// A folder without search right: its files cannot be looked at, and the user hears so.
TEST(DigestPhase, AFolderWithoutSearchRightSaysCannotOpenFile)
{
    TTestTree t;
    t.MakeDir("closed");
    t.WriteFile("closed/a", "same bytes");
    t.WriteFile("b", "same bytes");
    ASSERT_EQ(::chmod(t.Path("closed").toUtf8().constData(), 0644), 0);
    {
        TObeyPermissions obey;
        TDigestHarness h;
        h.View.Folder = t.Root();
        ASSERT_TRUE(h.RunToSets());
        EXPECT_EQ(h.View.Status, QStringList{"Cannot open file (" + t.Path("closed/a") + ")"});
        EXPECT_TRUE(h.View.DupMembers.isEmpty());
    }
    ::chmod(t.Path("closed").toUtf8().constData(), 0755);
}

TEST(DigestPhase, LinksOnlySayThereAreNoDuplicates)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("sub/target", "data");
    t.MakeLink("sub/target", "l1");
    t.MakeLink("sub/target", "l2");
    t.MakeLink("nowhere", "l3");
    t.MakeLink("nowhere", "l4");
    TDigestHarness h;
    h.View.Folder = t.Root();
    h.View.Mask = "l?";
    ASSERT_TRUE(h.RunToSets());
    EXPECT_EQ(h.Coord.Files().size(), 4);
    EXPECT_TRUE(h.Opened().isEmpty());
    EXPECT_FALSE(h.View.DupCreated);
    EXPECT_EQ(h.View.Infos, QStringList{"No duplicate files found."});
}

TEST(DigestPhase, CancelStopsEveryWorkerAndShowsNoSets)
{
    TTestTree t;
    for (const char* name : {"huge1", "huge2", "huge3"})
        t.WriteSparse(name, int64_t(1) << 31, "x");
    TDigestHarness h;
    h.View.Folder = t.Root();
    h.Coord.StartBtClick();
    ASSERT_TRUE(RunUntil([&] { return h.Coord.DigestBytesDone() > 0; }));
    EXPECT_TRUE(h.Coord.Finding());
    EXPECT_EQ(h.View.StartCaption, "Cancel");
    EXPECT_FALSE(h.View.Enabled[TControl::FolderEdit]);
    EXPECT_EQ(h.Coord.DigestBytesTotal(), int64_t(3) << 31);
    h.Coord.StartBtClick();  // Cancel
    ASSERT_TRUE(RunUntil([&] { return !h.Resets.empty(); }));
    EXPECT_EQ(h.Resets, std::vector<int>{2});
    EXPECT_EQ(h.Coord.PoolSize(), 0) << "every worker was waited for";
    EXPECT_FALSE(h.Coord.Digesting());
    Settle();
    EXPECT_FALSE(h.View.DupCreated);
    EXPECT_TRUE(h.View.Infos.isEmpty());
    EXPECT_EQ(h.View.StartCaption, "Start");
}

// The plans are made on a thread of their own; a stop while one is being made ends the search
// without sets, and the plan that comes late is passed by: the next search finds its sets.
TEST(DigestPhase, AStopWhileAPlanIsMadeEndsTheSearchAndTheNextOneIsWhole)
{
    TTestTree t;
    t.WriteFile("a", "same");
    t.WriteFile("b", "same");
    t.WriteFile("c", "else");
    TDigestHarness h;
    h.View.Folder = t.Root();
    std::atomic<int> planning{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    h.Coord.WhilePlanning = [&] {
        ++planning;
        released.wait();
    };
    h.Coord.StartBtClick();
    ASSERT_TRUE(RunUntil([&] { return planning.load() > 0; }));
    EXPECT_TRUE(h.Coord.Digesting());
    EXPECT_TRUE(h.Coord.Finding());
    // The plan is let go while the stop is under way (whenever that is, the outcome is one).
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    h.Coord.StartBtClick();  // Cancel
    ASSERT_TRUE(RunUntil([&] { return !h.Resets.empty(); }));
    later.join();
    EXPECT_EQ(h.Resets, std::vector<int>{2});
    EXPECT_FALSE(h.Coord.Digesting());
    Settle();
    EXPECT_FALSE(h.View.DupCreated);
    EXPECT_TRUE(h.View.Infos.isEmpty());

    h.Coord.WhilePlanning = nullptr;
    h.Resets.clear();
    ASSERT_TRUE(h.RunToSets());
    EXPECT_TRUE(h.View.DupCreated);
    EXPECT_EQ(h.Opened(), (QStringList{"a", "b", "c"}));
}

// ---- Folders and paths out of the ordinary ----

namespace {

// Removes a tree from open folders, so its depth does not matter.
void RemoveTreeAt(int parent, const QByteArray& name)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        ::unlinkat(parent, name.constData(), 0);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray entry(e->d_name);
        if (entry == "." || entry == "..")
            continue;
        if (e->d_type == DT_DIR)
            RemoveTreeAt(::dirfd(dir), entry);
        else
            ::unlinkat(::dirfd(dir), entry.constData(), 0);
    }
    ::closedir(dir);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

}  // namespace

TEST(Coordinator, PathsLongerThanTheSystemLimitAreSearchedReadAndDeleted)
{
    TTestTree t;
    t.WriteFile("top.txt", "the same words");
    // 300 levels of 20-character names: about 6,300 bytes, made from open folders.
    int fd = ::open(t.NativeRoot().constData(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    QByteArray rel;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name =
            QByteArray("level-").append(QByteArray::number(i).rightJustified(14, '0'));
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        rel += name + '/';
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "the same words", 14), 14);
    ::close(file);
    ::close(fd);
    const QString deep = t.Path(rel + "deep.txt");
    ASSERT_GT(deep.size(), 6000);

    TDigestHarness h;
    h.View.Folder = t.Root();
    h.View.Word = "same";
    h.View.Checked[TControl::WithinCheck] = true;
    ASSERT_TRUE(h.RunToSets());
    EXPECT_EQ(h.FoundPaths(), (QStringList{deep, t.Path("top.txt")}));
    EXPECT_EQ(h.Coord.FolCount(), 301);
    EXPECT_EQ(h.View.Status, QStringList());
    ASSERT_EQ(h.View.DupMembers.size(), 2) << "both were read and digested";
    EXPECT_EQ(GetFileSizeByName(deep), 14);
    EXPECT_TRUE(FileExists(deep));
    EXPECT_EQ(DeleteFileNative(deep), 0);
    EXPECT_FALSE(FileExists(deep));
    // Too deep for the fixture's own clean-up, which goes by whole paths.
    RemoveTreeAt(AT_FDCWD, t.NativeRoot() + "level-00000000000000");
}

// Paths of PATH_MAX bytes and one less and one more, to a file and to a folder: each is
// listed, searched for a word and read for its digest. (PATH_MAX counts the closing zero, so
// PATH_MAX bytes is the first length the system refuses whole.)
TEST(Coordinator, PathsAroundTheSystemLimitAreSearchedAndRead)
{
    TTestTree t;
    // Folders down to a little short of the limit, made by whole paths.
    QByteArray rel;
    while (t.NativeRoot().size() + rel.size() < PATH_MAX - 300) {
        rel += QByteArray(200, 'p') + QByteArray::number(rel.size()) + '/';
        t.MakeDir(rel.chopped(1));
    }
    const QByteArray bottom = t.NativeRoot() + rel;
    const int fd = ::open(bottom.constData(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto write = [&](int dir, const QByteArray& name) {
        const int file = ::openat(dir, name.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0) << name.size();
        ASSERT_EQ(::write(file, "the same words", 14), 14);
        ::close(file);
    };
    QStringList want;
    for (const qsizetype length : {PATH_MAX - 1, PATH_MAX, PATH_MAX + 1}) {
        const qsizetype name = length - bottom.size();
        ASSERT_GT(name, 0);
        ASSERT_LE(name, NAME_MAX);
        // A file whose path is `length` bytes.
        write(fd, QByteArray(name, 'f'));
        want << DecodeText8(bottom + QByteArray(name, 'f'));
        // A folder whose path is `length` bytes (one more with its '/'), and a file in it.
        ASSERT_EQ(::mkdirat(fd, QByteArray(name, 'd').constData(), 0755), 0);
        const int sub = ::openat(fd, QByteArray(name, 'd').constData(), O_PATH | O_DIRECTORY);
        ASSERT_GE(sub, 0);
        write(sub, "in");
        ::close(sub);
        want << DecodeText8(bottom + QByteArray(name, 'd') + "/in");
    }
    ::close(fd);
    want.sort();

    TDigestHarness h;
    h.View.Folder = t.Root();
    h.View.Word = "same";
    h.View.Checked[TControl::WithinCheck] = true;
    ASSERT_TRUE(h.RunToSets());
    EXPECT_EQ(h.View.Status, QStringList()) << "every folder listed, every file read";
    EXPECT_EQ(h.FoundPaths(), want) << "each holds the word";
    QStringList members;
    std::set<uint32_t> hashes;
    for (const TFileInfo* f : h.View.DupMembers) {
        members << f->PathName;
        hashes.insert(f->Hash);
    }
    members.sort();
    EXPECT_EQ(members, want) << "each was digested: one set of six copies";
    EXPECT_EQ(hashes.size(), 1u);
    RemoveTreeAt(AT_FDCWD, t.NativeRoot() + rel.left(rel.indexOf('/')));
}

// Names that begin with ".." are ordinary names: listed, descended into, read and digested;
// only "." and ".." themselves are not entries.
TEST(Coordinator, NamesBeginningWithTwoDotsAreOrdinaryEntries)
{
    TTestTree t;
    t.MakeDir("..cache");
    t.MakeDir("..cache/...");
    t.WriteFile("..hidden", "the same words");
    t.WriteFile("...", "the same words");
    t.WriteFile("..cache/..x", "the same words");
    t.WriteFile("..cache/.../..deep", "the same words");
    t.WriteFile(".single", "the same words");

    TDigestHarness h;
    h.View.Folder = t.Root();
    h.View.Word = "same";
    h.View.Checked[TControl::WithinCheck] = true;
    ASSERT_TRUE(h.RunToSets());
    const QStringList want{t.Path("..."), t.Path("..cache/.../..deep"), t.Path("..cache/..x"),
                           t.Path("..hidden"), t.Path(".single")};
    EXPECT_EQ(h.FoundPaths(), want);
    EXPECT_EQ(h.Coord.FolCount(), 3) << "the start folder, ..cache and ...";
    EXPECT_EQ(h.View.Status, QStringList());
    EXPECT_EQ(h.View.DupMembers.size(), want.size()) << "every one was read: one set";
}

TEST(Coordinator, AFolderThatCannotBeListedSaysSo)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("sub/f", "x");
    THarness h;
    h.View.Folder = t.Root();
    // The sub-folder goes between its listing and its own job.
    auto intake = h.Coord.DoWriteResults;
    h.Coord.DoWriteResults = [&](QStringList& a, QStringList& b) {
        if (a.contains(t.Root() + "sub")) {
            QFile::remove(t.Path("sub/f"));
            QDir().rmdir(t.Path("sub"));
        }
        intake(a, b);
    };
    ASSERT_TRUE(h.RunSearch());
    EXPECT_EQ(h.Coord.FolCount(), 2) << "it was visited";
    EXPECT_EQ(h.View.Status, QStringList{"Cannot open folder (" + t.Root() + "sub)"});
    EXPECT_EQ(h.View.StatusShown, 1);
}

// ---- State changes under every timing ----

TEST(Coordinator, NothingSlipsInBetweenTheEndOfASearchAndItsGrouping)
{
    TTestTree t;
    t.WriteFile("one.txt", "same");
    t.WriteFile("two.txt", "same");
    TDigestHarness h;
    h.View.Folder = t.Root();
    bool tried = false;
    bool startedAnother = false;
    auto digests = h.Coord.DoWriteDigests;
    h.Coord.DoWriteDigests = [&](std::vector<TDigestResult>& r) {
        digests(r);
        // The last answer asked for grouping; its message waits. A Start click, a stop of
        // the pool and a Clear in this turn of the event loop must all wait for grouping.
        if (!tried && !h.Coord.Finding()) {
            tried = true;
            EXPECT_TRUE(h.Coord.Grouping());
            h.Coord.StartBtClick();
            startedAnother = h.Coord.Finding();
            h.Coord.StopAllThreads();
            h.Coord.ClearResults();
            EXPECT_EQ(h.Coord.Files().size(), 2);
        }
    };
    ASSERT_TRUE(h.RunToSets());
    EXPECT_TRUE(tried);
    EXPECT_FALSE(startedAnother);
    EXPECT_EQ(h.View.DupMembers.size(), 2);
    ASSERT_TRUE(RunUntil([&] { return h.Coord.PoolSize() == 0; })) << "the deferred stop ran";
    EXPECT_TRUE(h.Coord.Files().isEmpty()) << "the deferred Clear ran";
    Settle();
    EXPECT_FALSE(h.Coord.Finding());
    EXPECT_EQ(h.View.StartCaption, "Start");
}

TEST(Coordinator, ALateThreadDoneDoesNotResetTheSearchBeingStarted)
{
    TTestTree t;
    MakeWideTree(t, 30);
    THarness h;
    h.View.Folder = t.Root();
    // A thread-done of a worker no longer in the pool, waiting when Start lets events run.
    QCoreApplication::postEvent(&h.Coord, new TSearchEvent(WM_SEARCH_THREAD_DONE, 0x10));
    h.Coord.StartBtClick();
    EXPECT_TRUE(h.Coord.Finding());
    EXPECT_EQ(h.View.StartCaption, "Cancel");
    EXPECT_FALSE(h.View.Enabled[TControl::FolderEdit]);
    EXPECT_TRUE(h.Resets.empty());
    ASSERT_TRUE(RunUntil([&] { return !h.Resets.empty(); }));
    EXPECT_EQ(h.Resets, std::vector<int>{1});
    EXPECT_EQ(h.Coord.Files().size(), 31);
}

namespace {

// A coordinator whose threads cannot be started after the first `Allowed`.
class TStingyCoordinator : public TSearchCoordinator {
public:
    using TSearchCoordinator::TSearchCoordinator;
    int Allowed = 0;
    int Made = 0;

protected:
    std::unique_ptr<TFindTh> NewWorker() override
    {
        if (Made >= Allowed)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        ++Made;
        return TSearchCoordinator::NewWorker();
    }
};

}  // namespace

TEST(Coordinator, AThreadThatCannotStartLosesNoFolder)
{
    TTestTree t;
    const QStringList files = MakeWideTree(t, 60);
    for (const int allowed : {2, 0}) {
        std::vector<int> resets;
        TFakeView view;
        view.Folder = t.Root();
        TStingyCoordinator coord(view);
        coord.Allowed = allowed;
        QObject::connect(&coord, &TSearchCoordinator::ControlsReset,
                         [&](int m) { resets.push_back(m); });
        coord.StartBtClick();
        ASSERT_TRUE(RunUntil([&] { return !resets.empty(); }))
            << allowed << " threads: the search ended";
        Settle();
        EXPECT_EQ(resets, std::vector<int>{1}) << allowed;
        EXPECT_EQ(view.Status, QStringList{"Cannot start a search thread"}) << allowed;
        QStringList found;
        for (const TFileInfo* f : coord.Files())
            found << f->PathName;
        found.sort();
        EXPECT_EQ(found, allowed ? files : QStringList()) << allowed;
        coord.FormClose();
    }
}
