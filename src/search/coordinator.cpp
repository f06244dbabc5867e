#include "search/coordinator.h"

#include "engine/searchmessages.h"
#include "platform/fileops.h"
#include "platform/text8.h"
#include "platform/tickcount.h"
#include "search/grouping.h"
#include "search/ordering.h"

#include <QCoreApplication>
#include <QThread>

namespace sifterra {

namespace {

void PostToSelf(QObject* receiver, QEvent::Type type)
{
    QCoreApplication::postEvent(receiver, new TSearchEvent(type, 0));
}

QString LowerAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

}  // namespace

TSearchCoordinator::TSearchCoordinator(TSearchView& view, QObject* parent)
    : QObject(parent), FView(view)
{
    TIdSync::PrepareMainThread();
    DoWriteResults = [this](QString& s, QStringList& fol, QStringList& fil, QStringList& md5) {
        WriteResultsHandler(s, fol, fil, md5);
    };
    DoWriteMessage = [this](const QString& msg) { WriteMessageHandler(msg); };
    SearchRoot().clear();
}

TSearchCoordinator::~TSearchCoordinator()
{
    if (!ThreadList.empty())
        FormClose();
    DoWriteResults = nullptr;
    DoWriteMessage = nullptr;
}

bool TSearchCoordinator::event(QEvent* e)
{
    AcceptPostedEvent();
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
    case WM_SEARCH_SELECT_FILE:
        FView.SelectFileInList(reinterpret_cast<TFileInfo*>(static_cast<TSearchEvent*>(e)->WParam));
        return true;
    case WM_SEARCH_PROGRESS:
        Progress();
        return true;
    default:
        return QObject::event(e);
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
    if (Finding) {
        StopAllThreads();
        return;
    }
    if (Cancelling || FGrouping || FClosing)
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
    Files.clear();
    FolCount = 0;
    FView.ClearStatus();
    FView.ClearDuplicates();
    FView.FocusResults();
    FView.SetProgress(0);
    ProgressCounter = 0;
    QCoreApplication::processEvents();

    Folders.clear();
    Finding = true;
    Folders.append(SearchRoot());
    FolCount = 1;
    FJobsOut = 0;
    FResultsIn = 0;
    PostToSelf(this, WM_SEARCH_DISPATCH);
}

void TSearchCoordinator::StoreJob(TFindTh& worker, QString folder)
{
    // Read from the controls now: an option changed during a search applies to later jobs.
    const bool within = FView.IsChecked(TControl::WithinCheck);
    worker.InfoLock();
    // Swapped in, so the previous folder text is released here rather than inside Qt's
    // assignment: a race checker then sees that release ordered after the worker's own.
    worker.BaseFolder.swap(folder);
    worker.InclSubFol = FView.IsChecked(TControl::InclSubCheck);
    worker.FindMask = FView.MaskText();
    worker.FindWord = within ? EncodeText8(FView.WordText()) : QByteArray();
    worker.FindCaseSens = !FView.IsChecked(TControl::CaseSensCheck);
    worker.CalculateMD5 = FView.IsChecked(TControl::FindDuplicatesCheck);
    worker.InfoUnLock();
    // A second locked section: the settings are complete before the busy flag is set.
    worker.InfoLock();
    worker.SetIsWorking(true);
    worker.InfoUnLock();
    ++FJobsOut;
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
        w.InfoLock();
        const bool busy = w.IsWorking();
        w.InfoUnLock();
        if (!busy)
            return &w;
    }
    return nullptr;
}

bool TSearchCoordinator::AnyWorkerBusy()
{
    for (auto it = ThreadList.rbegin(); it != ThreadList.rend(); ++it) {
        TFindTh& w = **it;
        w.InfoLock();
        const bool busy = w.IsWorking();
        w.InfoUnLock();
        if (busy)
            return true;
    }
    return false;
}

