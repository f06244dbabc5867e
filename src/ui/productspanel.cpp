/*
 * Builds a fixed-layout panel of products and passes the address of a double-clicked row to the
 * callback given at construction. Rows come from a tab-separated resource and are copied into a
 * tree whose hidden second column carries the address, so opening a page needs nothing but the
 * selected row. Row i takes picture i of the strip, so the two resources must keep the same order.
 * Closing only hides the panel: its controls and rows stay for the next show.
 */
#include "ui/productspanel.h"

#include "ui/pictures.h"
#include "ui/uilook.h"
#include "web/cc.h"
#include "web/storedtexts.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>

namespace sifterra {

namespace {

const QColor kListBack(245, 245, 250);
const QColor kLinkColour(0, 64, 128);

// The row under the mouse is underlined, as a link.
class THotRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The option belongs to the cell being drawn, so the underline ends with this paint and the
    // item's own font is not changed.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->state & QStyle::State_MouseOver)
            option->font.setUnderline(true);
    }
};

// Tells of every double-click of the left button, on a row or not, after the list has
// handled it.
class TProductList : public QTreeWidget {
public:
    TProductList(QWidget* parent, std::function<void()> onDblClick)
        : QTreeWidget(parent), FOnDblClick(std::move(onDblClick))
    {
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // The list goes first, so that the selection is settled by the time the callback reads it.
        QTreeWidget::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton)
            FOnDblClick();
    }

private:
    std::function<void()> FOnDblClick;
};

}  // namespace

QList<TProductRow> LoadProductRows()
{
    QList<TProductRow> rows;
    for (const QByteArray& line : ResourceData("products.tsv").split('\n')) {
        // Data that cannot be read arrives empty and splits into one empty line, so the result is
        // then an empty list and not an error.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The first tab divides the line: "A<TAB>B<TAB>C" gives the name "A" and the address
        // "B<TAB>C". A line without a tab is dropped.
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        // Trimming takes the carriage return off a line that ends in CR LF. It covers the address
        // alone; the name keeps its spaces.
        rows.append(
            {QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)).trimmed()});
    }
    return rows;
}

TProductsPanel::TProductsPanel(QWidget* owner, TOpenWebPage openWebPage)
    : QWidget(owner), FOpenWebPage(std::move(openWebPage))
{
    setObjectName(QStringLiteral("AdvPanel"));
    // The face colour, fixed like the texts on it: the address's blue would be lost on a dark
    // desktop's panel.
    SetBackground(this, kFaceColour);
    // An explicit hide() keeps the panel closed when its owner is shown; a child left alone would
    // appear with it.
    hide();

    AdvCloseBt = MakeSpeedButton(this, "AdvCloseBt", QRect(377, 4, 18, 18), QString(),
                                 QIcon(Picture("close.png")));
    AdvCloseBt->setCursor(Qt::PointingHandCursor);
    AdvCloseBt->setToolTip(QStringLiteral("Close advertisement"));
    AdvCloseBt->setAccessibleName(AdvCloseBt->toolTip());
    connect(AdvCloseBt, &QToolButton::clicked, this, [this] { AdvCloseBtClick(); });
    AdvCloseBt->installEventFilter(this);  // its double-click closes too

    Label3 = PlaceControl(new QLabel(QStringLiteral("More free products..."), this), "Label3",
                          QRect(13, 7, 104, 13));

    // Kept under its own type here, since HomeLabel is a plain QLabel pointer and has no OnClick.
    auto* home = new TClickLabel(QStringLiteral("sifterra.example"), this);
    home->OnClick = [this] { HomeLabelClick(); };
    HomeLabel = PlaceControl(home, "HomeLabel", QRect(179, 7, 106, 13));
    HomeLabel->setCursor(Qt::PointingHandCursor);
    QFont link = UiFont(kTahoma);
    link.setUnderline(true);
    HomeLabel->setFont(link);
    SetTextColour(HomeLabel, kLinkColour);
    HomeLabel->setToolTip(QStringLiteral("Visit our home page"));

    ProdList = PlaceControl(new TProductList(this, [this] { ProdListDblClick(); }), "ProdList",
                            QRect(5, 25, 390, 170));
    ProdList->setColumnCount(2);  // the second column holds each row's address, never shown
    ProdList->setHeaderLabels({QStringLiteral("More free products"), QString()});
    ProdList->setAccessibleName(QStringLiteral("More free products"));
    ProdList->setColumnHidden(1, true);
    // With the stretch off, the name column keeps the width set below instead of growing to the
    // edge of the list.
    ProdList->header()->setStretchLastSection(false);
    ProdList->setColumnWidth(0, 330);
    ProdList->setHeaderHidden(true);
    ProdList->header()->setSectionsClickable(false);
    ProdList->setRootIsDecorated(false);
    ProdList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the one column fits
    ProdList->setFrameShape(QFrame::NoFrame);
    SetBase(ProdList, kListBack);
    ProdList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProdList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ProdList->setSelectionMode(QAbstractItemView::SingleSelection);
    ProdList->setIconSize(QSize(16, 16));
    ProdList->setMouseTracking(true);
    ProdList->viewport()->setCursor(Qt::PointingHandCursor);
    // A view does not own its delegate, so the list is also passed as the parent that deletes it.
    ProdList->setItemDelegate(new THotRowDelegate(ProdList));
    ProdList->setToolTip(
        QStringLiteral("Double-click on the desired product to enter the web page"));

    const QList<TProductRow> rows = LoadProductRows();
    ImageList = PictureStrip("products.png", 16);
    // With fewer pictures than rows, the rows left over simply get no icon.
    for (int i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(ProdList, {rows[i].Name, rows[i].Address});
        if (i < ImageList.size())
            item->setIcon(0, QIcon(ImageList[i]));
    }
    // Connected after the rows are in, so that filling the list does not run the handler.
    connect(ProdList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ProdListSelectItem(); });
}

void TProductsPanel::AdvCloseBtClick() { hide(); }

void TProductsPanel::ProdListDblClick()
{
    // Waiting events, such as repaints, are served before the page is opened. They may change the
    // selection, so it is read only after them.
    QCoreApplication::processEvents();
    const QList<QTreeWidgetItem*> selected = ProdList->selectedItems();
    // The double-click may have landed on no row; with nothing selected, no page is opened.
    if (!selected.isEmpty())
        FOpenWebPage(selected.first()->text(1));
}

// Clearing the current index with NoUpdate leaves the selection alone, so this handler does not
// set itself off again.
void TProductsPanel::ProdListSelectItem()
{
    // A row lost its selection and none took it: no row keeps the focus mark either.
    if (!ProdList->selectionModel()->hasSelection())
        ProdList->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void TProductsPanel::HomeLabelClick() { FOpenWebPage(DecodeStoredText(StoredHomeAddress)); }

void TProductsPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    // Only the panel's own background closes it: a double click that a label let through
    // arrives here too.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()))
        AdvCloseBtClick();
}

bool TProductsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested before the cast, which holds only for a mouse event.
    if (watched == AdvCloseBt && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        AdvCloseBtClick();
        // Ends the event here: the button would take a double-click as one more press.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace sifterra
