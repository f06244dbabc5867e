#pragma once
// Runs one search at a time on the main thread: the folder queue, the worker pool, the intake
// of results, the end of a search, cancelling, duplicate grouping and the result records.

#include "engine/filesthread.h"
#include "engine/sync.h"
#include "platform/idleprocessors.h"
#include "search/digestphase.h"
#include "search/fileinfo.h"
#include "search/searchview.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sifterra {

// How the controls return to idle: with the final folder and file counts (the end of a search,
// of grouping, or of the intake while stopping), or with the counters emptied (the last worker
// of a stop has gone).
enum TResetMode : int { kShowCounts = 1, kEmptyCounts = 2 };

class TSearchCoordinator : public TPostedEventReceiver, public THandoffTarget {
    Q_OBJECT

public:
    // The creation defaults: 16 workers at most, idle, nothing found.
    explicit TSearchCoordinator(TSearchView& view, QObject* parent = nullptr);
    // Stops and waits for every worker, as closing the window does.
    ~TSearchCoordinator() override;

    // User actions. Those that let events run say what may run inside them: any handler of
    // the window, a hand-off from a worker, a posted search message, a signal's cancel.

    // Lets events run once, after Finding is set and the previous results are freed: a stop
    // that comes then ends this search before its first job.
    void StartBtClick();
    // Lets events run once, after Cancelling is set and Start disabled (so a second stop or a
    // Start does nothing), before the workers are told to stop.
    void StopAllThreads();
    void ThreadsLabelClick() { StopAllThreads(); }
    void MaxThreadsLabelClick();
    // Lets events run once, under the busy cursor, before it sorts: it refuses while a search
    // or grouping runs, and nothing that runs inside may start one (Start checks Finding,
    // which the sort does not set; the records stay). Ascending at first; a click on the
    // column the list is ordered by reverses the order.
    void ListViewColumnClick(int column);
    // The column the list is ordered by (-1: the order of arrival), and in which direction.
    int SortColumn() const { return FSortColumn; }
    bool SortDescending() const { return FSortDescending; }
    // Fills the records of the rows about to be shown; a range past the end fills nothing.
    void ListViewDataHint(int startIndex, int endIndex);
    // Stops every worker and waits for each to end, taking in what they still hand over. Lets
    // events run until the pool is empty: hand-offs and thread-done messages come in, and
    // Closing is set first, so no worker is created meanwhile.
    void FormClose();
    // Frees every record. Waits for grouping to finish first.
    void ClearResults();
    // Takes the records of files that were deleted or moved away out of the results, so the
    // list shows only what is still there; the records live on until the next Start or Clear.
    void ForgetFiles(const QSet<const TFileInfo*>& gone);
    // Fills every record not filled yet, in list order (before a save or a sum).
    // Cost: one stat() per record not shown so far.
    void FillAllRecords();

    // Runs `action` now, or right after duplicate grouping when it is running: what grouping
    // works on must not be cleared, re-sorted or closed under it.
    void RunAfterGrouping(std::function<void()> action);
    // The first step of every command that would clear, re-sort or close what grouping works
    // on: while grouping runs, keeps `action` for its end and answers true (the caller stops
    // there); otherwise answers false and the caller goes on now.
    bool DeferWhileGrouping(std::function<void()> action);

    // What a window may ask of the search: select that record's row in the main list, scroll
    // it into view and bring the main window to the front, once the current event is done.
    void PostSelectFile(TFileInfo* record);
    bool Grouping() const { return FGrouping; }
    // The sets the last grouping formed (0 before any, and from the Start of a search).
    uint32_t DuplicateSetCount() const { return FSetCount; }

    // The answer rule of the maximum-threads query: trimmed, 10 when not a number, 1..100.
    static int ParseMaxThreads(const QString& answer);

    // Hand-off handlers (main thread, while the delivering worker waits).
    void WriteResultsHandler(QStringList& Fol, QStringList& Fil);
    void WriteMessageHandler(const QString& Msg);

    // The state of the search, for the windows and the command line to read.
    bool Finding() const { return FFinding; }
    // The last search ended without searching all it was asked to: no worker could run (no
    // thread could be started, or too few descriptors are left for one).
    bool SearchIncomplete() const { return FSearchIncomplete; }
    // The status line of a search that the limit on open files leaves no worker for.
    static QString TooFewDescriptorsText();
    bool Cancelling() const { return FCancelling; }
    int FolCount() const { return FFolCount; }
    // The results, in intake order until sorted; the records live until the next Start or Clear.
    const QList<TFileInfo*>& Files() const { return FFiles; }
    // The files found: the records, and those the view took without records (TakeFiles).
    qint64 FileCount() const { return FFiles.size() + FTakenFiles; }
    int PoolSize() const { return int(ThreadList.size()); }

    // The most workers a search may start; the next dispatch follows a change.
    int MaxThreads() const { return FMaxThreads; }
    void SetMaxThreads(int value) { FMaxThreads = value; }
    // Sub-folders on another file system than the start folder's are not searched (from the
    // next Start on). Off at creation.
    void SetOneFileSystem(bool value) { FOneFileSystem = value; }
    // Duplicates searches use the digest cache ($XDG_CACHE_HOME/sifterra) and add to it; on at
    // creation. A change applies from the next digest phase.
    void SetDigestCache(bool value) { FUseCache = value; }
    // Whether the view shows the MD5 of the sets; on at creation. A console that prints paths
    // alone turns it off, and no MD5 is made that nobody sees (sets are the same either way).
    void SetDigestsShown(bool value) { FDigest.SetDigestsShown(value); }

