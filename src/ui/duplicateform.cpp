#include "ui/duplicateform.h"

#include "platform/text8.h"
#include "search/coordinator.h"
#include "search/listexport.h"
#include "ui/formservices.h"
#include "ui/savelist.h"
#include "ui/uilook.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include <QHash>
#include <QMap>
#include <QMoveEvent>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace sifterra {

QVariant TDuplicateModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::BackgroundRole)
        return TResultModel::data(index, role);
    if (!index.isValid() || index.column() >= Columns().size())
        return QVariant();
    const TFileInfo* f = Record(index.row());
    return f && f->Hash % 2 == 0 ? QVariant(kEvenSetColour) : QVariant();
}

TDuplicateForm::TDuplicateForm(QWidget* owner, TSearchCoordinator& coordinator,
                               TFormServices& services)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::CustomizeWindowHint),
      FCoordinator(coordinator), FServices(services)
{
    setObjectName(QStringLiteral("DuplicateForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Duplicate files - Using MD5 method"));
    setFont(UiFont(kTahoma));
    SetBackground(this, kFormColour);
    resize(600, 350);
    KeepMinimumOuterSize();

    FModel = new TDuplicateModel(Files, this);
    ListView = new TResultListView(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setAccessibleName(QStringLiteral("Duplicate files"));
    ListView->setModel(FModel);
    ListView->setFrameShape(QFrame::NoFrame);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->horizontalHeader()->setSectionsClickable(false);
    SetBase(ListView, kListColour);
    ListView->DataHint = [this](int first, int last) { FillFileRange(Files, first, last); };
    connect(ListView, &TResultListView::Resized, this, &TDuplicateForm::ListViewResize);
    connect(ListView, &TResultListView::DoubleClicked, this, &TDuplicateForm::ListViewDblClick);
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TDuplicateForm::ListViewSelectItem);

    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(19);
    StatusBar->setContentsMargins(4, 0, 4, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListView);
    layout->addWidget(StatusBar);

    PopupMenu = new TPopupMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    SelectFileBt = PopupMenu->addAction(QStringLiteral("Select file in the main list"), this,
                                        &TDuplicateForm::SelectFileBtClick);
    PopupMenu->SetDefaultItem(SelectFileBt);
    DeleteFileBt = PopupMenu->addAction(QStringLiteral("Delete file(s) from disk"), this,
                                        &TDuplicateForm::DeleteFileBtClick);
    N1 = PopupMenu->addSeparator();
    SaveListBt = PopupMenu->addAction(QStringLiteral("Save list to file..."), this,
                                      &TDuplicateForm::SaveListBtClick);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuPopup();
        PopupMenu->PopupIfAny(ListView->viewport()->mapToGlobal(at));
    });

    FDeletionTimer = new QTimer(this);
    FDeletionTimer->setInterval(50);
    connect(FDeletionTimer, &QTimer::timeout, this, &TDuplicateForm::PollDeletion);
    if (owner)
        owner->installEventFilter(this);

    // Columns from the start, so the list is complete even before the window is first shown.
    FormShow();
}

bool TDuplicateForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Close && Deleting()) {
        event->ignore();
        if (!FOwnerCloseWaits) {
            FOwnerCloseWaits = true;
            RunAfterDeletion([this] {
                FOwnerCloseWaits = false;
                QTimer::singleShot(0, parentWidget(), &QWidget::close);
            });
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

TDuplicateForm::~TDuplicateForm()
{
    if (!FClosed)
        Q_EMIT Closed();
}

void TDuplicateForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    KeepMinimumOuterSize();
    // Restored by the desktop after a minimise: the columns stay as the user left them.
    if (event->spontaneous())
        UpdateStatus();
    else
        FormShow();
}

void TDuplicateForm::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    KeepMinimumOuterSize();  // the desktop may tell the frame's size only after the first show
}

