#include "engine/filesthread.h"

#include "engine/batchread.h"
#include "engine/filedigest.h"
#include "engine/keyword.h"
#include "engine/md5lanes.h"
#include "engine/searchmessages.h"
#include "platform/dirsearch.h"
#include "platform/fdbudget.h"
#include "platform/fileops.h"
#include "platform/fskind.h"
#include "platform/longpath.h"
#include "platform/ownedfd.h"
#include "platform/tickcount.h"

#include "platform/text8.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace sifterra {

// The job being run, taken from the stored one, and its lists, reused from job to job.
struct TFindTh::TJob {
    TStoredJob Job;

    QStringList Fol;                 // sub-folders, handed over
    QStringList Listed;              // every non-folder entry matching the mask
    QStringList Kept;                // the listed files that passed the keyword phase, handed over
    std::vector<TFileStamp> Stamps;  // one per kept file when stamping, handed over

    std::vector<TDigestResult> Digests;   // a digest job's answers, handed over
    std::unique_ptr<TLaneDigest> Lanes;   // made at the first digest job, kept for the next
    std::unique_ptr<TBatchReader> Batch;  // made at the first word search, kept for the next

    // Beside each listed file: its native name in the folder and its type as listed, so files
    // are opened relative to the open folder and links are known without asking again.
    std::vector<QByteArray> Names;
    std::vector<TEntryType> Types;
    std::vector<qsizetype> KeptIndex;  // index into Listed of each kept file
};

TFindTh::TFindTh() : FSysTime(GetTickCount32() + 1000) { TIdSync::PrepareMainThread(); }

TFindTh::~TFindTh()
{
    Terminate();
    Wait();
}

void TFindTh::Start()
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TFindTh::Wait()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TFindTh::Terminate()
{
    {
        std::lock_guard lock(FCriticalSection1);
        FTerminated.store(true, std::memory_order_release);
    }
    FWakeUp.notify_all();
    // A worker waiting for descriptors gives up at once.
    TDescriptorBudget::Instance().WakeWaiters();
}

void TFindTh::StoreLocked(TStoredJob&& job)
{
    // Assigned inside the lock, so the previous job's texts are released here, ordered after
    // the worker took its own; then the busy flag, so the worker never sees it over a
    // half-written job.
    FJob = std::move(job);
    FIsWorking = true;
    FWakeUp.notify_all();  // the waiter wakes when the lock is released
}

void TFindTh::StoreJob(TFolderJob job)
{
    std::lock_guard lock(FCriticalSection1);
    StoreLocked(std::move(job));
}

void TFindTh::StoreJob(TDigestJob job)
{
    std::lock_guard lock(FCriticalSection1);
    StoreLocked(std::move(job));
}

void TFindTh::TakeBackJob(QString& folder, TDigestJob& digest)
{
    std::lock_guard lock(FCriticalSection1);
    folder.clear();
    digest = TDigestJob{};
    if (auto* stored = std::get_if<TDigestJob>(&FJob))
        std::swap(digest, *stored);
    else
        folder.swap(std::get<TFolderJob>(FJob).BaseFolder);
}

void TFindTh::Progress(int wparam)
{
    if (ProgrMsg == QEvent::None || !MainHandle)
        return;
    const uint32_t now = GetTickCount32();
    // Wrap-safe form of "now is later than FSysTime".
    if (int32_t(now - FSysTime) > 0) {
        FSysTime = now + 1000;
        PostFromWorker(MainHandle, new TSearchEvent(ProgrMsg, uintptr_t(wparam)));
    }
}

