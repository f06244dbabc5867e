/*
 * Drives a real main window with simulated mouse input and checks the products panel lying over
 * its result list: its contents, its ways to close, what opens a page, where it sits after a
 * resize and its place in the tab order. Each test builds its own window fixture, which puts a
 * recorder in the form's web page service before showing the form. A click thus travels through
 * the panel to that service and ends as an address in a list, which the tests compare with the row
 * texts.
 */
#include "ui/mainform.h"
#include "ui/productspanel.h"
#include "ui/resultmodel.h"

#include "testmouse.h"
#include "testtree.h"

#include <QLabel>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace sifterra;

namespace {

// The main window with its products panel, the browser replaced by a recorder.
struct TWindow {
    // Declared before the form, so it is destroyed after it and the recorder can write here for as
    // long as the form lives.
    QStringList Opened;
    TMainForm Form;
    TProductsPanel* Panel = nullptr;

    TWindow()
    {
        // The recorder holds a pointer to this fixture, so the fixture must stay where it was
        // built.
        Form.Services.OpenWebPage = [this](const QString& address) {
            Opened << address;
            return true;
        };
        Panel = Form.AdvPanel;
        Show();
    }
    void Show()
    {
        Form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Form));
    }
    QTreeWidget* List() { return Panel->ProdList; }
    // The rectangle is in viewport coordinates, so clicks at this point must be sent to the list's
    // viewport, not to the list itself.
    QPoint RowCentre(int row) { return List()->visualItemRect(List()->topLevelItem(row)).center(); }
    // What a click at this point of the main window would reach.
    QWidget* WidgetAt(const QPoint& p) { return Form.childAt(p); }
};

}  // namespace

TEST(ProductsPanel, ListsFifteenPagesOfTheProjectEachWithIconAndAddress)
{
    TWindow w;
    QTreeWidget* list = w.List();
    // Both counts stop the test on a mismatch, because the loop below indexes 15 rows and 15
    // images unchecked.
    ASSERT_EQ(list->topLevelItemCount(), 15);
    ASSERT_EQ(w.Panel->ImageList.size(), 15);
    EXPECT_EQ(list->columnCount(), 2);  // a caption and one sub-item
    EXPECT_TRUE(list->isHeaderHidden());
    EXPECT_EQ(list->columnWidth(0), 330);
    // Sets drop duplicates, so a size of 15 after the loop proves that no two rows share a caption
    // or an address.
    QSet<QString> names, addresses;
    for (int i = 0; i < 15; ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        EXPECT_FALSE(item->text(0).isEmpty());
        EXPECT_TRUE(item->text(1).startsWith(QStringLiteral("https://sifterra.example/"))) << i;
        EXPECT_EQ(w.Panel->ImageList[i].size(), QSize(16, 16));
        EXPECT_FALSE(item->icon(0).isNull());
        names << item->text(0);
        addresses << item->text(1);
    }
    EXPECT_EQ(names.size(), 15);
    EXPECT_EQ(addresses.size(), 15);
    EXPECT_EQ(w.Panel->Label3->text(), QStringLiteral("More free products..."));
    EXPECT_EQ(w.Panel->AdvCloseBt->toolTip(), QStringLiteral("Close advertisement"));
    EXPECT_EQ(w.Panel->HomeLabel->toolTip(), QStringLiteral("Visit our home page"));
    EXPECT_EQ(list->toolTip(),
              QStringLiteral("Double-click on the desired product to enter the web page"));
}

TEST(ProductsPanel, ShownOverTheListOnEveryShowAndHiddenByEachWayToClose)
{
    TWindow w;
    // Taken once, so the same spot is probed with the panel up and with it gone.
    const QPoint middle = w.Panel->geometry().center();
    const auto closers = std::to_array<std::function<void()>>({
        [&] { QTest::mouseClick(w.Panel->AdvCloseBt, Qt::LeftButton); },
        [&] { QTest::mouseDClick(w.Panel->AdvCloseBt, Qt::LeftButton); },
        [&] {
            QTest::mouseDClick(w.Panel, Qt::LeftButton, {}, QPoint(150, 12));
        },  // its background
    });
    for (size_t i = 0; i < closers.size(); ++i) {
        ASSERT_TRUE(w.Panel->isVisible()) << i;
        EXPECT_TRUE(w.Panel->isAncestorOf(w.WidgetAt(middle))) << i;
        closers[i]();
        EXPECT_FALSE(w.Panel->isVisible()) << i;
        // The list underneath takes the clicks again.
        EXPECT_EQ(w.WidgetAt(middle), w.Form.ListView->viewport()) << i;
        // A fresh show brings the panel back for the next way to close it.
        w.Form.hide();
        w.Show();
    }
    EXPECT_TRUE(w.Opened.isEmpty());
}