void TDuplicateForm::KeepMinimumOuterSize()
{
    // The minimum is the whole window's, frame included; Qt's minimum is the client area's.
    const QSize frame = frameGeometry().size() - size();
    setMinimumSize(std::max(0, kMinimumOuterSize.width() - frame.width()),
                   std::max(0, kMinimumOuterSize.height() - frame.height()));
}

void TDuplicateForm::FormShow()
{
    ColDet = {
        {QStringLiteral("Set"), TListField::Set, 50, 50},
        {QStringLiteral("Filename"), TListField::Name, 160, 160},
        {QStringLiteral("Size"), TListField::Size, 80, 80},
        {QStringLiteral("Relative path"), TListField::Path, 220, 220},
        {QStringLiteral("MD5"), TListField::Md5, 50, 50},
    };
    ListView->CreateColumns(*FModel, ColDet);
    ListViewResize();
    UpdateStatus();
}

void TDuplicateForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ListViewResize();
}

void TDuplicateForm::ListViewResize()
{
    if (FModel->columnCount() > 3)
        ListView->horizontalHeader()->resizeSection(3, std::max(220, ListView->width() - 380));
}

void TDuplicateForm::UpdateStatus()
{
    StatusBar->setText(QString::number(Files.size()) + QStringLiteral(" files found."));
}

void TDuplicateForm::SetFiles(const QList<TFileInfo*>& members)
{
    ++FGeneration;
    Files = members;
    SortFiles();
    FModel->SetRowCount(int(Files.size()));
    FModel->RefreshAll();
    UpdateStatus();
}

void TDuplicateForm::ClearFiles()
{
    DropRows();
    UpdateStatus();
}

void TDuplicateForm::SortFiles()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    std::stable_sort(Files.begin(), Files.end(),
                     [](const TFileInfo* a, const TFileInfo* b) { return a->Hash < b->Hash; });
    QGuiApplication::restoreOverrideCursor();
}

