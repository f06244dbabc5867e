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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <QHash>
#include <QMap>
#include <QMoveEvent>
#include <QSet>
#include <QTimer>

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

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

    // The status bar: the count of files (or the selection, or progress) on the left, what the
    // last command did beside it.
    auto* statusRow = new QWidget(this);
    statusRow->setFixedHeight(19);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    StatusBar = new QLabel(statusRow);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    DoneLabel = new QLabel(statusRow);
    DoneLabel->setObjectName(QStringLiteral("DoneLabel"));
    SetsLabel = new QLabel(statusRow);
    SetsLabel->setObjectName(QStringLiteral("SetsLabel"));
    SetsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label : {StatusBar, DoneLabel, SetsLabel}) {
        label->setContentsMargins(4, 0, 4, 0);
        // Each as wide as its text while there is room; long texts are cut rather than holding
        // the window wider than its minimum.
        label->setMinimumWidth(1);
        statusLayout->addWidget(label, label == StatusBar ? 1 : 0);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListView);
    layout->addWidget(statusRow);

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
    N2 = PopupMenu->addSeparator();
    SelectButOneMenu = new TPopupMenu(PopupMenu);
    SelectButOneMenu->setObjectName(QStringLiteral("SelectButOneMenu"));
    SelectButOneMenu->setTitle(QStringLiteral("Select all but one in each set"));
    SelectButOneBt = PopupMenu->addMenu(SelectButOneMenu);
    KeepFirstBt =
        SelectButOneMenu->addAction(QStringLiteral("keeping the first in path order"), this,
                                    [this] { SelectAllButOneClick(TKeepRule::First); });
    KeepOldestBt = SelectButOneMenu->addAction(QStringLiteral("keeping the oldest"), this,
                                               [this] { SelectAllButOneClick(TKeepRule::Oldest); });
    KeepNewestBt = SelectButOneMenu->addAction(QStringLiteral("keeping the newest"), this,
                                               [this] { SelectAllButOneClick(TKeepRule::Newest); });
    KeepFolderBt =
        SelectButOneMenu->addAction(QStringLiteral("keeping the members under a folder..."), this,
                                    &TDuplicateForm::KeepFolderBtClick);
    TrashBt =
        PopupMenu->addAction(QStringLiteral("Move to Trash"), this, &TDuplicateForm::TrashBtClick);
    LinkBt = PopupMenu->addAction(QStringLiteral("Replace with hard links"), this,
                                  &TDuplicateForm::LinkBtClick);
    N3 = PopupMenu->addSeparator();
    OpenFileBt =
        PopupMenu->addAction(style()->standardIcon(QStyle::SP_FileIcon),
                             QStringLiteral("Open file"), this, &TDuplicateForm::OpenFileBtClick);
    OpenLocationBt = PopupMenu->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                          QStringLiteral("Open file location..."), this,
                                          &TDuplicateForm::OpenLocationBtClick);
    ListView->installEventFilter(this);  // the Delete key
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
    if (watched == ListView && event->type() == QEvent::KeyPress) {
        // As in file managers: Delete moves to the Trash, Shift+Delete deletes for good; each
        // asks first.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
            if (mods == Qt::NoModifier)
                TrashBtClick();
            else if (mods == Qt::ShiftModifier)
                DeleteFileBtClick();
            else
                return false;
            return true;
        }
    }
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
    FitColumns();
    UpdateStatus();
}

void TDuplicateForm::FitColumns()
{
    if (FModel->columnCount() < 5)
        return;
    // Widths from the widest character, so no digest or set number is ever cut.
    const QFontMetrics metrics(ListView->font());
    int digit = 0;
    for (const char c : QByteArrayLiteral("0123456789abcdef"))
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    constexpr int kPadding = 12;
    const uint32_t sets = Files.isEmpty() ? 0 : Files.last()->Hash;
    QHeaderView* header = ListView->horizontalHeader();
    header->resizeSection(
        0, std::max(ColDet[0].Width, int(QString::number(sets).size()) * digit + kPadding));
    header->resizeSection(4, std::max(ColDet[4].Width, 32 * digit + kPadding));
    ListViewResize();
}

void TDuplicateForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ListViewResize();
}

void TDuplicateForm::ListViewResize()
{
    if (FModel->columnCount() < 5)
        return;
    // The relative path takes what the other columns leave, room for a scroll bar kept.
    QHeaderView* header = ListView->horizontalHeader();
    int others = ListView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ListView);
    for (const int column : {0, 1, 2, 4})
        others += header->sectionSize(column);
    header->resizeSection(3, std::max(ColDet[3].MinWidth, ListView->width() - others));
}