void TFindTh::Execute()
{
    // Made up front so that the end can be reported even when memory has run out.
    auto done = std::make_unique<TSearchEvent>(WM_SEARCH_THREAD_DONE, uintptr_t(this));
    // A worker the dispatcher wakes does not take the processor from it: the dispatcher goes on
    // taking in hand-offs and handing out folders (in the window, drawing) while the woken
    // workers queue up. Shares between workers are unchanged; failure changes nothing.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    pthread_setname_np(pthread_self(), "sifterra-worker");  // as `top -H` and debuggers show it
    TDescriptorBudget::SetThreadStop(&FTerminated);
    try {
        TJob job;
        while (!FReqShutdown && !IsTerminated()) {
            if (FIsWorking.load(std::memory_order_acquire) && !IsTerminated())
                RunJob(job);
            if (!IsTerminated()) {
                // Idle until a job is stored or a stop is asked for.
                std::unique_lock lock(FCriticalSection1);
                FWakeUp.wait(lock, [this] { return FIsWorking || IsTerminated(); });
            }
        }
    } catch (...) {
        // Nothing may escape a thread body; the end is still reported below, so a cancel or a
        // close that waits for this worker is never left waiting.
    }
    {
        std::lock_guard lock(FCriticalSection1);
        FIsWorking = false;
    }
    if (MainHandle)
        PostFromWorker(MainHandle, done.release());
    while (!IsTerminated())
        SleepMs(50);
}

void TFindTh::RunJob(TJob& job)
{
    {
        std::lock_guard lock(FCriticalSection1);
        // A folder job is copied (its texts are shared, not duplicated); a digest job's lists
        // are moved out, as nothing reads them here again.
        if (auto* digest = std::get_if<TDigestJob>(&FJob))
            job.Job = std::exchange(*digest, TDigestJob{});
        else
            job.Job = FJob;
    }
    if (std::holds_alternative<TDigestJob>(job.Job)) {
        RunDigestJob(job);
        return;
    }
    TFolderJob& settings = std::get<TFolderJob>(job.Job);
    job.Fol.clear();
    job.Listed.clear();
    job.Kept.clear();
    job.Stamps.clear();
    job.Names.clear();
    job.Types.clear();
    job.KeptIndex.clear();

    // However the job ends, the busy flag is cleared and what was found is handed over.
    const auto endOfJob = qScopeGuard([&] {
        EndJob();
        WriteResults(job.Fol, job.Kept, job.Stamps);
    });

    try {
        // The folder, listed and then kept open to read its files, and one file.
        const TDescriptorLease lease(2, 2);
        if (lease.Count() == 0)
            return;  // stopped while waiting for descriptors
        if (settings.InclSubFol)
            settings.BaseFolder = IncludeTrailingPathDelimiter(settings.BaseFolder);
        const bool readsFiles = !settings.FindWord.isEmpty() || settings.CalculateMD5;
        TOwnedFd folder;  // the listed folder, kept open to read its files through
        ListFolder(job, settings, readsFiles ? folder.Receive() : nullptr);
        // Asked once for the folder: what its file system promises about reading its files.
        const TFsTraits fs = readsFiles && !job.Listed.isEmpty() ? FileSystemTraits(folder.Get())
                                                                  : TFsTraits{};
        KeepFiles(job, settings, folder.Get(), fs);
        if (settings.CalculateMD5)
            StampKeptFiles(job, folder.Get(), fs);
    } catch (...) {
        // An unexpected failure (memory exhaustion) cuts the job short; what was found so far
        // is still handed over by endOfJob, and the user hears that the folder is incomplete.
        try {
            ReportFolder(settings.BaseFolder);
        } catch (...) {
            // Nothing more can be said without memory.
        }
    }
}

void TFindTh::ListFolder(TJob& job, const TFolderJob& settings, int* keepOpen)
{
    const bool readsFiles = keepOpen != nullptr;
    // One pass lists both the sub-folders and the files that match the mask.
    struct TListing : TDirVisitor {
        TJob& Job;
        TFindTh& Worker;
        bool ReadsFiles;  // names and types serve only to read files
        TListing(TJob& j, TFindTh& worker, bool reads) : Job(j), Worker(worker), ReadsFiles(reads)
        {
        }
        void OnFolder(const QString& path) override { Job.Fol.append(path); }
        void OnFile(const QString& path, const char* native, TEntryType type) override
        {
            Job.Listed.append(path);
            if (ReadsFiles) {
                Job.Names.emplace_back(native);
                Job.Types.push_back(type);
            }
        }
        void OnEntry() override { Worker.Progress(1); }
    } listing(job, *this, readsFiles);
    if (!SearchDirectory(settings.BaseFolder, settings.BaseFolder, TFileMask(settings.FindMask),
                         settings.InclSubFol, listing, keepOpen)) {
        // Still a scanned folder (it was visited), but the user hears why it holds nothing, or
        // less than it holds.
        ReportFolder(settings.BaseFolder);
    }
}

