#pragma once
// The products panel over the main window's result list: the Sifterra project's pages, each
// opened by a double-click, and a link to the home address. Shown each time the main window
// is shown, until its close button or a double-click on its background hides it.

#include "ui/formservices.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

class QLabel;
class QToolButton;
class QTreeWidget;

namespace sifterra {

struct TProductRow {
    QString Name;
    QString Address;
};

// The rows kept in the resource products.tsv: a name, a TAB and an address a line; lines
// that start with "#" are remarks.
QList<TProductRow> LoadProductRows();

class TProductsPanel : public QWidget {
    Q_OBJECT

public:
    TProductsPanel(QWidget* owner, TOpenWebPage openWebPage);

    // Handlers.
    void AdvCloseBtClick();
    void ProdListDblClick();
    void ProdListSelectItem();
    void HomeLabelClick();

    // Controls, named by role and kind.
    QToolButton* AdvCloseBt = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* HomeLabel = nullptr;
    QTreeWidget* ProdList = nullptr;
    QList<QPixmap> ImageList;  // 16 x 16, one per row

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOpenWebPage FOpenWebPage;
};

}  // namespace sifterra
