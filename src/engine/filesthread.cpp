#include "engine/filesthread.h"

#include "engine/filedigest.h"
#include "engine/keyword.h"
#include "engine/searchmessages.h"
#include "platform/dirsearch.h"
#include "platform/fileops.h"
#include "platform/tickcount.h"

#include <QCoreApplication>

namespace sifterra {

// The job's own copies of the settings and its four lists, reused from job to job.
struct TFindTh::TJob {
    QString Folder;
    bool InclSubFol = true;
    QString Mask;
    QByteArray Word;
    bool CaseSens = true;
    bool CalcMd5 = false;

    QStringList Fol;     // sub-folders, handed over
    QStringList Listed;  // every non-folder entry matching the mask
    QStringList Kept;    // the listed files that passed the keyword phase, handed over
    QStringList Md5;     // one digest text per kept file, handed over
};

TFindTh::TFindTh() : FSysTime(GetTickCount32() + 1000)
{
    TIdSync::PrepareMainThread();
}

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
}

void TFindTh::SetIsWorking(bool value)
{
    FIsWorking = value;
    if (value)
        FWakeUp.notify_all();  // the caller holds the lock; the waiter wakes when it is released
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
    try {
        TJob job;
        while (!FReqShutdown && !IsTerminated()) {
            bool working;
            {
                std::lock_guard lock(FCriticalSection1);
                working = FIsWorking;
            }
            if (working && !IsTerminated())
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

namespace {

class TJobListing : public TDirVisitor {
public:
    TJobListing(const QString& folder, QStringList& fol, QStringList& files, TJobControl& control)
        : FFolder(folder), FFol(fol), FFiles(files), FControl(control)
    {
    }
    void OnFolder(const QString& name) override { FFol.append(FFolder + name); }
    void OnFile(const QString& name) override { FFiles.append(FFolder + name); }
    void OnEntry() override { FControl.Progress(1); }

private:
    const QString& FFolder;
    QStringList& FFol;
    QStringList& FFiles;
    TJobControl& FControl;
};

}  // namespace

void TFindTh::RunJob(TJob& job)
{
    {
        std::lock_guard lock(FCriticalSection1);
        job.Folder = BaseFolder;
        job.InclSubFol = InclSubFol;
        job.Mask = FindMask;
        job.Word = FindWord;
        job.CaseSens = FindCaseSens;
        job.CalcMd5 = CalculateMD5;
    }
    job.Fol.clear();
    job.Listed.clear();
    job.Kept.clear();
    job.Md5.clear();

    // However the job ends, the busy flag is cleared and what was found is handed over.
    struct TEndOfJob {
        TFindTh& Self;
        TJob& Job;
        ~TEndOfJob()
        {
            {
                std::lock_guard lock(Self.FCriticalSection1);
                Self.FIsWorking = false;
            }
            Self.WriteResults(Job.Folder, Job.Fol, Job.Kept, Job.Md5);
        }
    } endOfJob{*this, job};

    try {
        if (job.InclSubFol)
            job.Folder = IncludeTrailingPathDelimiter(job.Folder);
        // One pass lists both the sub-folders and the files that match the mask.
        const TFileMask mask(job.Mask);
        TJobListing listing(job.Folder, job.Fol, job.Listed, *this);
        SearchDirectory(job.Folder, mask, job.InclSubFol, listing);

        if (job.Word.isEmpty()) {
            job.Kept = job.Listed;
        } else {
            for (const QString& path : std::as_const(job.Listed)) {
                if (IsTerminated())
                    break;
                const int result = FindWordInFile(path, job.Word, job.CaseSens, *this);
                if (result == kFileDone)
                    job.Kept.append(path);
                else
                    ReportFailure(result, path);
            }
        }

        if (job.CalcMd5) {
            for (const QString& path : std::as_const(job.Kept)) {
                if (IsTerminated())
                    break;
                QString text;
                const int result = FileIsLink(path) ? kFileNothing : CalcFileMd5(path, text, *this);
                job.Md5.append(text);
                ReportFailure(result, path);
            }
        }
    } catch (...) {
        // An unexpected failure (memory exhaustion) cuts the job short; what was found so far
        // is still handed over by endOfJob.
    }
}

void TFindTh::ReportFailure(int result, const QString& path)
{
    switch (result) {
    case kFileNotFound:
        WriteMessage(QStringLiteral("File not found (") + path + QLatin1Char(')'));
        break;
    case kFileCannotOpen:
        WriteMessage(QStringLiteral("Cannot open file (") + path + QLatin1Char(')'));
        break;
    case kFileCannotRead:
        WriteMessage(QStringLiteral("Cannot read file (") + path + QLatin1Char(')'));
        break;
    default:
        break;
    }
}

void TFindTh::WriteResults(QString& Source, QStringList& Fol, QStringList& Fil, QStringList& Md5)
{
    TWriteResultsUI handoff(HandoffTarget);
    handoff.FSource = Source;
    handoff.FFol = Fol;
    handoff.FFil = Fil;
    handoff.FMd5 = Md5;
    handoff.Synchronize();
}

void TFindTh::WriteMessage(const QString& Msg)
{
    TWriteMessageUI handoff(HandoffTarget);
    handoff.FMsg = Msg;
    handoff.Synchronize();
}

}  // namespace sifterra