void TFindTh::KeepFiles(TJob& job, const TFolderJob& settings, int folderFd, const TFsTraits& fs)
{
    if (settings.FindWord.isEmpty()) {
        job.Kept = job.Listed;
        for (qsizetype i = 0; settings.CalculateMD5 && i < job.Listed.size(); ++i)
            job.KeptIndex.push_back(i);
        return;
    }
    TWordFinder finder(settings.FindWord, settings.FindCaseSens);
    std::vector<TFileRef> files;
    files.reserve(size_t(job.Listed.size()));
    for (qsizetype i = 0; i < job.Listed.size(); ++i) {
        files.push_back({job.Listed[i], folderFd, &job.Names[size_t(i)],
                         job.Types[size_t(i)] == TEntryType::Regular, fs.ShortReadIsEnd,
                         fs.SizeSaysNothing});
    }
    if (!job.Batch)
        job.Batch = std::make_unique<TBatchReader>();
    // Answers come in the listing's order, so the kept files and status lines keep it.
    job.Batch->Find(finder, files, *this, [&](size_t index, TFileResult result) {
        const auto i = qsizetype(index);
        if (result == TFileResult::Done) {
            job.Kept.append(job.Listed[i]);
            job.KeptIndex.push_back(i);
        } else {
            ReportFailure(result, job.Listed[i]);
        }
    });
}

void TFindTh::StampKeptFiles(TJob& job, int folderFd, const TFsTraits& fs)
{
    // Duplicates are digested once the whole tree is listed, and only where a size is shared;
    // here each kept file gets what the listing's stat tells. A link is never a candidate: it
    // and its target must not look like two copies, one of which could be deleted as redundant.
    // Nor is a file whose size says nothing of its bytes (/proc, /sys): every "empty" one there
    // would be a copy of every other.
    job.Stamps.reserve(job.KeptIndex.size());
    for (const qsizetype i : job.KeptIndex) {
        if (job.Types[size_t(i)] == TEntryType::Link || fs.SizeSaysNothing) {
            job.Stamps.emplace_back();
            continue;
        }
        int error = EACCES;  // no folder to look in: it could not be reached
        job.Stamps.push_back(folderFd >= 0
                                 ? StampAt(folderFd, job.Names[size_t(i)].constData(), &error)
                                 : TFileStamp{});
        // What cannot be looked at cannot be compared: the user hears of it.
        if (error != 0)
            ReportFailure(*OpenFailure(NameFailure(error)), job.Listed[i]);
    }
}

void TFindTh::EndJob()
{
    std::lock_guard lock(FCriticalSection1);
    FIsWorking = false;
}