QList<int> TDuplicateForm::SelectedRows() const
{
    // From the ranges: selectedRows() tests every index against every range, which takes
    // a noticeable while for a thousand rows picked one by one.
    QList<int> rows;
    if (const QItemSelectionModel* selection = ListView->selectionModel()) {
        const int lastColumn = FModel->columnCount() - 1;
        for (const QItemSelectionRange& range : selection->selection()) {
            if (range.left() > 0 || range.right() < lastColumn)
                continue;  // not whole rows
            for (int row = range.top(); row <= range.bottom(); ++row)
                rows << row;
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TDuplicateForm::PopupMenuPopup()
{
    const qsizetype selected = SelectedRows().size();
    SelectFileBt->setVisible(selected == 1);
    DeleteFileBt->setVisible(selected >= 1);
    SaveListBt->setVisible(FModel->rowCount() > 0);
    N1->setVisible(selected >= 1 && FModel->rowCount() > 0);
}

void TDuplicateForm::ListViewSelectItem(const QItemSelection& selected,
                                        const QItemSelection& deselected)
{
    // A row lost its selection: no row keeps the focus mark. A row that gains the selection at
    // the same time takes the focus anew.
    if (!deselected.isEmpty() && selected.isEmpty())
        ListView->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void TDuplicateForm::ListViewDblClick() { SelectFileBtClick(); }

void TDuplicateForm::SelectFileBtClick()
{
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    if (TFileInfo* record = FModel->Record(rows.first()))
        FCoordinator.PostSelectFile(record);
}

QString TDuplicateForm::DeleteQuestion(const QList<int>& rows) const
{
    QString question = QString::number(rows.size()) +
                       QStringLiteral(" file(s) will be PERMANENTLY deleted, continue?");
    // A set whose every remaining member is selected would lose its last copy.
    QMap<uint32_t, int> listed, chosen;
    for (const TFileInfo* f : Files) {
        if (f)
            ++listed[f->Hash];
    }
    for (const int row : rows) {
        if (const TFileInfo* f = FModel->Record(row))
            ++chosen[f->Hash];
    }
    QStringList whole;
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it) {
        if (it.value() == listed.value(it.key()))
            whole << QString::number(it.key());
    }
    if (whole.isEmpty())
        return question;
    constexpr qsizetype kShown = 10;
    QString sets = QStringList(whole.mid(0, kShown)).join(QStringLiteral(", "));
    if (whole.size() > kShown)
        sets += QStringLiteral(" and %1 more").arg(whole.size() - kShown);
    return question + QStringLiteral("\n\nEvery copy in ") +
           (whole.size() == 1 ? QStringLiteral("set ") : QStringLiteral("sets ")) + sets +
           QStringLiteral(" is selected: no copy of these files will be left.");
}

void TDuplicateForm::DeleteFileBtClick()
{
    if (Deleting()) {
        RunAfterDeletion([this] { DeleteFileBtClick(); });
        return;
    }
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    const int generation = FGeneration;
    if (!FServices.Confirm(this, DeleteQuestion(rows)))
        return;
    if (generation != FGeneration || Deleting())
        return;  // the rows asked about went while the question was open
    StartDeletion(rows);
}

void TDuplicateForm::StartDeletion(const QList<int>& rows)
{
    QSet<const TFileInfo*> chosen;
    QHash<uint32_t, int> listed, chosenInSet;
    for (const int row : rows) {
        if (const TFileInfo* f = FModel->Record(row)) {
            chosen.insert(f);
            ++chosenInSet[f->Hash];
        }
    }
    if (chosen.isEmpty())
        return;
    for (const TFileInfo* f : std::as_const(Files)) {
        if (f && chosenInSet.contains(f->Hash))
            ++listed[f->Hash];
    }
    // Every listed member of the sets touched: the selected ones, and those that may be kept.
    std::vector<TDeleteMember> members;
    FDeletionRecords.clear();
    for (TFileInfo* f : std::as_const(Files)) {
        if (!f || !chosenInSet.contains(f->Hash))
            continue;
        const TFileStamp* read = FCoordinator.ReadStamp(f);
        const bool selected = chosen.contains(f);
        // A set whose every copy is selected was named in the question the user said Yes to.
        const bool waived = selected && chosenInSet.value(f->Hash) == listed.value(f->Hash);
        members.push_back(
            {ToNativePath(f->PathName), read ? *read : TFileStamp{}, f->Hash, selected, waived});
        FDeletionRecords << f;
    }
    FDeletionGeneration = FGeneration;
    FDeletion = std::make_unique<TCheckedDeletion>(std::move(members));
    FDeletion->Start();
    // The outcomes are taken from the timer only, so the command is under way, whatever the
    // thread has done, until the event loop runs again.
    FDeletionTimer->start();
    ShowDeletionProgress();
}

void TDuplicateForm::ShowDeletionProgress()
{
    StatusBar->setText(QStringLiteral("Deleting: %1 of %2 file(s) checked...")
                           .arg(FDeletion->FilesDone())
                           .arg(FDeletion->FilesTotal()));
}

void TDuplicateForm::PollDeletion()
{
    if (!FDeletion)
        return;
    if (!FDeletion->Finished()) {
        ShowDeletionProgress();
        return;
    }
    FDeletionTimer->stop();
    FDeletion->Join();
    FinishDeletion();
}

namespace {

QString RefusalReason(const TDeleteResult& r)
{
    switch (r.Outcome) {
    case TDeleteOutcome::Changed:
        return QStringLiteral("changed since the search");
    case TDeleteOutcome::NoCopyLeft:
        return QStringLiteral("no unchanged copy would be left");
    case TDeleteOutcome::Stopped:
        return QStringLiteral("not tried: the deletion was stopped");
    default:
        return QString::fromLocal8Bit(std::strerror(r.Error));
    }
}

}  // namespace

void TDuplicateForm::FinishDeletion()
{
    const std::unique_ptr<TCheckedDeletion> done = std::move(FDeletion);
    const bool rowsStand = FDeletionGeneration == FGeneration;
    QSet<TFileInfo*> went;
    QList<TFileInfo*> kept;
    QStringList reasons;  // in row order
    for (const TDeleteResult& r : done->Results()) {
        TFileInfo* record = FDeletionRecords.value(r.Member);
        // One that is already gone is as asked.
        if (r.Outcome == TDeleteOutcome::Deleted || r.Outcome == TDeleteOutcome::Gone) {
            went.insert(record);
            continue;
        }
        kept << record;
        reasons << DecodeText8(done->Members()[size_t(r.Member)].Path) + QStringLiteral(": ") +
                       RefusalReason(r);
    }
    FDeletionRecords.clear();
    if (rowsStand) {
        // What was not deleted stays selected, for the user to see, and so does what the user
        // selected meanwhile.
        QSet<const TFileInfo*> selected(kept.cbegin(), kept.cend());
        for (const int row : SelectedRows())
            selected.insert(FModel->Record(row));
        ListView->clearSelection();
        Files.removeIf([&](TFileInfo* f) { return went.contains(f); });
        FModel->SetRowCount(int(Files.size()));
        FModel->RefreshAll();
        QItemSelection keep;
        for (int row = 0; row < Files.size(); ++row) {
            if (selected.contains(Files[row]))
                keep.select(FModel->index(row, 0), FModel->index(row, FModel->columnCount() - 1));
        }
        ListView->selectionModel()->select(keep, QItemSelectionModel::Select);
        ListView->viewport()->update();
    }
    UpdateStatus();
    if (reasons.isEmpty()) {
        FServices.Information(this, QStringLiteral("Process completed."));
    } else {
        constexpr qsizetype kShown = 20;
        QString text = QString::number(reasons.size()) +
                       QStringLiteral(" file(s) could not be deleted:\n\n") +
                       QStringList(reasons.mid(0, kShown)).join(QLatin1Char('\n'));
        if (reasons.size() > kShown)
            text += QStringLiteral("\n... and %1 more.").arg(reasons.size() - kShown);
        FServices.Error(this, text);
    }
    // What waited runs in order; an action may start a new deletion, which then keeps the rest
    // waiting again.
    std::vector<std::function<void()>> waiting;
    waiting.swap(FAfterDeletion);
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (Deleting()) {
            FAfterDeletion.insert(FAfterDeletion.end(),
                                  std::make_move_iterator(waiting.begin() + i),
                                  std::make_move_iterator(waiting.end()));
            break;
        }
        waiting[i]();
    }
}

void TDuplicateForm::RunAfterDeletion(std::function<void()> action)
{
    if (Deleting())
        FAfterDeletion.push_back(std::move(action));
    else
        action();
}

void TDuplicateForm::DropRows()
{
    ++FGeneration;
    ListView->clearSelection();
    Files.clear();
    FModel->SetRowCount(0);
}

void TDuplicateForm::SaveListBtClick()
{
    if (Deleting()) {
        RunAfterDeletion([this] { SaveListBtClick(); });
        return;
    }
    SaveListToFile(
        this, FServices, FSaveName, FSaveFilter, [this] { return !FCoordinator.Grouping(); },
        [this](TListFormat format) {
            FillEmptyRecords(Files);
            return BuildDuplicateList(Files, format, SearchRoot());
        });
}

void TDuplicateForm::closeEvent(QCloseEvent* event)
{
    // What grouping is filling must stay open until it has finished.
    if (FCoordinator.Grouping()) {
        event->ignore();
        FCoordinator.RunAfterGrouping([this] { close(); });
        return;
    }
    if (Deleting()) {
        // The close may be the first step of freeing the records (Clear): the rows go now,
        // the window once the deletion has ended and been reported.
        event->ignore();
        DropRows();
        UpdateStatus();
        const int generation = FGeneration;
        RunAfterDeletion([this, generation] {
            if (generation == FGeneration)  // not filled again by a search meanwhile
                close();
        });
        return;
    }
    Files.clear();
    FModel->SetRowCount(0);
    FClosed = true;
    Q_EMIT Closed();
    QWidget::closeEvent(event);
}

}  // namespace sifterra
