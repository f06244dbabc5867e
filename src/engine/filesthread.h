#pragma once
// The search worker: a thread that scans one folder per job for as long as it lives.

#include "engine/contentcompare.h"
#include "engine/filedigest.h"
#include "engine/handoff.h"
#include "engine/jobcontrol.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sifterra {

// The settings of a folder job, named as the worker's own.
struct TFolderJob {
    QString BaseFolder;
    bool InclSubFol = true;
    QString FindMask = QStringLiteral("*.*");
    QByteArray FindWord;
    bool FindCaseSens = true;
    bool CalculateMD5 = false;
};

// A digest job: files whose first blocks are digested, or groups of files compared whole, and
// the shared counter the bytes of whole comparisons are added to.
struct TDigestJob {
    std::vector<TDigestItem> Items;
    std::vector<TCompareGroup> Groups;
    std::shared_ptr<std::atomic<int64_t>> Bytes;
    bool IsEmpty() const { return Items.empty() && Groups.empty(); }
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

    void InfoLock() { FCriticalSection1.lock(); }
    void InfoUnLock() { FCriticalSection1.unlock(); }

    // Asks the worker to stop: a running job ends early, an idle worker wakes and ends.
    void Terminate();
    bool IsTerminated() const { return FTerminated.load(std::memory_order_acquire); }

    // Set once, before start(). Receiver of the progress and thread-done events (none: null),
    // and the event type of progress posts (none: 0).
    QObject* MainHandle = nullptr;
    QEvent::Type ProgrMsg = QEvent::None;
    // Receives the hand-offs; set before start().
    THandoffTarget* HandoffTarget = nullptr;

    // Job settings and the busy flag: the caller holds the lock (InfoLock) around every access.
    QString BaseFolder;
    bool InclSubFol = true;
    QString FindMask = QStringLiteral("*.*");
    QByteArray FindWord;  // 8-bit text; empty: no word search
    bool FindCaseSens = true;
    bool CalculateMD5 = false;  // stamp the kept files for the duplicates digest
    // A digest job instead of a folder job when not empty: the first blocks of files, or groups
    // compared whole, each file answered by a TDigestResult.
    TDigestJob Digest;
    bool IsWorking() const { return FIsWorking; }
    // Setting it true wakes an idle worker.
    void SetIsWorking(bool value);

    // Hands the worker its next job and sets the busy flag, which wakes it, in one locked
    // section: the worker never sees a busy flag over half-written settings. Main thread; the
    // caller holds no lock.
    void StoreJob(TFolderJob job);
    void StoreJob(TDigestJob job);
    // The job stored in a worker that was never started, taken back for another: the folder of
    // a folder job, or a digest job (the other is left empty).
    void TakeBackJob(QString& folder, TDigestJob& digest);
    // The busy flag, read under the lock.
    bool Busy();

private:
    void Execute();  // the thread body
    struct TJob;

    void RunJob(TJob& job);
    void RunDigestJob(TJob& job);
    void EndJob();  // clears the busy flag
    void WriteResults(QString& Source, QStringList& Fol, QStringList& Fil, QStringList& Md5,
                      std::vector<TFileStamp>& Stamps);
    void WriteMessage(const QString& Msg);
    void WriteDigests(std::vector<TDigestResult>& results);
    void ReportFailure(int result, const QString& path);
    // "Cannot open folder": a folder that could not be listed, or not wholly.
    void ReportFolder(const QString& folder);

    // TJobControl
    bool Terminated() const override { return IsTerminated(); }
    void Progress(int wparam) override;

    std::thread FThread;
    std::mutex FCriticalSection1;
    std::condition_variable FWakeUp;  // idle workers wait here instead of polling
    TSyncWaiter FWaiter;              // where this worker waits for its hand-offs
    std::atomic<bool> FTerminated{false};
    bool FReqShutdown = false;
    bool FIsWorking = true;
    uint32_t FSysTime;
};

}  // namespace sifterra