namespace {

// "38.2 GB": one decimal, powers of two as divisors, as the status bar shows a selection.
QString SelectionSize(int64_t bytes)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (bytes < 1024)
        return english.toString(qlonglong(bytes)) + QStringLiteral(" bytes");
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    return english.toString(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

// "1 file", "2,048 files".
QString FileCountText(qsizetype count)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(count)) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

}  // namespace

int64_t TDuplicateForm::BytesOf(TFileInfo* f) const
{
    // The size its bytes were read at; else what the record says.
    const TFileStamp* read = FCoordinator.ReadStamp(f);
    if (read && read->Regular())
        return read->Size;
    if (f->Empty)
        FillFileInfo(f, SearchRoot());
    return std::max<int64_t>(0, f->Size);
}

void TDuplicateForm::UpdateStatus()
{
    DoneLabel->setText(FDoneText);
    // While rows are selected: how many files and how many bytes that is.
    const QList<int> rows = Deleting() ? QList<int>() : SelectedRows();
    if (rows.isEmpty()) {
        StatusBar->setText(QString::number(Files.size()) + QStringLiteral(" files found."));
        return;
    }
    int64_t bytes = 0;
    for (const int row : rows) {
        if (TFileInfo* f = FModel->Record(row))
            bytes += BytesOf(f);
    }
    StatusBar->setText(FileCountText(rows.size()) + QStringLiteral(" selected, ") +
                       SelectionSize(bytes));
}

void TDuplicateForm::UpdateSets()
{
    // Every member of a set but one could go: what those hold is what the sets cost. Files is in
    // set order (SetFiles puts it so, removals keep it), so a set is a run of one number.
    // Cost: one pass, a size looked up for each member but the first of its set.
    qsizetype sets = 0;
    uint32_t current = 0;
    int64_t extra = 0;
    for (TFileInfo* f : std::as_const(Files)) {
        if (!f)
            continue;
        if (sets > 0 && f->Hash == current) {
            extra += BytesOf(f);
        } else {
            ++sets;
            current = f->Hash;
        }
    }
    SetsLabel->setText(
        Files.isEmpty()
            ? QString()
            : QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(sets)) +
                  (sets == 1 ? QStringLiteral(" set of ") : QStringLiteral(" sets of ")) +
                  FileCountText(Files.size()) + QStringLiteral("; extra copies hold ") +
                  SelectionSize(extra));
}

void TDuplicateForm::SetFiles(const QList<TFileInfo*>& members)
{
    ++FGeneration;
    FDoneText.clear();
    Files = members;
    SortFiles();
    FModel->SetRowCount(int(Files.size()));
    FModel->RefreshAll();
    FitColumns();
    UpdateSets();
    UpdateStatus();
}

void TDuplicateForm::ClearFiles()
{
    FDoneText.clear();
    DropRows();
    UpdateStatus();
}

void TDuplicateForm::SortFiles()
{
    // Grouping hands the members over in set order already: one pass tells, and the sort (and
    // its busy cursor) is left for members that come otherwise.
    const auto bySet = [](const TFileInfo* a, const TFileInfo* b) { return a->Hash < b->Hash; };
    if (std::is_sorted(Files.cbegin(), Files.cend(), bySet))
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    std::stable_sort(Files.begin(), Files.end(), bySet);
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
    N2->setVisible(FModel->rowCount() > 0);
    SelectButOneBt->setVisible(FModel->rowCount() > 0);
    TrashBt->setVisible(selected >= 1);
    LinkBt->setVisible(selected >= 1);
    N3->setVisible(selected == 1);
    OpenFileBt->setVisible(selected == 1);
    OpenLocationBt->setVisible(selected == 1);
}

void TDuplicateForm::OpenFileBtClick()
{
    if (const TFileInfo* f = FModel->Record(SelectedRows().value(0, -1)))
        OpenFileWithDesktop(FServices, this, f->PathName);
}

void TDuplicateForm::OpenLocationBtClick()
{
    if (const TFileInfo* f = FModel->Record(SelectedRows().value(0, -1)))
        OpenFileLocation(FServices, this, f->PathName);
}

