#include "search/coordinator.h"

#include "engine/searchmessages.h"
#include "platform/fdbudget.h"
#include "platform/fileops.h"
#include "platform/longpath.h"
#include "platform/text8.h"
#include "platform/textfold.h"
#include "platform/tickcount.h"
#include "search/grouping.h"
#include "search/ordering.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace sifterra {

namespace {

void PostToSelf(QObject* receiver, QEvent::Type type)
{
    QCoreApplication::postEvent(receiver, new TSearchEvent(type, 0));
}

// The device of a folder, a path of any length; none when it cannot be looked up. A listed
// folder is never a link, so the entry itself is looked at.
std::optional<uint64_t> DeviceOf(const QString& folder)
{
    const TParentDir parent(ToNativePath(folder));
    struct stat st {};
    if (!parent.Ok() || ::fstatat(parent.Fd(), parent.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return uint64_t(st.st_dev);
}

}  // namespace

TSearchCoordinator::TSearchCoordinator(TSearchView& view, QObject* parent)
    : TPostedEventReceiver(parent), FView(view)
{
    TIdSync::PrepareMainThread();
    TDescriptorBudget::Instance();  // raises the descriptor limit before any worker runs
    DoWriteResults = [this](QStringList& fol, QStringList& fil) { WriteResultsHandler(fol, fil); };
    DoWriteMessage = [this](const QString& msg) { WriteMessageHandler(msg); };
    DoWriteStamps = [this](std::vector<TFileStamp>& stamps) { FPendingStamps.swap(stamps); };
    DoWriteDigests = [this](std::vector<TDigestResult>& results) { DigestResultsHandler(results); };
    SearchRoot().clear();
}

TSearchCoordinator::~TSearchCoordinator()
{
    if (!ThreadList.empty())
        FormClose();
    FDigest.End();  // a plan being made posts to this object
    DoWriteResults = nullptr;
    DoWriteMessage = nullptr;
    DoWriteStamps = nullptr;
    DoWriteDigests = nullptr;
}

bool TSearchCoordinator::PostedEvent(QEvent* e)
{
    switch (int(e->type())) {
    case WM_SEARCH_THREAD_DONE:
        ThreadDone(reinterpret_cast<TFindTh*>(static_cast<TSearchEvent*>(e)->WParam));
        return true;
    case WM_SEARCH_DISPATCH:
        Dispatch();
        return true;
    case WM_SEARCH_FIND_DUPLICATES:
        FindDuplicates();
        return true;
    case WM_SEARCH_DIGEST_PHASE:
        // Nothing happened since the post but a stop, which ends the search without it.
        if (FFinding && !Digesting() && !FCancelling && !FClosing)
            StartDigestPhase();
        return true;
    case WM_SEARCH_DIGEST_PLANNED:
        DigestPlanned(static_cast<TSearchEvent*>(e)->WParam);
        return true;
    case WM_SEARCH_SELECT_FILE:
        FView.SelectFileInList(reinterpret_cast<TFileInfo*>(static_cast<TSearchEvent*>(e)->WParam));
        return true;
    case WM_SEARCH_PROGRESS:
        Progress();
        return true;
    default:
        return TPostedEventReceiver::PostedEvent(e);
    }
}

void TSearchCoordinator::SetInputsEnabled(bool enabled)
{
    for (TControl c : {TControl::FolderEdit, TControl::InclSubCheck, TControl::KeywordEdit,
                       TControl::SelectFolBt, TControl::WithinCheck, TControl::FindDuplicatesCheck})
        FView.SetEnabled(c, enabled);
}

void TSearchCoordinator::StartBtClick()
{
    if (FFinding) {
        StopAllThreads();
        return;
    }
    if (FCancelling || FGrouping || FClosing)
        return;
    QString folder = FView.FolderText();
    if (folder.isEmpty() || !DirectoryExists(folder))
        return;
    folder = IncludeTrailingPathDelimiter(folder);
    FView.SetFolderText(folder);
    const QString mask = FView.MaskText();
    FView.SetMaskText(mask.isEmpty() ? QStringLiteral("*.*") : LowerAscii(mask));
    if (FView.WordText().isEmpty())
        FView.SetChecked(TControl::WithinCheck, false);
    SearchRoot() = folder;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FListedAt = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    FRootDevice.reset();
    if (FOneFileSystem)
        FRootDevice = DeviceOf(folder);
    // Searching from here on: a late thread-done handled while events run below must see this
    // search, not reset its controls as if none were running.
    FFinding = true;
    FFolders.clear();
    FStartFailed = false;
    FSearchIncomplete = false;
    FSetCount = 0;
    FDigest.End();
    FReadStamps.clear();

    FView.SetStartButton(QStringLiteral("Cancel"), kCancelColour);
    SetInputsEnabled(false);
    FView.SetEnabled(TControl::ClearBt, false);
    FView.SetEnabled(TControl::WithinEdit, false);
    FView.SetCounter(TCounterLabel::Folders, QStringLiteral("0"));
    FView.SetCounter(TCounterLabel::Files, QStringLiteral("0"));

    FView.SetResultCount(0);
    FView.RepaintResults();
    // The previous records go now; the duplicates window refers to them, so it is emptied too.
    FRecords.Clear();
    FFiles.clear();
    FSortColumn = -1;  // the new results come in the order of arrival
    FSortDescending = false;
    FTakenFiles = 0;
    FStamps.clear();
    FStampCount = 0;
    FFolCount = 0;
    FView.ClearStatus();
    FView.ClearDuplicates();
    FView.FocusResults();
    FView.SetProgress(0);
    FProgressCounter = 0;
    QCoreApplication::processEvents();
    if (!FFinding)
        return;  // cancelled while events ran

    FFolders.clear();
    FFolders.append(SearchRoot());
    FFolCount = 1;
    FJobsOut = 0;
    FResultsIn = 0;
    PostToSelf(this, WM_SEARCH_DISPATCH);
}

void TSearchCoordinator::StoreFolderJob(TFindTh& worker, QString folder)
{
    // Read from the controls now: an option changed during a search applies to later jobs.
    TFolderJob job;
    job.BaseFolder = std::move(folder);
    job.InclSubFol = FView.IsChecked(TControl::InclSubCheck);
    job.FindMask = FView.MaskText();
    if (FView.IsChecked(TControl::WithinCheck))
        job.FindWord = EncodeText8(FView.WordText());
    job.FindCaseSens = !FView.IsChecked(TControl::CaseSensCheck);
    job.CalculateMD5 = FView.IsChecked(TControl::FindDuplicatesCheck);
    worker.StoreJob(std::move(job));
}

void TSearchCoordinator::StoreDigestJob(TFindTh& worker) { worker.StoreJob(FDigest.TakeJob()); }

void TSearchCoordinator::GiveBackJob(TFindTh& worker)
{
    QString folder;
    TDigestJob digest;
    worker.TakeBackJob(folder, digest);
    FDigest.GiveBack(digest);
    if (!folder.isEmpty())
        FFolders.prepend(folder);
}

bool TSearchCoordinator::StoreNextJob(TFindTh& worker)
{
    if (!FFolders.isEmpty())
        StoreFolderJob(worker, FFolders.takeFirst());
    else if (FDigest.HasJob())
        StoreDigestJob(worker);
    else
        return false;
    return true;
}

int TSearchCoordinator::LiveWorkers() const
{
    int live = 0;
    for (const auto& w : ThreadList)
        live += w->IsTerminated() ? 0 : 1;
    return live;
}

TFindTh* TSearchCoordinator::FindIdleWorker()
{
    for (auto it = ThreadList.rbegin(); it != ThreadList.rend(); ++it) {
        TFindTh& w = **it;
        if (w.IsTerminated())
            continue;  // asked to stop: it would drop the job
        if (!w.Busy())
            return &w;
    }
    return nullptr;
}

bool TSearchCoordinator::AnyWorkerBusy()
{
    for (auto it = ThreadList.rbegin(); it != ThreadList.rend(); ++it) {
        if ((*it)->Busy())
            return true;
    }
    return false;
}

void TSearchCoordinator::Dispatch()
{
    QCoreApplication::removePostedEvents(this, WM_SEARCH_DISPATCH);
    if (FCancelling || FClosing)
        return;
    if (HasQueuedWork() &&
        TDescriptorBudget::Instance().Total() < TDescriptorBudget::kWorkerLeast) {
        FView.AppendStatus(TooFewDescriptorsText());
        EndWithoutWorkers();
        return;
    }
    while (HasQueuedWork()) {
        if (FFolders.isEmpty() && Digesting() && FJobsOut - FResultsIn >= FDigestJobsMost)
            break;  // the next answer hands out the next job
        if (LiveWorkers() < FMaxThreads && !FStartFailed) {
            // The job counts only once a running worker holds it: a thread that cannot be
            // started must not take a folder with it, or the search could never end.
            std::unique_ptr<TFindTh> worker;
            bool started = false;
            try {
                worker = NewWorker();
                worker->MainHandle = this;
                worker->ProgrMsg = WM_SEARCH_PROGRESS;
                worker->HandoffTarget = this;
                StoreNextJob(*worker);
                worker->Start();
                started = true;
                ThreadList.push_back(std::move(worker));
                ++FJobsOut;
            } catch (...) {
                if (!started && worker)
                    GiveBackJob(*worker);
            }
            if (!started) {
                FStartFailed = true;  // said once; the workers that run take the rest
                FView.AppendStatus(QStringLiteral("Cannot start a search thread"));
                if (LiveWorkers() == 0) {
                    EndWithoutWorkers();
                    return;
                }
                continue;
            }
            FView.SetCounter(TCounterLabel::Threads, QString::number(ThreadList.size()));
            continue;
        }
        TFindTh* idle = FindIdleWorker();
        if (!idle)
            break;  // the rest waits for the next dispatch
        StoreNextJob(*idle);
        ++FJobsOut;
    }
}

QString TSearchCoordinator::TooFewDescriptorsText()
{
    return QStringLiteral("Too few file descriptors to search: raise the limit on open files "
                          "(ulimit -n)");
}

void TSearchCoordinator::EndWithoutWorkers()
{
    // Nobody can take the work: what is queued stays unsearched, and no sets are formed, which
    // could be taken for all there are.
    FSearchIncomplete = true;
    FFolders.clear();
    FDigest.End();
    ResetControls(kShowCounts);
}

void TSearchCoordinator::WriteResultsHandler(QStringList& Fol, QStringList& Fil)
{
    ++FResultsIn;
    std::vector<TFileStamp> stamps;
    stamps.swap(FPendingStamps);
    if (FRootDevice)
        KeepToRootDevice(Fol);
    if (!Fol.isEmpty()) {
        FFolCount += int(Fol.size());
        FView.SetCounter(TCounterLabel::Folders, QString::number(FFolCount));
        FFolders.append(Fol);
    }
    if (!Fil.isEmpty() && !FView.IsChecked(TControl::FindDuplicatesCheck) && FView.TakeFiles(Fil)) {
        FTakenFiles += Fil.size();
        FView.SetCounter(TCounterLabel::Files, QString::number(FileCount()));
    } else if (!Fil.isEmpty()) {
        // Records get their digests in the digest phase, never at intake.
        for (const QString& path : Fil) {
            TFileInfo& record = FRecords.Add();
            record.PathName = path;
            FFiles.append(&record);
        }
        if (FView.IsChecked(TControl::FindDuplicatesCheck) || FStampCount > 0) {
            // A job without stamps (cut short, or not asked) gives files that are never read,
            // and so do files taken in before stamps were kept.
            if (stamps.size() != size_t(Fil.size()))
                stamps.assign(size_t(Fil.size()), TFileStamp{});
            const size_t before = size_t(FFiles.size()) - size_t(Fil.size());
            if (FStampCount < before) {
                FStamps.emplace_back(before - FStampCount);
                FStampCount = before;
            }
            FStamps.push_back(std::move(stamps));
            FStampCount += size_t(Fil.size());
        }
        FView.SetCounter(TCounterLabel::Files, QString::number(FileCount()));
        FView.SetResultCount(int(FFiles.size()));
    }
    if (!FFolders.isEmpty()) {
        // Dispatched here rather than through a posted message: the worker that is handing
        // over is idle now and finds its next job when it returns, without sleeping first.
        if (!FCancelling)
            Dispatch();
    } else if (FResultsIn >= FJobsOut && !AnyWorkerBusy()) {
        ListingFinished();
    }
}

void TSearchCoordinator::KeepToRootDevice(QStringList& folders) const
{
    folders.removeIf([this](const QString& folder) {
        // One that cannot be looked up is kept: its own listing then says what is wrong.
        const std::optional<uint64_t> device = DeviceOf(folder);
        return device && *device != *FRootDevice;
    });
}

void TSearchCoordinator::ListingFinished()
{
    if (!FFinding || Digesting())
        return;
    // The plan of a large tree takes tens of milliseconds: in a turn of its own, the window
    // draws between the last results and it.
    if (FView.IsChecked(TControl::FindDuplicatesCheck) && !FCancelling)
        PostToSelf(this, WM_SEARCH_DIGEST_PHASE);
    else
        SearchFinished(kShowCounts);
}

void TSearchCoordinator::StartDigestPhase()
{
    if (BeforeDigestPhase)
        BeforeDigestPhase();
    std::vector<std::vector<TFileStamp>> stamps;
    stamps.swap(FStamps);
    FStampCount = 0;
    if (FUseCache && !FCache)
        FCache = std::make_shared<TDigestCache>(TDigestCache::DefaultFolder());
    // Under a limit on open files too low to spare the cache's descriptors, it sits this
    // search out (and the next may have them back).
    const bool useCache = FUseCache && FCache->HasDescriptors();
    if (FUseCache && !useCache)
        FCache.reset();
    if (useCache)
        FCache->BeginSearch(FListedAt);
    FDigestJobsMost = QThread::idealThreadCount();
    // The plan is made on a thread of its own: the window's thread never waits for its sort.
    const uintptr_t number = ++FPlanNumber;
    FDigest.Start(
        FFiles, std::move(stamps), useCache ? FCache : nullptr, FListedAt,
        [this, number] {
            PostFromWorker(this, new TSearchEvent(WM_SEARCH_DIGEST_PLANNED, number));
        },
        WhilePlanning);
    FView.SetProgress(0);
}

void TSearchCoordinator::DigestPlanned(uintptr_t plan)
{
    // A plan of a search that was stopped, or of one that is being stopped, is passed by.
    if (plan != FPlanNumber || FDigest.Stage() != TDigestPhase::TStage::Plan || FCancelling ||
        FClosing)
        return;
    FDigest.Planned();
    FIdle.Restart();  // the plan's time, one thread's work, is not the jobs'
    if (FDigest.HasJob())
        Dispatch();
    else
        NextDigestStage();
}

void TSearchCoordinator::NextDigestStage()
{
    if (FDigest.NextStage()) {
        FIdle.Restart();
        ShowDigestProgress();
        Dispatch();
        return;
    }
    // Every digest is in: the bar stands full while grouping runs.
    FView.SetProgress(100);
    if (FCache)
        FCache->EndSearch();
    ShowCacheWarning();
    FReadStamps = FDigest.TakeReadStamps();
    FDigest.End();
    SearchFinished(kShowCounts);
}

void TSearchCoordinator::DigestResultsHandler(std::vector<TDigestResult>& results)
{
    ++FResultsIn;
    if (!Digesting() || FCancelling || FClosing)
        return;
    FDigest.TakeAnswers(results);
    ShowCacheWarning();
    ShowDigestProgress();
    JudgeDigestJobs();
    if (FDigest.HasJob())
        Dispatch();
    else if (FResultsIn >= FJobsOut)
        NextDigestStage();
}

// Digests of files in memory are processor work: more jobs at once than processors only take
// turns, with each other and with a window's thread (a paint waited 20 to 40 ms behind sixteen
// workers hashing on two processors), and each job's buffers are fresh memory to fault in (the
// command line took 1.6 times as long for a media library's sets). Taking turns also made the
// largest content, whose digest is the search's longest piece, wait behind the others. So a
// phase begins with one job per processor, and goes to every worker as soon as processors
// stand idle, which is what workers waiting for a disk leave them; when none does, it steps
// back again.
void TSearchCoordinator::JudgeDigestJobs()
{
    // A tenth of a second at least: the kernel counts idle time in hundredths.
    if (FIdle.ElapsedMs() < 100)
        return;
    const std::optional<double> idle = FIdle.TakeIdle();
    const int processors = QThread::idealThreadCount();  // those this process may run on
    const int most = std::max(FMaxThreads, processors);
    if (!idle || *idle >= 0.5)
        FDigestJobsMost = most;
    else if (*idle < 0.2)
        FDigestJobsMost = std::max(processors, FDigestJobsMost / 2);
}

void TSearchCoordinator::ShowDigestProgress()
{
    const int64_t total = FDigest.BytesTotal();
    if (FDigest.Stage() != TDigestPhase::TStage::Compare || total <= 0) {
        FView.SetProgress(0);
        return;
    }
    const int64_t done = std::min(DigestBytesDone(), total);
    FView.SetProgress(int(done * 100 / total));
}

const TFileStamp* TSearchCoordinator::ReadStamp(const TFileInfo* record) const
{
    const auto it = FReadStamps.find(record);
    return it == FReadStamps.end() ? nullptr : &it->second;
}

void TSearchCoordinator::WriteMessageHandler(const QString& Msg) { FView.AppendStatus(Msg); }

void TSearchCoordinator::SearchFinished(TResetMode mode)
{
    if (!FFinding)
        return;
    FFinding = false;
    if (!FView.IsChecked(TControl::FindDuplicatesCheck) || FCancelling) {
        ResetControls(mode);
    } else {
        // Grouping is under way from now on: nothing may start, clear, sort or close what it
        // will work on before its message is handled.
        FGrouping = true;
        PostToSelf(this, WM_SEARCH_FIND_DUPLICATES);
    }
}

void TSearchCoordinator::ResetControls(TResetMode mode)
{
    if (mode == kShowCounts) {
        FView.SetCounter(TCounterLabel::Folders, QString::number(FFolCount));
        FView.SetCounter(TCounterLabel::Files, QString::number(FileCount()));
    } else {
        FView.SetCounter(TCounterLabel::Folders, QString());
        FView.SetCounter(TCounterLabel::Files, QString());
    }
    FFinding = false;
    FCancelling = false;
    FDigest.End();
    FView.SetEnabled(TControl::StartBt, true);
    FView.SetStartButton(QStringLiteral("Start"), kStartColour);
    SetInputsEnabled(true);
    FView.SetEnabled(TControl::ClearBt, !FFiles.isEmpty());
    FView.SetEnabled(TControl::WithinEdit, FView.IsChecked(TControl::WithinCheck));
    if (FView.StatusLineCount() > 0)
        FView.ShowStatus();
    FView.SetProgress(0);
    FProgressCounter = -1;
    Q_EMIT ControlsReset(mode);
}

void TSearchCoordinator::ThreadDone(TFindTh* worker)
{
    // Compared by identity only: a worker that is no longer in the pool is never touched.
    for (auto it = ThreadList.begin(); it != ThreadList.end(); ++it) {
        if (it->get() == worker) {
            ThreadList.erase(it);  // joins the thread, which has already left its job loop
            break;
        }
    }
    FView.SetCounter(TCounterLabel::Threads, QString::number(ThreadList.size()));
    if (ThreadList.empty() && (FCancelling || !FFinding)) {
        if (FGrouping)
            RunAfterGrouping([this] {
                if (ThreadList.empty())
                    ResetControls(kEmptyCounts);
            });
        else
            ResetControls(kEmptyCounts);
    } else if (FFinding && !FCancelling && HasQueuedWork()) {
        // A new search found only stopping workers in the pool; now there is room again.
        PostToSelf(this, WM_SEARCH_DISPATCH);
    }
}

void TSearchCoordinator::StopAllThreads()
{
    if (ThreadList.empty()) {
        // A search whose first job has not gone out yet: no worker will report its end, so it
        // ends here, with nothing found.
        if (FFinding && !FGrouping) {
            FFolders.clear();
            ResetControls(kEmptyCounts);
        }
        return;
    }
    if (DeferWhileGrouping([this] { StopAllThreads(); }))
        return;
    FCancelling = true;
    FView.SetEnabled(TControl::StartBt, false);
    QCoreApplication::processEvents();
    for (auto it = ThreadList.rbegin(); it != ThreadList.rend(); ++it)
        (*it)->Terminate();
}

void TSearchCoordinator::Progress()
{
    QCoreApplication::removePostedEvents(this, WM_SEARCH_PROGRESS);
    if (FProgressCounter == -1)
        return;
    if (Digesting()) {
        ShowDigestProgress();
        return;
    }
    FProgressCounter += 10;
    if (FProgressCounter > 100)
        FProgressCounter = 0;
    FView.SetProgress(FProgressCounter);
}

int TSearchCoordinator::ParseMaxThreads(const QString& answer)
{
    bool ok = false;
    int value = TrimControl(answer).toInt(&ok, 10);
    if (!ok)
        value = 10;
    return value <= 0 ? 1 : (value >= 100 ? 100 : value);
}

void TSearchCoordinator::MaxThreadsLabelClick()
{
    if (FFinding)
        return;
    const std::optional<QString> answer =
        FView.AskText(QStringLiteral("Maximum number of threads"),
                      QStringLiteral("Enter new maximum number of threads (1 to 100):"),
                      QString::number(FMaxThreads));
    if (answer)
        FMaxThreads = ParseMaxThreads(*answer);
}

void TSearchCoordinator::ListViewDataHint(int startIndex, int endIndex)
{
    FillFileRange(FFiles, startIndex, endIndex);
}

void TSearchCoordinator::ListViewColumnClick(int column)
{
    if (FFinding || FFiles.isEmpty() || FGrouping)
        return;
    FView.SetBusyCursor(true);
    QCoreApplication::processEvents();
    const auto restore = qScopeGuard([this] {
        FView.RepaintResults();
        FView.SetBusyCursor(false);
    });
    FillAllRecords();
    if (column < kSortByName || column > kSortByPath)
        return;  // no key: the order stays
    // The second click mirrors the first exactly, ties included.
    const bool descending = column == FSortColumn && !FSortDescending;
    SortFileList(FFiles, column);
    if (descending)
        std::reverse(FFiles.begin(), FFiles.end());
    FSortColumn = column;
    FSortDescending = descending;
}

void TSearchCoordinator::FillAllRecords() { FillEmptyRecords(FFiles); }

void TSearchCoordinator::FindDuplicates()
{
    FGrouping = true;
    FView.SetEnabled(TControl::StartBt, false);
    FView.SetStartButton(QStringLiteral("wait..."), kCancelColour);
    FView.SetBusyCursor(true);
    QCoreApplication::processEvents();

    // The bar advances at most once a second; the window is kept answering far more often,
    // every 8 ms (what is due then waits at most a step more), so that a long grouping never
    // freezes it.
    uint32_t next = GetTickCount32();
    uint32_t nextEvents = next;
    auto progress = [this, &next, &nextEvents] {
        const uint32_t now = GetTickCount32();
        if (int32_t(now - next) > 0) {
            next = now + 1000;
            TSearchEvent step(WM_SEARCH_PROGRESS, 10);
            QCoreApplication::sendEvent(this, &step);
        }
        if (int32_t(now - nextEvents) > 0) {
            nextEvents = now + 8;
            QCoreApplication::processEvents();
        }
    };
    try {
        const TGroupResult result = GroupDuplicates(FFiles, progress);
        QCoreApplication::processEvents();  // making the duplicates window is another turn's work
        FSetCount = result.SetCount;
        if (result.SetCount == 0)
            FView.ShowInformation(QStringLiteral("No duplicate files found."));
        else
            FView.ShowDuplicates(result.Members);
    } catch (...) {
        // Memory ran out while grouping: the search's results stay, without sets, and the user
        // is told rather than shown a search that seems to have found none.
        FSetCount = 0;
        FView.ShowFailure(QStringLiteral("Not enough memory to group the duplicate files."));
    }
    FView.SetBusyCursor(false);
    FGrouping = false;
    ResetControls(kShowCounts);
    std::vector<std::function<void()>> after;
    after.swap(FAfterGrouping);
    for (auto& action : after)
        action();
}

void TSearchCoordinator::PostSelectFile(TFileInfo* record)
{
    QCoreApplication::postEvent(this, new TSearchEvent(WM_SEARCH_SELECT_FILE, uintptr_t(record)));
}

void TSearchCoordinator::RunAfterGrouping(std::function<void()> action)
{
    if (!DeferWhileGrouping(action))
        action();
}

bool TSearchCoordinator::DeferWhileGrouping(std::function<void()> action)
{
    if (!FGrouping)
        return false;
    FAfterGrouping.push_back(std::move(action));
    return true;
}

void TSearchCoordinator::ClearResults()
{
    if (DeferWhileGrouping([this] { ClearResults(); }))
        return;
    FFiles.clear();
    FSortColumn = -1;
    FSortDescending = false;
    FReadStamps.clear();
    FRecords.Clear();
    FTakenFiles = 0;
    FFolCount = 0;
}

void TSearchCoordinator::ForgetFiles(const QSet<const TFileInfo*>& gone)
{
    if (gone.isEmpty())
        return;
    FFiles.removeIf([&](const TFileInfo* f) { return gone.contains(f); });
    FView.SetResultCount(int(FFiles.size()));
    FView.RepaintResults();
}

void TSearchCoordinator::FormClose()
{
    if (DeferWhileGrouping([this] { FormClose(); }))
        return;
    FClosing = true;  // from here on no worker is created
    StopAllThreads();
    // Each worker's end comes as an event, so the wait is for the next event rather than a
    // fixed sleep: every run of the command line ends through here, and a 20 ms nap was a
    // twentieth of a whole listing of 200,000 files.
    while (!ThreadList.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (FView.DuplicateFormCreated())
        FView.CloseDuplicates();
    FFolders.clear();
    ClearResults();
    // What the last search read is written before the program goes, and a problem the
    // writing met is still told.
    if (FCache) {
        FCache->Flush();
        ShowCacheWarning();
    }
}

void TSearchCoordinator::ShowCacheWarning()
{
    if (!FCache)
        return;
    if (const std::optional<QString> warning = FCache->TakeWarning())
        FView.AppendStatus(*warning);
}

}  // namespace sifterra