    // The digest phase of a duplicates search: after the listing, before grouping.
    bool Digesting() const { return FDigest.Active(); }
    // Bytes digested and to digest in that phase (both 0 while first blocks are compared).
    int64_t DigestBytesDone() const { return FDigest.BytesDone(); }
    int64_t DigestBytesTotal() const { return FDigest.BytesTotal(); }
    // What a record's file was when its bytes were read for the last grouping: null for a
    // record that was not read. For the check before a deletion.
    const TFileStamp* ReadStamp(const TFileInfo* record) const;

    // Runs once the listing of a duplicates search is all in, before any file is read: where a
    // test changes the file system between the two, without waiting for a moment.
    std::function<void()> BeforeDigestPhase;
    // Runs on the planner's thread before it makes a plan: where a test holds a plan back.
    std::function<void()> WhilePlanning;

Q_SIGNALS:
    // The controls are back in the idle state.
    void ControlsReset(TResetMode mode);

protected:
    bool PostedEvent(QEvent* e) override;
    // A new worker, not started. Tests replace it to make the start of a thread fail.
    virtual std::unique_ptr<TFindTh> NewWorker() { return std::make_unique<TFindTh>(); }

private:
    void Dispatch();
    // Ends a search that no worker can take on, as incomplete.
    void EndWithoutWorkers();
    void ThreadDone(TFindTh* worker);
    void Progress();
    // Grouping. Lets events run at its start and every 8 ms while it groups, with Grouping
    // set from its post on: what would clear, re-sort or close the records waits
    // (DeferWhileGrouping), and hand-offs of the next search cannot come, as none runs.
    void FindDuplicates();
    void SearchFinished(TResetMode mode);
    void ResetControls(TResetMode mode);
    void StoreFolderJob(TFindTh& worker, QString folder);
    void StoreDigestJob(TFindTh& worker);
    bool StoreNextJob(TFindTh& worker);
    void GiveBackJob(TFindTh& worker);  // the job of a worker that could not be started
    bool HasQueuedWork() const { return !FFolders.isEmpty() || FDigest.HasJob(); }
    void ListingFinished();
    void KeepToRootDevice(QStringList& folders) const;
    void StartDigestPhase();
    void DigestPlanned(uintptr_t plan);
    void NextDigestStage();
    void DigestResultsHandler(std::vector<TDigestResult>& results);
    void ShowDigestProgress();
    void JudgeDigestJobs();
    void ShowCacheWarning();
    TFindTh* FindIdleWorker();
    int LiveWorkers() const;
    bool AnyWorkerBusy();
    void SetInputsEnabled(bool enabled);

    TSearchView& FView;
    bool FFinding = false;
    bool FCancelling = false;
    int FMaxThreads = 16;
    int FFolCount = 0;
    // The bar's position; -1 once the controls were reset: from creation until then the bar
    // steps, from a reset until the next Start it does not.
    int FProgressCounter = 0;
    QStringList FFolders;      // the folder queue; the head is entry 0
    QList<TFileInfo*> FFiles;  // the results, in intake order until sorted
    std::vector<std::unique_ptr<TFindTh>> ThreadList;
    TRecordStore FRecords;   // owns what Files points at
    qint64 FTakenFiles = 0;  // files the view took without records
    bool FOneFileSystem = false;
    std::optional<uint64_t> FRootDevice;  // with FOneFileSystem: the start folder's device
    // Jobs handed out and results taken in: the end is never declared while one is on its way.
    qint64 FJobsOut = 0;
    qint64 FResultsIn = 0;
    // Digest jobs out at once (JudgeDigestJobs), and the processors' idle time they are judged by.
    int FDigestJobsMost = 1;
    TIdleProcessors FIdle;
    bool FClosing = false;
    bool FGrouping = false;
    bool FStartFailed = false;  // a worker thread could not be started in this search
    bool FSearchIncomplete = false;
    uint32_t FSetCount = 0;
    int FSortColumn = -1;
    bool FSortDescending = false;

    // The duplicates digest phase.
    TDigestPhase FDigest;
    uintptr_t FPlanNumber = 0;                                     // of the last plan asked for
    // Beside Files, in intake order, in the pieces taken in: one vector grown to hundreds of
    // thousands copied itself at each doubling, up to 18 ms of a turn.
    std::vector<std::vector<TFileStamp>> FStamps;
    size_t FStampCount = 0;
    std::vector<TFileStamp> FPendingStamps;                        // of the job being taken in
    std::unordered_map<const TFileInfo*, TFileStamp> FReadStamps;  // of the last grouping
    std::vector<std::function<void()>> FAfterGrouping;
    bool FUseCache = true;
    std::shared_ptr<TDigestCache> FCache;  // made at the first digest phase that uses it
    int64_t FListedAt = 0;                 // when the listing began (ns since the epoch)
};

}  // namespace sifterra