void TFindTh::RunDigestJob(TJob& job)
{
    TDigestJob& digest = std::get<TDigestJob>(job.Job);
    job.Digests.clear();
    // However the job ends, the busy flag is cleared and the answers so far are handed over;
    // files not reached get none, which the receiver takes as "stopped".
    const auto endOfJob = qScopeGuard([&] {
        EndJob();
        digest = TDigestJob{};
        WriteDigests(job.Digests);
    });

    // Where a failure is reported: the name that was tried last.
    auto pathOf = [](const TDigestItem& item, int32_t index) -> const QString& {
        for (const TDigestName& other : item.Others) {
            if (other.Index == index)
                return other.Path;
        }
        return item.Path;
    };
    std::vector<const TDigestItem*> items;           // by the position answers carry
    std::vector<const TFirstBlockKey*> firstBlocks;  // of the groups' items, by that position
    try {
        for (const TDigestItem& item : digest.Items)
            items.push_back(&item);
        for (const TCompareGroup& group : digest.Groups) {
            for (size_t k = 0; k < group.Items.size(); ++k) {
                items.push_back(&group.Items[k]);
                const bool known = k < group.FirstBlocks.size() && group.FirstBlocks[k];
                firstBlocks.push_back(known ? &*group.FirstBlocks[k] : nullptr);
            }
        }
        job.Digests.reserve(items.size());
        std::vector<size_t> answered;  // the item of each answer
        auto answer = [&](size_t i, TDigestResult& result) {
            ReportFailure(result.Code, pathOf(*items[i], result.Index));
            job.Digests.push_back(result);
            answered.push_back(i);
        };
        if (digest.Recall) {
            digest.Cache->Recall(digest.Items, answer);
            return;
        }
        if (!job.Lanes)
            job.Lanes = std::make_unique<TLaneDigest>();
        if (!digest.Items.empty()) {
            // A file for each lane, the folder they are opened from, and one for a long path.
            const TDescriptorLease lease(size_t(job.Lanes->Width()) + 2,
                                         TDescriptorBudget::kWorkerLeast);
            if (lease.Count() < TDescriptorBudget::kWorkerLeast)
                return;  // stopped while waiting for descriptors
            DigestFirstBlocks(digest.Items, *job.Lanes, lease.Count() - 2, *this, answer);
        } else {
            // Every file of the job at once where the budget allows, so that the rounds of
            // several groups fill the lanes; and one for a long path.
            const TDescriptorLease lease(std::min<size_t>(items.size(), 64) + 1,
                                         TDescriptorBudget::kWorkerLeast);
            if (lease.Count() < TDescriptorBudget::kWorkerLeast)
                return;  // stopped while waiting for descriptors
            CompareGroups(digest.Groups, *job.Lanes, lease.Count() - 1, *this, digest.Bytes.get(),
                          answer, TCompareDigests{digest.Cache != nullptr, digest.Md5});
            if (digest.Cache) {
                // Kept here, on the worker: the window's thread only takes the answers in.
                std::vector<const TDigestItem*> read;
                std::vector<const TFirstBlockKey*> first;
                std::vector<TDigestResult> found;
                for (size_t k = 0; k < job.Digests.size(); ++k) {
                    if (job.Digests[k].Code == TFileResult::Done && job.Digests[k].Strong) {
                        read.push_back(items[answered[k]]);
                        first.push_back(firstBlocks[answered[k]]);
                        found.push_back(job.Digests[k]);
                    }
                }
                digest.Cache->Keep(read, first, found);
            }
        }
    } catch (...) {
        // As for a folder job: what was done is still handed over, and the files that got no
        // answer are named, so that a set missing them does not look complete.
        auto answered = [&](const TDigestItem& item) {
            return std::any_of(job.Digests.begin(), job.Digests.end(), [&](const auto& r) {
                return r.Index == item.Index ||
                       std::any_of(item.Others.begin(), item.Others.end(),
                                   [&](const TDigestName& o) { return o.Index == r.Index; });
            });
        };
        for (size_t i = 0; i < items.size() && !IsTerminated(); ++i) {
            if (!answered(*items[i]))
                ReportFailure(TFileResult::CannotRead, items[i]->Path);
        }
    }
}

void TFindTh::ReportFolder(const QString& folder)
{
    QString shown = folder;
    if (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    WriteMessage(QStringLiteral("Cannot open folder (") + shown + QLatin1Char(')'));
}

void TFindTh::ReportFailure(TFileResult result, const QString& path)
{
    switch (result) {
    case TFileResult::NotFound:
        WriteMessage(QStringLiteral("File not found (") + path + QLatin1Char(')'));
        break;
    case TFileResult::CannotOpen:
        WriteMessage(QStringLiteral("Cannot open file (") + path + QLatin1Char(')'));
        break;
    case TFileResult::CannotRead:
        WriteMessage(QStringLiteral("Cannot read file (") + path + QLatin1Char(')'));
        break;
    case TFileResult::Done:
    case TFileResult::Nothing:
        break;
    }
}

void TFindTh::WriteResults(QStringList& Fol, QStringList& Fil, std::vector<TFileStamp>& Stamps)
{
    TWriteResultsUI handoff(HandoffTarget, &FWaiter);
    handoff.FStamps.swap(Stamps);
    handoff.FFol = Fol;
    handoff.FFil = Fil;
    handoff.Synchronize();
}

void TFindTh::WriteDigests(std::vector<TDigestResult>& results)
{
    TWriteDigestsUI handoff(HandoffTarget, &FWaiter);
    handoff.FResults.swap(results);
    handoff.Synchronize();
}

void TFindTh::WriteMessage(const QString& Msg)
{
    TWriteMessageUI handoff(HandoffTarget, &FWaiter);
    handoff.FMsg = Msg;
    handoff.Synchronize();
}

}  // namespace sifterra
