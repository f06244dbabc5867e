/*
 * Shows a long list of records while the model itself holds only a row count and the columns; a
 * cell's text is made when the view asks for it. Before it draws, the view passes the range of
 * rows to DataHint, so records can be filled just in time. The record list is shared by reference
 * and can change behind the model, so its owner must call SetRowCount when the length changes and
 * RefreshAll when the contents do. The model must be set on the view before CreateColumns, or the
 * widths are not applied.
 */
#include "ui/resultmodel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPaintEvent>

namespace sifterra {

QString FieldText(const TFileInfo& f, TListField field)
{
    switch (field) {
    case TListField::Set:
        return QString::number(f.Hash);
    case TListField::Name:
        return f.FileName().toString();
    case TListField::Size:
        return f.SizeStr();
    case TListField::Path:
        return f.RelPath().toString();
    case TListField::Md5:
        return f.MD5.toString().toLower();
    }
    // Reached only by a value outside the enumeration, as the switch returns for the five fields.
    return QString();
}

Qt::Alignment FieldAlignment(TListField field)
{
    return field == TListField::Size ? Qt::AlignRight : Qt::AlignLeft;
}

// Keeps a reference and not a copy: the list must outlive the model.
TResultModel::TResultModel(const QList<TFileInfo*>& files, QObject* parent)
    : QAbstractTableModel(parent), FFiles(files)
{
}

void TResultModel::SetColumns(const QList<TColumnDetail>& columns)
{
    // The notices take inclusive ranges, so three columns are announced as 0 to 2. An empty list
    // is passed over, because its range would be 0 to -1.
    if (!FColumns.isEmpty()) {
        beginRemoveColumns(QModelIndex(), 0, int(FColumns.size()) - 1);
        FColumns.clear();
        endRemoveColumns();
    }
    if (!columns.isEmpty()) {
        beginInsertColumns(QModelIndex(), 0, int(columns.size()) - 1);
        FColumns = columns;
        endInsertColumns();
    }
}

// The count changes between the begin and end calls, as attached views rely on that order. Going
// from 100 to 250 rows announces 100 to 249 as inserted; going from 250 to 40 announces 40 to 249
// as removed.
void TResultModel::SetRowCount(int rows)
{
    rows = std::max(rows, 0);
    if (rows == FRows)
        return;
    if (rows == 0) {
        beginResetModel();
        FRows = 0;
        endResetModel();
    } else if (rows > FRows) {
        beginInsertRows(QModelIndex(), FRows, rows - 1);
        FRows = rows;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), rows, FRows - 1);
        FRows = rows;
        endRemoveRows();
    }
}

void TResultModel::RefreshAll()
{
    // With no rows or no columns there is no last cell to name in the notice.
    if (FRows > 0 && !FColumns.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(FRows - 1, int(FColumns.size()) - 1));
}

TFileInfo* TResultModel::Record(int row) const
{
    // Tested against both the announced count and the list, since the list may shrink before
    // SetRowCount hears of it.
    return row >= 0 && row < FRows && row < FFiles.size() ? FFiles[row] : nullptr;
}

// A valid parent is a cell, and cells of a table have no children.
int TResultModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRows; }

int TResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FColumns.size());
}

QVariant TResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= FColumns.size())
        return QVariant();
    const TListField field = FColumns[index.column()].Field;
    // Answered before the record is looked up, as the alignment depends on the column alone.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(FieldAlignment(field) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const TFileInfo* f = Record(index.row());
    return f ? QVariant(FieldText(*f, field)) : QVariant();
}

QVariant TResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= FColumns.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return FColumns[section].Caption;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(FieldAlignment(FColumns[section].Field) | Qt::AlignVCenter);
    return QVariant();
}

TResultListView::TResultListView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab moves on to the next control instead of stepping from cell to cell.
    setTabKeyNavigation(false);
    // Every row has the same height, so the view finds the rows of any area in constant time.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The header has one minimum for all its sections, so it is set out of the way and
    // KeepMinimumWidth applies the limit of the column concerned.
    header->setMinimumSectionSize(1);
    connect(header, &QHeaderView::sectionResized, this, &TResultListView::KeepMinimumWidth);
    // The selected row stays marked when the list loses the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

void TResultListView::CreateColumns(TResultModel& model, const QList<TColumnDetail>& columns)
{
    // Emptied first, because resizing sections below calls KeepMinimumWidth, which would apply the
    // old limits to the new columns.
    FMinWidths.clear();
    model.SetColumns(columns);
    // The header has sections only for the model set on this view; with another model the columns
    // are replaced but no widths are set.
    if (model.columnCount() != columns.size() || this->model() != &model)
        return;
    for (int i = 0; i < columns.size(); ++i) {
        // The limit of column i is added after its resize, so the starting width is taken as
        // given, even one below the minimum.
        horizontalHeader()->resizeSection(i, columns[i].Width);
        FMinWidths << columns[i].MinWidth;
    }
}

void TResultListView::KeepMinimumWidth(int column, int /*oldSize*/, int newSize)
{
    // Resizing here emits the signal again. With a minimum of 50, a drag to 30 is put back to 50,
    // and the nested call sees 50 and stops.
    if (column >= 0 && column < FMinWidths.size() && newSize < FMinWidths[column])
        horizontalHeader()->resizeSection(column, FMinWidths[column]);
}

int TResultListView::SelectedRow() const
{
    // There is no selection model until the view has a model.
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TResultListView::SelectRow(int row)
{
    // A row outside the count gives an invalid index, and the selection stays as it was. The view
    // must already have a model.
    const QModelIndex index = model()->index(row, 0);
    if (!index.isValid())
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(index, QAbstractItemView::EnsureVisible);
}

void TResultListView::paintEvent(QPaintEvent* event)
{
    if (DataHint && model() && model()->rowCount() > 0) {
        // Below the last row rowAt() gives -1. If the area starts there, no hint is sent; if it
        // only ends there, the range stops at the last row.
        const int first = rowAt(event->rect().top());
        if (first >= 0) {
            int last = rowAt(event->rect().bottom());
            if (last < 0)
                last = model()->rowCount() - 1;
            DataHint(first, last);
        }
    }
    // Drawn after the hint, so that the cells read the records just filled.
    QTableView::paintEvent(event);
}

void TResultListView::resizeEvent(QResizeEvent* event)
{
    // The base class lays the view out first, so listeners to Resized find the new geometry.
    QTableView::resizeEvent(event);
    Q_EMIT Resized();
}

void TResultListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT DoubleClicked();
}

}  // namespace sifterra