void TSearchCoordinator::Dispatch()
{
    QCoreApplication::removePostedEvents(this, WM_SEARCH_DISPATCH);
    if (Cancelling || FClosing)
        return;
    while (!Folders.isEmpty()) {
        if (LiveWorkers() < MaxThreads) {
            auto worker = std::make_unique<TFindTh>();
            StoreJob(*worker, Folders.takeFirst());
            worker->MainHandle = this;
            worker->ProgrMsg = WM_SEARCH_PROGRESS;
            worker->HandoffTarget = this;
            worker->Start();
            ThreadList.push_back(std::move(worker));
            FView.SetCounter(TCounterLabel::Threads, QString::number(ThreadList.size()));
            continue;
        }
        TFindTh* idle = FindIdleWorker();
        if (!idle)
            break;  // the rest waits for the next dispatch
        StoreJob(*idle, Folders.takeFirst());
    }
}

void TSearchCoordinator::WriteResultsHandler(QString& /*Source*/, QStringList& Fol,
                                             QStringList& Fil, QStringList& Md5)
{
    ++FResultsIn;
    if (!Fol.isEmpty()) {
        FolCount += int(Fol.size());
        FView.SetCounter(TCounterLabel::Folders, QString::number(FolCount));
        Folders.append(Fol);
    }
    if (!Fil.isEmpty()) {
        // A job cut short has fewer digests than files: then none of its files gets one.
        const bool digests = Md5.size() == Fil.size();
        for (qsizetype i = 0; i < Fil.size(); ++i) {
            TFileInfo& record = FRecords.Add();
            record.PathName = Fil[i];
            if (digests && !Md5[i].isEmpty()) {
                record.MD5 = Md5[i];
                record.Hash = HashText(Md5[i]);
            }
            Files.append(&record);
        }
        FView.SetCounter(TCounterLabel::Files, QString::number(Files.size()));
        FView.SetResultCount(int(Files.size()));
    }
    if (!Folders.isEmpty()) {
        // Dispatched here rather than through a posted message: the worker that is handing
        // over is idle now and finds its next job when it returns, without sleeping first.
        if (!Cancelling)
            Dispatch();
    } else if (FResultsIn >= FJobsOut && !AnyWorkerBusy()) {
        SearchFinished(1);
    }
}

void TSearchCoordinator::WriteMessageHandler(const QString& Msg) { FView.AppendStatus(Msg); }

void TSearchCoordinator::SearchFinished(int mode)
{
    if (!Finding)
        return;
    Finding = false;
    if (!FView.IsChecked(TControl::FindDuplicatesCheck) || Cancelling)
        ResetControls(mode);
    else
        PostToSelf(this, WM_SEARCH_FIND_DUPLICATES);
}

void TSearchCoordinator::ResetControls(int mode)
{
    if (mode == 1) {
        FView.SetCounter(TCounterLabel::Folders, QString::number(FolCount));
        FView.SetCounter(TCounterLabel::Files, QString::number(Files.size()));
    } else {
        FView.SetCounter(TCounterLabel::Folders, QString());
        FView.SetCounter(TCounterLabel::Files, QString());
    }
    Finding = false;
    Cancelling = false;
    FView.SetEnabled(TControl::StartBt, true);
    FView.SetStartButton(QStringLiteral("Start"), kStartColour);
    SetInputsEnabled(true);
    FView.SetEnabled(TControl::ClearBt, !Files.isEmpty());
    FView.SetEnabled(TControl::WithinEdit, FView.IsChecked(TControl::WithinCheck));
    if (FView.StatusLineCount() > 0)
        FView.ShowStatus();
    FView.SetProgress(0);
    ProgressCounter = -1;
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
    if (ThreadList.empty() && (Cancelling || !Finding)) {
        if (FGrouping)
            RunAfterGrouping([this] {
                if (ThreadList.empty())
                    ResetControls(2);
            });
        else
            ResetControls(2);
    } else if (Finding && !Cancelling && !Folders.isEmpty()) {
        // A new search found only stopping workers in the pool; now there is room again.
        PostToSelf(this, WM_SEARCH_DISPATCH);
    }
}

void TSearchCoordinator::StopAllThreads()
{
    if (ThreadList.empty())
        return;
    if (FGrouping) {
        RunAfterGrouping([this] { StopAllThreads(); });
        return;
    }
    Cancelling = true;
    FView.SetEnabled(TControl::StartBt, false);
    QCoreApplication::processEvents();
    for (auto it = ThreadList.rbegin(); it != ThreadList.rend(); ++it)
        (*it)->Terminate();
}

