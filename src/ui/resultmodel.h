#pragma once
// The virtual result list: a model that holds only a row count over the coordinator's records,
// and a table view that fills the rows it is about to paint, and only those.

#include "search/fileinfo.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QTableView>

#include <functional>

namespace sifterra {

// What a column of either window's list shows of a record.
enum class TListField { Set, Name, Size, Path, Md5 };

// The text of a record's cell in a column of that field, from the record as it stands: a
// record the data hint has not reached shows empty texts. Cost: constant, no file-system access.
QString FieldText(const TFileInfo& f, TListField field);
// How that column's cells and caption are aligned (sizes to the right).
Qt::Alignment FieldAlignment(TListField field);

// One list column. The minimum width keeps the user from dragging it narrower.
struct TColumnDetail {
    QString Caption;
    TListField Field = TListField::Name;
    int Width = 0;
    int MinWidth = 0;
};

// Row i shows record i of `files` as it stands; the model never fills a record itself.
class TResultModel : public QAbstractTableModel {
    Q_OBJECT

public:
    TResultModel(const QList<TFileInfo*>& files, QObject* parent = nullptr);

    // Replaces the columns (captions and fields). Cost: a column removal and insertion;
    // the rows and the selection stay.
    void SetColumns(const QList<TColumnDetail>& columns);
    const QList<TColumnDetail>& Columns() const { return FColumns; }

    // Follows the number of records. Growing is one row insertion notice for the whole range
    // (no per-row work); shrinking to 0 resets the model; any other shrink is one removal.
    void SetRowCount(int rows);
    // The records were re-ordered or filled: every visible cell asks again. Cost: one notice;
    // the view repaints only what it shows.
    void RefreshAll();

    // The record that row `row` shows, or null past the records.
    TFileInfo* Record(int row) const;

    // Cost of the three below: constant, no file-system access.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const QList<TFileInfo*>& FFiles;
    QList<TColumnDetail> FColumns;
    int FRows = 0;
};

// A report list over TResultModel: grid lines, single whole-row selection that stays visible
// without focus, clickable headers without a sort indicator, per-column minimum widths.
class TResultListView : public QTableView {
    Q_OBJECT

public:
    explicit TResultListView(QWidget* parent = nullptr);

    // Builds the columns: captions and fields go to the model, widths and minimum widths
    // to the header.
    void CreateColumns(TResultModel& model, const QList<TColumnDetail>& columns);

    // Called with the first and last row about to be painted, before they are painted.
    std::function<void(int first, int last)> DataHint;

    // The first selected row, or -1.
    int SelectedRow() const;
    void SelectRow(int row);

Q_SIGNALS:
    void Resized();
    void DoubleClicked();  // with the left button only

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void KeepMinimumWidth(int column, int oldSize, int newSize);

    QList<int> FMinWidths;
};

}  // namespace sifterra