TEST(ProductsPanel, DoubleClickOpensTheSelectedRowOnly)
{
    TWindow w;
    w.Panel->ProdListDblClick();  // nothing selected
    EXPECT_TRUE(w.Opened.isEmpty());

    QTest::mouseDClick(w.List()->viewport(), Qt::LeftButton, {}, w.RowCentre(2));
    EXPECT_EQ(w.Opened, QStringList{w.List()->topLevelItem(2)->text(1)});

    // Row 2 was opened a moment ago; with the selection gone, the same call must not fall back on
    // it.
    w.List()->clearSelection();
    w.Opened.clear();
    w.Panel->ProdListDblClick();
    EXPECT_TRUE(w.Opened.isEmpty());
    EXPECT_TRUE(w.Panel->isVisible());
}

TEST(ProductsPanel, DeselectingLeavesNoFocusedRow)
{
    TWindow w;
    QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, w.RowCentre(4));
    ASSERT_EQ(w.List()->currentIndex().row(), 4);
    QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, w.RowCentre(1));
    EXPECT_EQ(w.List()->currentIndex().row(), 1);  // a new selection keeps its mark
    // Qt's clearSelection leaves the current index alone, so the panel has to reset it in
    // response.
    w.List()->clearSelection();
    EXPECT_FALSE(w.List()->currentIndex().isValid());
}

TEST(ProductsPanel, HomeLabelOpensTheHomeAddress)
{
    TWindow w;
    QTest::mouseClick(w.Panel->HomeLabel, Qt::LeftButton);
    EXPECT_EQ(w.Opened, QStringList{QStringLiteral("https://sifterra.example/")});
}

TEST(ProductsPanel, DoubleClicksOnItsLabelsNeitherCloseItNorOpenTwice)
{
    TWindow w;
    test::DoubleClick(w.Panel->Label3, Qt::LeftButton);
    EXPECT_TRUE(w.Panel->isVisible()) << "only the panel's own background closes it";
    test::DoubleClick(w.Panel->HomeLabel, Qt::LeftButton);
    EXPECT_TRUE(w.Panel->isVisible());
    EXPECT_EQ(w.Opened, QStringList{QStringLiteral("https://sifterra.example/")})
        << "one page per double click";
    QTest::mouseClick(w.Panel->HomeLabel, Qt::RightButton);
    EXPECT_EQ(w.Opened.size(), 1);

    // Only the left button opens a product.
    QTest::mouseClick(w.List()->viewport(), Qt::LeftButton, {}, w.RowCentre(3));
    // Row 3 is already selected here, so if nothing opens the button is the reason, not an empty
    // selection.
    test::DoubleClick(w.List()->viewport(), Qt::MiddleButton, w.RowCentre(3));
    test::DoubleClick(w.List()->viewport(), Qt::RightButton, w.RowCentre(3));
    EXPECT_EQ(w.Opened.size(), 1);
    test::DoubleClick(w.List()->viewport(), Qt::LeftButton, w.RowCentre(3));
    // The home page plus one product; with fewer entries, last() would be the wrong address.
    ASSERT_EQ(w.Opened.size(), 2);
    EXPECT_EQ(w.Opened.last(), w.List()->topLevelItem(3)->text(1));
}

TEST(ProductsPanel, KeepsItsCentreAtTheSameRelativePlace)
{
    TWindow w;
    EXPECT_EQ(w.Panel->geometry(), QRect(100, 74, 400, 200));
    struct Case {
        QSize window;
        // The expected position is that centre less half the panel's size, (200, 100): 302 - 200 =
        // 102 and 175 - 100 = 75.
        QPoint place;  // the centre (300, 174) scaled and rounded to the nearest pixel
    };
    // The sizes are applied in turn to one window, so rounding must not build up: scaling the
    // rounded 302 from 603 to 800 would give 401 and a left edge of 201, not 200.
    const Case cases[] = {
        {{603, 452}, {102, 75}},  // 301.5 -> 302, 174.77 -> 175
        {{800, 451}, {200, 74}},  // 400, 174.39 -> 174
        {{600, 450}, {100, 74}},
    };
    for (const Case& c : cases) {
        w.Form.resize(c.window);
        ASSERT_TRUE(test::RunUntil([&] { return w.Form.size() == c.window; }));
        EXPECT_EQ(w.Panel->pos(), c.place) << c.window.width() << "x" << c.window.height();
    }
}

TEST(ProductsPanel, ItsListComesFirstInTheTabOrder)
{
    TWindow w;
    QStringList order;
    // The focus chain is a ring, so the walk ends on coming back to the form.
    for (QWidget* at = w.Form.nextInFocusChain(); at != &w.Form; at = at->nextInFocusChain()) {
        // Tests the Tab bit alone, so widgets focused only by a click are left out; hidden or
        // disabled ones are not filtered.
        if ((at->focusPolicy() & Qt::TabFocus) && at->window() == &w.Form)
            order << at->objectName();
    }
    EXPECT_EQ(order,
              (QStringList{"ProdList", "ListView", "FolderEdit", "InclSubCheck", "KeywordEdit",
                           "WithinCheck", "WithinEdit", "CaseSensCheck", "FindDuplicatesCheck"}));
}