void TDuplicateForm::ListViewSelectItem(const QItemSelection& selected,
                                        const QItemSelection& deselected)
{
    // A row lost its selection: no row keeps the focus mark. A row that gains the selection at
    // the same time takes the focus anew.
    if (!deselected.isEmpty() && selected.isEmpty())
        ListView->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    UpdateStatus();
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

std::vector<TActionMember> TDuplicateForm::SetMembers(const QList<int>& rows,
                                                      QList<TFileInfo*>& records) const
{
    QSet<const TFileInfo*> chosen;
    QSet<uint32_t> sets;
    for (const int row : rows) {
        if (const TFileInfo* f = FModel->Record(row)) {
            chosen.insert(f);
            sets.insert(f->Hash);
        }
    }
    // Every listed member of the sets touched: the selected ones, and those that may be kept.
    std::vector<TActionMember> members;
    records.clear();
    for (TFileInfo* f : std::as_const(Files)) {
        if (!f || !sets.contains(f->Hash))
            continue;
        const TFileStamp* read = FCoordinator.ReadStamp(f);
        members.push_back(
            {ToNativePath(f->PathName), read ? *read : TFileStamp{}, f->Hash, chosen.contains(f)});
        records << f;
    }
    return members;
}

void TDuplicateForm::StartDeletion(const QList<int>& rows)
{
    const std::vector<TActionMember> listed = SetMembers(rows, FDeletionRecords);
    if (listed.empty())
        return;
    QHash<uint32_t, int> inSet, chosenInSet;
    for (const TActionMember& m : listed) {
        ++inSet[m.Set];
        chosenInSet[m.Set] += m.Selected ? 1 : 0;
    }
    std::vector<TDeleteMember> members;
    for (const TActionMember& m : listed) {
        // A set whose every copy is selected was named in the question the user said Yes to.
        const bool waived = m.Selected && chosenInSet.value(m.Set) == inSet.value(m.Set);
        members.push_back({m.Path, m.Stamp, m.Set, m.Selected, waived});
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
    if (FDeletion) {
        StatusBar->setText(QStringLiteral("Deleting: %1 of %2 file(s) checked...")
                               .arg(FDeletion->FilesDone())
                               .arg(FDeletion->FilesTotal()));
        return;
    }
    const QString doing = FAction->Kind() == TActionKind::Trash
                              ? QStringLiteral("Moving to Trash")
                              : QStringLiteral("Replacing with hard links");
    StatusBar->setText(QStringLiteral("%1: %2 of %3 file(s) checked...")
                           .arg(doing)
                           .arg(FAction->FilesDone())
                           .arg(FAction->FilesTotal()));
}

void TDuplicateForm::PollDeletion()
{
    if (!Deleting())
        return;
    if (FDeletion ? !FDeletion->Finished() : !FAction->Finished()) {
        ShowDeletionProgress();
        return;
    }
    FDeletionTimer->stop();
    if (FDeletion)
        FDeletion->Join();
    else
        FAction->Join();
    FinishDeletion();
}

void TDuplicateForm::SelectMembers(const std::vector<TActionMember>& members,
                                   const QList<TFileInfo*>& records)
{
    QSet<const TFileInfo*> chosen;
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].Selected)
            chosen.insert(records[qsizetype(i)]);
    }
    // Runs of rows at once: one range per run, not one per row.
    QItemSelection selection;
    const int rows = FModel->rowCount();
    const int lastColumn = FModel->columnCount() - 1;
    for (int row = 0; row < rows; ++row) {
        if (!chosen.contains(FModel->Record(row)))
            continue;
        int end = row;
        while (end + 1 < rows && chosen.contains(FModel->Record(end + 1)))
            ++end;
        selection.select(FModel->index(row, 0), FModel->index(end, lastColumn));
        row = end;
    }
    ListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (selection.isEmpty())
        UpdateStatus();
}

void TDuplicateForm::SelectAllButOneClick(TKeepRule rule)
{
    if (Deleting())
        return;
    QList<int> all(FModel->rowCount());
    std::iota(all.begin(), all.end(), 0);
    QList<TFileInfo*> records;
    std::vector<TActionMember> members = SetMembers(all, records);
    SelectAllButOne(members, rule);
    SelectMembers(members, records);
}

void TDuplicateForm::KeepFolderBtClick()
{
    if (Deleting())
        return;
    const QString folder = FServices.PickFolder(
        this, QStringLiteral("Keep the files under this folder"), SearchRoot());
    if (folder.isEmpty() || Deleting())
        return;
    const QByteArray resolved = ResolvedFolder(ToNativePath(folder));
    if (resolved.isEmpty())
        return;
    QList<int> all(FModel->rowCount());
    std::iota(all.begin(), all.end(), 0);
    QList<TFileInfo*> records;
    std::vector<TActionMember> members = SetMembers(all, records);
    SelectOutsideFolders(members, {resolved});
    SelectMembers(members, records);
}

void TDuplicateForm::TrashBtClick() { ActOnSelection(TActionKind::Trash); }

void TDuplicateForm::LinkBtClick() { ActOnSelection(TActionKind::Link); }

