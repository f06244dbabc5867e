#include "ui/duplicateform.h"

#include "platform/fileops.h"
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

#include <QMap>
#include <QMoveEvent>

#include <algorithm>
#include <cerrno>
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

    // Columns from the start, so the list is complete even before the window is first shown.
    FormShow();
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
    Files = members;
    SortFiles();
    FModel->SetRowCount(int(Files.size()));
    FModel->RefreshAll();
    UpdateStatus();
}

void TDuplicateForm::ClearFiles()
{
    ListView->clearSelection();
    Files.clear();
    FModel->SetRowCount(0);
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
    QList<int> rows;
    if (const QItemSelectionModel* selection = ListView->selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows())
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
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
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    if (!FServices.Confirm(this, DeleteQuestion(rows)))
        return;
    // From the last selected row to the first, so the rows still to come keep their indexes.
    QList<TFileInfo*> kept;
    QStringList reasons;  // in row order
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        TFileInfo* record = FModel->Record(*it);
        if (!record)
            continue;
        // By the exact bytes of its name. One that is already gone is as asked; one that stays
        // keeps its row and is named below.
        const int err = DeleteFileNative(record->PathName);
        if (err != 0 && err != ENOENT) {
            kept.prepend(record);
            reasons.prepend(record->PathName + QStringLiteral(": ") +
                            QString::fromLocal8Bit(std::strerror(err)));
            continue;
        }
        Files.removeOne(record);
    }
    ListView->clearSelection();
    FModel->SetRowCount(int(Files.size()));
    FModel->RefreshAll();
    // What could not be deleted stays selected, for the user to see.
    for (TFileInfo* record : std::as_const(kept)) {
        const qsizetype row = Files.indexOf(record);
        if (row >= 0)
            ListView->selectionModel()->select(FModel->index(int(row), 0),
                                               QItemSelectionModel::Select |
                                                   QItemSelectionModel::Rows);
    }
    ListView->viewport()->update();
    UpdateStatus();
    if (reasons.isEmpty()) {
        FServices.Information(this, QStringLiteral("Process completed."));
        return;
    }
    constexpr qsizetype kShown = 20;
    QString text = QString::number(reasons.size()) +
                   QStringLiteral(" file(s) could not be deleted:\n\n") +
                   QStringList(reasons.mid(0, kShown)).join(QLatin1Char('\n'));
    if (reasons.size() > kShown)
        text += QStringLiteral("\n... and %1 more.").arg(reasons.size() - kShown);
    FServices.Error(this, text);
}

void TDuplicateForm::SaveListBtClick()
{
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
    Files.clear();
    FModel->SetRowCount(0);
    FClosed = true;
    Q_EMIT Closed();
    QWidget::closeEvent(event);
}

}  // namespace sifterra