void TSearchCoordinator::Progress()
{
    QCoreApplication::removePostedEvents(this, WM_SEARCH_PROGRESS);
    if (ProgressCounter == -1)
        return;
    ProgressCounter += 10;
    if (ProgressCounter > 100)
        ProgressCounter = 0;
    FView.SetProgress(ProgressCounter);
}

int TSearchCoordinator::ParseMaxThreads(const QString& answer)
{
    qsizetype b = 0, e = answer.size();
    while (b < e && answer[b].unicode() <= ' ')
        ++b;
    while (e > b && answer[e - 1].unicode() <= ' ')
        --e;
    bool ok = false;
    int value = answer.mid(b, e - b).toInt(&ok, 10);
    if (!ok)
        value = 10;
    return value <= 0 ? 1 : (value >= 100 ? 100 : value);
}

void TSearchCoordinator::MaxThreadsLabelClick()
{
    if (Finding)
        return;
    const std::optional<QString> answer =
        FView.AskText(QStringLiteral("Maximum number of threads"),
                      QStringLiteral("Enter new maximum number of threads (1 to 100):"),
                      QString::number(MaxThreads));
    if (answer)
        MaxThreads = ParseMaxThreads(*answer);
}

void TSearchCoordinator::ListViewDataHint(int startIndex, int endIndex)
{
    FillFileRange(Files, startIndex, endIndex);
}

void TSearchCoordinator::ListViewColumnClick(int column)
{
    if (Finding || Files.isEmpty() || FGrouping)
        return;
    FView.SetBusyCursor(true);
    QCoreApplication::processEvents();
    struct TRestore {
        TSearchCoordinator* Self;
        ~TRestore()
        {
            Self->FView.RepaintResults();
            Self->FView.SetBusyCursor(false);
        }
    } restore{this};
    FillAllRecords();
    SortFileList(Files, column);
}

void TSearchCoordinator::FillAllRecords()
{
    for (TFileInfo* f : std::as_const(Files)) {
        if (f->Empty)
            FillFileInfo(f);
    }
}

void TSearchCoordinator::FindDuplicates()
{
    FGrouping = true;
    FView.SetEnabled(TControl::StartBt, false);
    FView.SetStartButton(QStringLiteral("wait..."), kCancelColour);
    FView.SetBusyCursor(true);
    QCoreApplication::processEvents();

    uint32_t next = GetTickCount32();
    auto progress = [this, &next] {
        const uint32_t now = GetTickCount32();
        if (int32_t(now - next) > 0) {
            next = now + 1000;
            TSearchEvent step(WM_SEARCH_PROGRESS, 10);
            QCoreApplication::sendEvent(this, &step);
            QCoreApplication::processEvents();
        }
    };
    try {
        const TGroupResult result = GroupDuplicates(Files, progress);
        if (!result.HasCandidates)
            FView.ShowInformation(QStringLiteral("No duplicate files found."));
        else
            FView.ShowDuplicates(result.Members);
    } catch (...) {
        // Memory ran out while grouping: the search's results stay, without sets.
    }
    FView.SetBusyCursor(false);
    FGrouping = false;
    ResetControls(1);
    std::vector<std::function<void()>> after;
    after.swap(FAfterGrouping);
    for (auto& action : after)
        action();
}

void TSearchCoordinator::RunAfterGrouping(std::function<void()> action)
{
    if (FGrouping)
        FAfterGrouping.push_back(std::move(action));
    else
        action();
}

void TSearchCoordinator::ClearResults()
{
    if (FGrouping) {
        RunAfterGrouping([this] { ClearResults(); });
        return;
    }
    Files.clear();
    FRecords.Clear();
    FolCount = 0;
}

void TSearchCoordinator::FormClose()
{
    if (FGrouping) {
        RunAfterGrouping([this] { FormClose(); });
        return;
    }
    FClosing = true;  // from here on no worker is created
    StopAllThreads();
    while (!ThreadList.empty()) {
        QCoreApplication::processEvents();
        if (!ThreadList.empty())
            QThread::msleep(20);
    }
    if (FView.DuplicateFormCreated())
        FView.CloseDuplicates();
    Folders.clear();
    ClearResults();
}

}  // namespace sifterra