void TDuplicateForm::ActOnSelection(TActionKind kind)
{
    if (Deleting()) {
        RunAfterDeletion([this, kind] { ActOnSelection(kind); });
        return;
    }
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    const int generation = FGeneration;
    const QString question =
        QString::number(rows.size()) +
        (kind == TActionKind::Trash
             ? QStringLiteral(" file(s) will be moved to the Trash, continue?")
             : QStringLiteral(" file(s) will be replaced with hard links to their copies, "
                              "continue?"));
    if (!FServices.Confirm(this, question))
        return;
    if (generation != FGeneration || Deleting())
        return;  // the rows asked about went while the question was open
    std::vector<TActionMember> members = SetMembers(rows, FDeletionRecords);
    if (members.empty())
        return;
    FDeletionGeneration = FGeneration;
    FAction = std::make_unique<TCheckedAction>(kind, std::move(members));
    FAction->Start();
    FDeletionTimer->start();
    ShowDeletionProgress();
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
    // Taken first: the command has ended for whatever the report runs.
    const std::unique_ptr<TCheckedDeletion> deleted = std::move(FDeletion);
    const std::unique_ptr<TCheckedAction> acted = std::move(FAction);
    const bool rowsStand = FDeletionGeneration == FGeneration;
    QSet<const TFileInfo*> went;
    QList<TFileInfo*> kept;
    QStringList reasons;  // in row order
    qsizetype done = 0;   // files this command changed, and the bytes they held
    int64_t doneBytes = 0;
    const auto refused = [&](TFileInfo* record, const QByteArray& path, const QString& reason) {
        kept << record;
        reasons << DecodeText8(path) + QStringLiteral(": ") + reason;
    };
    QString notDone = QStringLiteral(" file(s) could not be deleted:\n\n");
    QString doneText = QStringLiteral(" deleted, %1 freed.");
    if (deleted) {
        for (const TDeleteResult& r : deleted->Results()) {
            TFileInfo* record = FDeletionRecords.value(r.Member);
            const TDeleteMember& member = deleted->Members()[size_t(r.Member)];
            // One that is already gone is as asked.
            if (r.Outcome == TDeleteOutcome::Deleted || r.Outcome == TDeleteOutcome::Gone)
                went.insert(record);
            else
                refused(record, member.Path, RefusalReason(r));
            if (r.Outcome == TDeleteOutcome::Deleted) {
                ++done;
                doneBytes += std::max<int64_t>(0, member.Stamp.Size);
            }
        }
    } else {
        const bool trash = acted->Kind() == TActionKind::Trash;
        notDone = trash ? QStringLiteral(" file(s) could not be moved to the Trash:\n\n")
                        : QStringLiteral(" file(s) could not be replaced with hard links:\n\n");
        // The Trash keeps the bytes until it is emptied.
        doneText = trash ? QStringLiteral(" moved to the Trash (%1).")
                         : QStringLiteral(" replaced with hard links, %1 freed.");
        for (const TActionResult& r : acted->Results()) {
            TFileInfo* record = FDeletionRecords.value(r.Member);
            const TActionMember& member = acted->Members()[size_t(r.Member)];
            // A file linked to its copy is no copy of its own any more: its row goes too.
            if (r.Outcome == TActionOutcome::Done) {
                went.insert(record);
                ++done;
                doneBytes += std::max<int64_t>(0, member.Stamp.Size);
            } else {
                refused(record, member.Path, DecodeText8(ActionRefusalText(r)));
            }
        }
    }
    FDeletionRecords.clear();
    FDoneText = FileCountText(done) + doneText.arg(SelectionSize(doneBytes));
    if (rowsStand) {
        // What was not deleted stays selected, for the user to see, and so does what the user
        // selected meanwhile.
        QSet<const TFileInfo*> selected(kept.cbegin(), kept.cend());
        for (const int row : SelectedRows())
            selected.insert(FModel->Record(row));
        ListView->clearSelection();
        Files.removeIf([&](TFileInfo* f) { return went.contains(f); });
        DropLoneMembers();
        UpdateSets();
        FModel->SetRowCount(int(Files.size()));
        FModel->RefreshAll();
        QItemSelection keep;
        for (int row = 0; row < Files.size(); ++row) {
            if (selected.contains(Files[row]))
                keep.select(FModel->index(row, 0), FModel->index(row, FModel->columnCount() - 1));
        }
        ListView->selectionModel()->select(keep, QItemSelectionModel::Select);
        ListView->viewport()->update();
        // A linked file is still there under its name; the others are not.
        if (deleted || acted->Kind() == TActionKind::Trash)
            Q_EMIT FilesGone(went);
    }
    UpdateStatus();
    if (reasons.isEmpty()) {
        FServices.Information(this, QStringLiteral("Process completed."));
    } else {
        constexpr qsizetype kShown = 20;
        QString text = QString::number(reasons.size()) + notDone +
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

void TDuplicateForm::DropLoneMembers()
{
    QHash<uint32_t, int> members;
    for (const TFileInfo* f : std::as_const(Files))
        ++members[f->Hash];
    Files.removeIf([&](const TFileInfo* f) { return members.value(f->Hash) < 2; });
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
    UpdateSets();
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
