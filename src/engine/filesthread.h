#pragma once
// The search worker: a thread that runs one job at a time for as long as it lives. A folder
// job lists one folder and keeps its matching files (those holding the word, when one is
// sought), stamping them for a duplicates search; a digest job digests the first blocks of
// files in lanes, or compares groups of files of one size whole.

#include "engine/contentcompare.h"
#include "engine/filedigest.h"
#include "engine/handoff.h"
#include "engine/jobcontrol.h"
#include "platform/fskind.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace sifterra {

// A folder job: one folder listed, its matching files kept (or searched for a word first).
struct TFolderJob {
    QString BaseFolder;
    bool InclSubFol = true;
    QString FindMask = QStringLiteral("*.*");
    QByteArray FindWord;  // 8-bit text; empty: no word search
    bool FindCaseSens = true;
    bool CalculateMD5 = false;  // stamp the kept files for the duplicates digest
};

// What digests were kept of files from earlier searches, and what is kept for the next.
// Called from worker threads.
class TDigestRecall {
public:
    virtual ~TDigestRecall() = default;
    // Answers each item: Done with what is known of it (Strong for the whole content,
    // HasFirstBlock for its first block), or Nothing. Items come in order of device and inode;
    // only the first of each device need carry a path (to learn its file system by), and none
    // carries other names.
    virtual void Recall(const std::vector<TDigestItem>& items, const TDigestAnswer& answer) = 0;
    // What a whole comparison found of each item it answered Done (Strong), with the item's
    // first-block digest where known.
    virtual void Keep(const std::vector<const TDigestItem*>& items,
                      const std::vector<const TFirstBlockKey*>& firstBlocks,
                      const std::vector<TDigestResult>& results) = 0;
};

// A digest job: files whose first blocks are digested (or, with Recall, looked up in Cache and
// not read), or groups of files compared whole, and the shared counter the bytes of whole
// comparisons are added to. With a Cache, every content compared whole gets its SHA-256 too,
// and what is found is kept in it.
struct TDigestJob {
    std::vector<TDigestItem> Items;
    std::vector<TCompareGroup> Groups;
    std::shared_ptr<std::atomic<int64_t>> Bytes;
    std::shared_ptr<TDigestRecall> Cache;
    bool Recall = false;
    // Whole comparisons: the contents get their MD5 (someone will see it).
    bool Md5 = true;
};

class TFindTh : private TJobControl {
public:
    // Built suspended: the body runs only after Start(). The busy flag starts true, so the job
    // stored before the start is the first one run. Construct on the main thread.
    TFindTh();
    // Stops the thread and waits until its body has returned.
    ~TFindTh() override;
    TFindTh(const TFindTh&) = delete;
    TFindTh& operator=(const TFindTh&) = delete;

    void Start();
    // Waits until the thread body has returned (at once when it never started).
    void Wait();

    // Asks the worker to stop: a running job ends early, an idle worker wakes and ends.
    void Terminate();
    bool IsTerminated() const { return FTerminated.load(std::memory_order_acquire); }

    // Set once, before Start(). Receiver of the progress and thread-done events (none: null),
    // and the event type of progress posts (none: 0).
    QObject* MainHandle = nullptr;
    QEvent::Type ProgrMsg = QEvent::None;
    // Receives the hand-offs; set before Start().
    THandoffTarget* HandoffTarget = nullptr;

    // Hands the worker its next job and sets the busy flag, which wakes it, in one locked
    // section: the worker never sees a busy flag over half-written settings. Main thread; the
    // caller holds no lock.
    void StoreJob(TFolderJob job);
    void StoreJob(TDigestJob job);
    // The job stored in a worker that was never started, taken back for another: the folder of
    // a folder job, or a digest job (the other is left empty). Main thread.
    void TakeBackJob(QString& folder, TDigestJob& digest);
    // The busy flag. Read without the lock: the dispatcher asks every worker after every
    // hand-off (about 24 times a folder), and a lock each time made it wait for workers busy
    // with their own job's start and end.
    bool Busy() const { return FIsWorking.load(std::memory_order_acquire); }

private:
    // The one job a worker holds at a time.
    using TStoredJob = std::variant<TFolderJob, TDigestJob>;

    void Execute();  // the thread body
    struct TJob;

    // Stores the job and sets the busy flag, which wakes an idle worker; the caller holds the
    // lock.
    void StoreLocked(TStoredJob&& job);

    void RunJob(TJob& job);
    void RunDigestJob(TJob& job);
    // The steps of a folder job: list the folder (left open in `keepOpen` when its files are
    // to be read), keep the files holding the word (all files without one), and stamp the kept
    // files for a duplicates search.
    void ListFolder(TJob& job, const TFolderJob& settings, int* keepOpen);
    void KeepFiles(TJob& job, const TFolderJob& settings, int folderFd, const TFsTraits& fs);
    void StampKeptFiles(TJob& job, int folderFd, const TFsTraits& fs);
    void EndJob();  // clears the busy flag
    void WriteResults(QStringList& Fol, QStringList& Fil, std::vector<TFileStamp>& Stamps);
    void WriteMessage(const QString& Msg);
    void WriteDigests(std::vector<TDigestResult>& results);
    // A status line for a failure (none for Done or Nothing).
    void ReportFailure(TFileResult result, const QString& path);
    // "Cannot open folder": a folder that could not be listed, or not wholly.
    void ReportFolder(const QString& folder);

    // TJobControl
    bool Terminated() const override { return IsTerminated(); }
    void Progress(int wparam) override;

    std::thread FThread;
    // Guards the stored job and the writes of the busy flag, which the main thread sets and the
    // worker clears.
    std::mutex FCriticalSection1;
    std::condition_variable FWakeUp;  // idle workers wait here instead of polling
    TSyncWaiter FWaiter;              // where this worker waits for its hand-offs
    std::atomic<bool> FTerminated{false};
    bool FReqShutdown = false;
    TStoredJob FJob;  // the job the main thread stored last
    std::atomic<bool> FIsWorking{true};
    uint32_t FSysTime;
};

}  // namespace sifterra
