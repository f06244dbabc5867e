/*
 * Drives the main window as a user would, with clicks, keys and typed text, and checks what the
 * window, its list, the status window and the disk show afterwards. Most tests build a TTestTree,
 * open a TWindow and search through w.Search or the Start button; a search runs in worker threads,
 * so tests that start one by hand wait with RunUntil. Answers to dialogs are set in the window's
 * fields before the click, and what it said is read from Questions, Errors and Infos. Later tests
 * look at pixels, the accessibility tree, the settings file, an opener script and a pipe.
 */
#include "engine/searchmessages.h"
#include "platform/text8.h"
#include "search/fileinfo.h"
#include "testmouse.h"
#include "testpixels.h"
#include "testtree.h"
#include "testwindow.h"
#include "ui/mainform.h"
#include "ui/productspanel.h"
#include "ui/statusform.h"
#include "ui/uilook.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The two start-up windows, with the desktop's dialogs replaced by recorders.
struct TWindow : TTestWindow {
    using TTestWindow::TTestWindow;

    int Rows() { return Form.ResultModel().rowCount(); }
    // Reads the model without painting. A row that the list has not painted yet gives empty text,
    // so tests call Paint before they compare cells.
    QString Cell(int row, int column)
    {
        return Form.ResultModel().index(row, column).data().toString();
    }
    // Paints the list now, as the screen would.
    void Paint() { Form.ListView->viewport()->repaint(); }
    // In the viewport's coordinates. A row that is scrolled out of view gives a point outside the
    // viewport, so a click there would not reach it.
    QPoint RowCentre(int row)
    {
        return Form.ListView->visualRect(Form.ResultModel().index(row, 0)).center();
    }
    void ClickRow(int row)
    {
        QTest::mouseClick(Form.ListView->viewport(), Qt::LeftButton, {}, RowCentre(row));
    }
    // Clicks 10 pixels into the section, because a press right at its edge would start a resize
    // instead of a sort.
    void ClickHeader(int column)
    {
        QHeaderView* h = Form.ListView->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
    }
    // Asks for the active group by name, so the answer does not depend on whether the window has
    // the focus during the test.
    QColor StartColour()
    {
        return Form.StartBt->palette().color(QPalette::Active, QPalette::ButtonText);
    }
    QList<int> ColumnWidths()
    {
        QList<int> w;
        for (int i = 0; i < 3; ++i)
            w << Form.ListView->columnWidth(i);
        return w;
    }
};

// Starts a search that takes long: a word that no file holds, in large sparse files of 30
// folders. Returns once workers run.
bool StartSlowSearch(TWindow& w, TTestTree& t, int threads)
{
    WriteSlowTree(t, 30);
    w.Form.Coordinator().SetMaxThreads(threads);
    // The click enables the word edit, which starts out disabled. Searching for a word makes the
    // workers read the files' contents and not just their names, which is what takes the time.
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("needle");
    w.Form.FolderEdit->setText(t.Root());
    QTest::mouseClick(w.Form.StartBt, Qt::LeftButton);
    return RunUntil([&] { return w.Form.Coordinator().PoolSize() > 0; });
}

// Gives "<missing>" for a file that cannot be opened, so that a comparison tells it from an empty
// file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(MainForm, OpensWithItsColumnsAndIdleInputs)
{
    TWindow w;
    EXPECT_EQ(w.Form.windowTitle(), "Sifterra - Multithread engine");
    EXPECT_EQ(w.Form.minimumSize(), QSize(600, 450));
    const TResultModel& m = w.Form.ResultModel();
    ASSERT_EQ(m.columnCount(), 3);
    const char* captions[] = {"Filename", "Size", "Relative path"};
    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.headerData(i, Qt::Horizontal).toString(), captions[i]);
        // The alignment may carry a vertical flag as well; only the horizontal part is compared.
        EXPECT_EQ(Qt::Alignment(m.headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).toInt()) &
                      Qt::AlignHorizontal_Mask,
                  alignments[i]);
    }
    EXPECT_EQ(w.ColumnWidths(), (QList<int>{200, 80, 280}));
    EXPECT_FALSE(w.Form.StartBt->isEnabled());
    EXPECT_EQ(w.Form.StartBt->text(), "Start");
    EXPECT_EQ(w.StartColour(), QColor(0, 128, 0));
    EXPECT_EQ(w.Form.KeywordEdit->text(), "*.*");
    EXPECT_TRUE(w.Form.InclSubCheck->isChecked());
    EXPECT_FALSE(w.Form.WithinEdit->isEnabled());
    EXPECT_FALSE(w.Form.CaseSensCheck->isEnabled());
    EXPECT_FALSE(w.Form.ClearBt->isEnabled());
    EXPECT_FALSE(w.Status->isVisible());

    // Tab order: the list, then the panel's inputs in their order.
    QWidget* expected[] = {w.Form.ListView,      w.Form.FolderEdit,         w.Form.InclSubCheck,
                           w.Form.KeywordEdit,   w.Form.WithinCheck,        w.Form.WithinEdit,
                           w.Form.CaseSensCheck, w.Form.FindDuplicatesCheck};
    // Steps over widgets that Tab does not stop at, such as labels. The focus chain is a ring, so
    // the walk ends as long as one widget in it takes Tab.
    auto nextTabStop = [](QWidget* widget) {
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        return widget;
    };
    for (size_t i = 0; i + 1 < std::size(expected); ++i)
        EXPECT_EQ(nextTabStop(expected[i]), expected[i + 1]) << i;
}

// A text that names no folder says why Start is off, in the edit's hint and a mark at its end;
// both go as soon as the folder exists.
TEST(MainForm, FolderEditSaysWhyStartIsOff)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("file.txt", "x");
    TWindow w;
    const QString home = QDir::homePath();
    // An empty text is no mistake, so it gives no reason although Start is off then too. In the
    // last case the message shows the home folder in place of the tilde.
    const std::pair<QString, QString> cases[] = {
        {t.Path("sub"), ""},
        {QString(), ""},
        {t.Path("missing"), "No such folder: " + t.Path("missing")},
        {t.Path("file.txt"), "Not a folder: " + t.Path("file.txt")},
        {"~/no-such-folder-here", "No such folder: " + home + "/no-such-folder-here"},
    };
    for (const auto& [text, why] : cases) {
        w.Form.FolderEdit->setText(text);
        const QString hint = w.Form.FolderEdit->toolTip();
        // Only the first line of the hint has to be the reason; lines after it are not compared.
        EXPECT_EQ(hint.section('\n', 0, 0), why) << text.toStdString();
        EXPECT_EQ(w.Form.FolderMark->isVisible(), !why.isEmpty()) << text.toStdString();
        EXPECT_EQ(w.Form.FolderMark->toolTip(), hint);
    }

    // Made while the user was in another window: the mark goes when the window is back.
    w.Form.FolderEdit->setText(t.Path("later"));
    EXPECT_TRUE(w.Form.FolderMark->isVisible());
    t.MakeDir("later");
    // Sent by hand, since no other window takes the focus in the test. sendEvent returns after the
    // form has handled it, so the mark can be checked at once.
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(&w.Form, &activation);
    EXPECT_FALSE(w.Form.FolderMark->isVisible());
    EXPECT_TRUE(w.Form.FolderEdit->toolTip().isEmpty());
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
}

TEST(MainForm, StartIsEnabledExactlyForAnExistingFolder)
{
    TTestTree t;
    t.MakeDir("sub");
    t.MakeDir("caf\xe9");  // not UTF-8
    t.WriteFile("file.txt", "x");
    TWindow w;
    // chopped(1) drops the slash at the end of the root, which must make no difference. "su" is
    // only the beginning of an existing name and must not count as the folder "sub".
    const std::pair<QString, bool> cases[] = {
        {t.Root(), true},           {t.Root().chopped(1), true}, {t.Path("sub"), true},
        {t.Path("caf\xe9"), true},  {t.Path("su"), false},       {t.Path("file.txt"), false},
        {t.Path("missing"), false}, {QString(), false},
    };
    for (const auto& [text, enabled] : cases) {
        w.Form.FolderEdit->setText(text);
        EXPECT_EQ(w.Form.StartBt->isEnabled(), enabled) << text.toStdString();
    }

    // Typed key by key: enabled once the name is complete, disabled by one more character.
    w.Form.FolderEdit->clear();
    QTest::keyClicks(w.Form.FolderEdit, t.Path("sub"));
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    QTest::keyClicks(w.Form.FolderEdit, "x");
    EXPECT_FALSE(w.Form.StartBt->isEnabled());
    QTest::keyClick(w.Form.FolderEdit, Qt::Key_Backspace);
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
}

// A click on a header orders by it, ascending; a second click on it reverses; the header's
// arrow says which way. A new search lists in the order of arrival again, without an arrow.
TEST(MainForm, SecondClickOnAHeaderReversesAndTheArrowShowsIt)
{
    TTestTree t;
    // The sizes run against the names: c has 1 byte, b has 2 and a has 3. By size ascending gives
    // "cba" and descending "abc", the same order as by name ascending, so the clicked column and
    // the arrow have to be checked as well.
    t.WriteFile("b", "12");
    t.WriteFile("a", "123");
    t.WriteFile("c", "1");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    QHeaderView* header = w.Form.ListView->horizontalHeader();
    EXPECT_FALSE(header->isSortIndicatorShown());
    // Paints first, because a cell stays empty until its row has been painted.
    const auto names = [&] {
        w.Paint();
        return w.Cell(0, 0) + w.Cell(1, 0) + w.Cell(2, 0);
    };
    const struct {
        int Column;
        const char* Order;
        Qt::SortOrder Arrow;
    } clicks[] = {
        {1, "cba", Qt::AscendingOrder},  {1, "abc", Qt::DescendingOrder},
        {1, "cba", Qt::AscendingOrder},  {0, "abc", Qt::AscendingOrder},
        {0, "cba", Qt::DescendingOrder}, {1, "cba", Qt::AscendingOrder},
    };
    // The last click returns to column 1 after column 0 was in use and starts ascending again. A
    // second click reverses only when it directly follows one on the same header.
    for (const auto& click : clicks) {
        w.ClickHeader(click.Column);
        EXPECT_EQ(names(), click.Order) << click.Column;
        EXPECT_TRUE(header->isSortIndicatorShown());
        EXPECT_EQ(header->sortIndicatorSection(), click.Column);
        EXPECT_EQ(header->sortIndicatorOrder(), click.Arrow) << click.Order;
    }
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_FALSE(header->isSortIndicatorShown());
    w.ClickHeader(1);
    EXPECT_EQ(names(), "cba") << "the first click after a search is ascending";
}

// A mask with ';' is several masks: a file matching any of them is found.
TEST(MainForm, SemicolonsInTheMaskJoinSeveralMasks)
{
    TTestTree t;
    for (const char* name : {"a.jpg", "b.PNG", "c.gif"})
        t.WriteFile(name, "x");
    TWindow w;
    // The second mask is in lower case and still has to find "b.PNG".
    w.Form.KeywordEdit->setText("*.jpg;*.png");
    ASSERT_TRUE(w.Search(t.Root()));
    // Sorted first, since the order in which the files arrive is not fixed.
    w.ClickHeader(0);
    w.Paint();
    EXPECT_EQ(w.Rows(), 2);
    EXPECT_EQ(w.Cell(0, 0) + " " + w.Cell(1, 0), "a.jpg b.PNG");
}

TEST(MainForm, SearchShowsCountersAndFillsOnlyTheRowsItPaints)
{
    TTestTree t;
    t.MakeDir("sub");
    t.MakeDir("sub/deeper");
    // The names f1000.txt to f1099.txt all have four digits, so their order as text is also their
    // order as numbers.
    for (int i = 0; i < 100; ++i)
        t.WriteFile("f" + QByteArray::number(1000 + i) + ".txt", QByteArray(i, 'x'));
    t.WriteFile("sub/a.txt", "12345");
    t.WriteFile("sub/deeper/b.dat", "");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    // Three folders: the root, sub and sub/deeper. The files are the 100 in the root and the two
    // below it.
    EXPECT_EQ(w.Form.FoldersLabel->text(), "3");
    EXPECT_EQ(w.Form.FilesLabel->text(), "102");
    EXPECT_EQ(w.Form.ThreadsLabel->text().toInt(), w.Form.Coordinator().PoolSize());
    EXPECT_EQ(w.Rows(), 102);
    EXPECT_EQ(w.Form.StartBt->text(), "Start");
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    EXPECT_TRUE(w.Form.ClearBt->isEnabled());
    EXPECT_TRUE(w.Form.FolderEdit->isEnabled());

    // Sorted by name, the first rows are the two in the sub-folders.
    w.ClickHeader(0);
    w.Paint();
    EXPECT_EQ(w.Cell(0, 0), "a.txt");
    EXPECT_EQ(w.Cell(0, 1), "5 Bytes");
    EXPECT_EQ(w.Cell(0, 2), "sub/");
    EXPECT_EQ(w.Cell(1, 0), "b.dat");
    EXPECT_EQ(w.Cell(1, 2), "sub/deeper/");
    EXPECT_EQ(w.Cell(2, 0), "f1000.txt");
    // A file directly in the searched folder has an empty relative path.
    EXPECT_EQ(w.Cell(2, 2), "");

    // A new search: the rows are not filled until the list paints them.
    ASSERT_TRUE(w.Search(t.Root()));
    w.Paint();
    const int last = w.Rows() - 1;
    // rowAt gives the row at the viewport's last pixel, which may be cut off but is still painted;
    // the one after it is the first that is not.
    const int firstHidden = w.Form.ListView->rowAt(w.Form.ListView->viewport()->height() - 1) + 1;
    // With all rows in view, or none, the checks below would prove nothing. rowAt gives -1 where
    // there is no row, which makes this 0 and fails here.
    ASSERT_GT(firstHidden, 5);
    ASSERT_LT(firstHidden, last);
    EXPECT_FALSE(w.Cell(0, 0).isEmpty());
    EXPECT_FALSE(w.Cell(firstHidden - 1, 1).isEmpty());
    // Right after a search the rows stand in the order of arrival, so the row number serves as the
    // index into Files. Empty still set means that the record has not been filled.
    EXPECT_TRUE(w.Form.Coordinator().Files()[firstHidden]->Empty);
    // Reading a cell must not fill the record; only scrolling down and painting does, as the next
    // lines show.
    EXPECT_EQ(w.Cell(last, 0) + w.Cell(last, 1) + w.Cell(last, 2), "");
    w.Form.ListView->scrollToBottom();
    w.Paint();
    EXPECT_FALSE(w.Cell(last, 0).isEmpty());
}

TEST(MainForm, CancelReturnsStartInGreenWithEmptyCounters)
{
    TTestTree t;
    TWindow w;
    ASSERT_TRUE(StartSlowSearch(w, t, 2));
    EXPECT_EQ(w.Form.StartBt->text(), "Cancel");
    EXPECT_EQ(w.StartColour(), QColor(255, 0, 0));
    EXPECT_FALSE(w.Form.FolderEdit->isEnabled());

    QTest::mouseClick(w.Form.StartBt, Qt::LeftButton);
    // Waits for both: the pool can be empty before the form has been told that the search is over,
    // and the checks below are about the form.
    ASSERT_TRUE(
        RunUntil([&] { return w.Form.Coordinator().PoolSize() == 0 && !w.Resets.empty(); }));
    EXPECT_EQ(w.Resets.back(), 2);
    EXPECT_EQ(w.Form.StartBt->text(), "Start");
    EXPECT_EQ(w.StartColour(), QColor(0, 128, 0));
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    // The counts reached before the cancel are dropped rather than left standing as if they were a
    // result.
    EXPECT_EQ(w.Form.FoldersLabel->text(), "");
    EXPECT_EQ(w.Form.FilesLabel->text(), "");
    EXPECT_TRUE(w.Form.FolderEdit->isEnabled());
    // The word edit comes back enabled because its check box is still on.
    EXPECT_TRUE(w.Form.WithinEdit->isEnabled());
}

TEST(MainForm, EnterStartsASearchAndEscapeEmptiesTheEdit)
{
    TTestTree t;
    t.WriteFile("a.txt", "has the word");
    t.WriteFile("b.txt", "has not");
    TWindow w;

    // Enter in an edit while the folder does not exist starts nothing.
    w.Form.FolderEdit->setText(t.Path("missing"));
    QTest::keyClick(w.Form.KeywordEdit, Qt::Key_Return);
    EXPECT_FALSE(w.Form.Coordinator().Finding());
    EXPECT_TRUE(w.Resets.empty());

    w.Form.FolderEdit->setText(t.Root());
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    ASSERT_TRUE(w.Form.WithinEdit->isEnabled());
    QTest::keyClicks(w.Form.WithinEdit, "word");
    QTest::keyClick(w.Form.WithinEdit, Qt::Key_Return);
    // Checked without waiting: Enter starts the search while the key is being handled.
    EXPECT_TRUE(w.Form.Coordinator().Finding());
    ASSERT_TRUE(RunUntil([&] { return !w.Resets.empty(); }));
    EXPECT_EQ(w.Form.WithinEdit->text(), "word");
    // Only a.txt contains "word"; "has not" in b.txt does not match.
    EXPECT_EQ(w.Rows(), 1);

    // Escape in the mask: empty, and the next search takes every name.
    QTest::keyClick(w.Form.KeywordEdit, Qt::Key_Escape);
    EXPECT_EQ(w.Form.KeywordEdit->text(), "");
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);  // off: the word goes too
    EXPECT_EQ(w.Form.WithinEdit->text(), "");
    EXPECT_FALSE(w.Form.CaseSensCheck->isEnabled());
    QTest::keyClick(w.Form.FolderEdit, Qt::Key_Enter);
    // Resets grows by one with each finished search, so a size of 2 means that the second one is
    // over.
    ASSERT_TRUE(RunUntil([&] { return w.Resets.size() == 2; }));
    // The edit was empty when the search began; starting it put "*.*" back, so both files are
    // found.
    EXPECT_EQ(w.Form.KeywordEdit->text(), "*.*");
    EXPECT_EQ(w.Rows(), 2);

    QTest::keyClick(w.Form.FolderEdit, Qt::Key_Escape);
    EXPECT_EQ(w.Form.FolderEdit->text(), "");
    EXPECT_FALSE(w.Form.StartBt->isEnabled());
}

TEST(MainForm, PopupShowsOnlyTheCommandsThatApply)
{
    TTestTree t;
    t.WriteFile("a.txt", "a");
    t.WriteFile("b.txt", "b");
    TWindow w;
    // Calls the handler that decides which items are visible, as opening the menu would, and gives
    // the names of those shown in menu order.
    auto shown = [&] {
        w.Form.OptionPopupPopup();
        QStringList names;
        for (QAction* a : ShownItems(*w.Form.OptionPopup)) {
            EXPECT_TRUE(a->isEnabled()) << "hidden, never disabled";
            names << a->objectName();
        }
        return names;
    };
    // Without results no command is left, not even the two that concern the whole list.
    EXPECT_EQ(shown(), QStringList());
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_EQ(shown(), (QStringList{"SumFileSizesBt", "SaveListBt"}));
    w.ClickRow(1);
    EXPECT_EQ(w.Form.ListView->SelectedRow(), 1);
    // The three commands for a row come on top of the two for the whole list, and only while a row
    // is selected.
    EXPECT_EQ(shown(), (QStringList{"ShellexecuteBt", "OpenlocationBt", "CopyclipboardBt",
                                    "SumFileSizesBt", "SaveListBt"}));
    // Losing the selection removes the focus mark as well.
    w.Form.ListView->clearSelection();
    EXPECT_FALSE(w.Form.ListView->currentIndex().isValid());
    EXPECT_EQ(shown(), (QStringList{"SumFileSizesBt", "SaveListBt"}));
}

TEST(MainForm, ResizingChangesOnlyTheRelativePathColumn)
{
    TWindow w;
    // The path column takes what is left after 320 pixels: 200 and 80 for the other two columns
    // and 40 besides. A width of 700 gives 380, and the smallest window of 600 gives 280.
    const std::pair<int, int> widths[] = {{700, 380}, {650, 330}, {1000, 680}, {600, 280}};
    for (const auto& [window, path] : widths) {
        w.Form.resize(window, 450);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.ColumnWidths(), (QList<int>{200, 80, path})) << window;
    }
    // No column can be dragged narrower than it starts.
    w.Form.ListView->horizontalHeader()->resizeSection(0, 50);
    // Widening a column is allowed. The first stays at 200 despite the attempt at 50, and the path
    // column keeps its 280 although the three together no longer fit.
    w.Form.ListView->horizontalHeader()->resizeSection(1, 300);
    EXPECT_EQ(w.ColumnWidths(), (QList<int>{200, 300, 280}));
}

TEST(MainForm, ClearEmptiesResultsCountersAndStatusAndKeepsTheOptions)
{
    TTestTree t;
    t.WriteFile("a.txt", "word");
    t.MakeLink("gone", "broken.txt");  // one status line: "File not found"
    TWindow w;
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("word");
    QTest::mouseClick(w.Form.FindDuplicatesCheck, Qt::LeftButton);
    w.Form.KeywordEdit->setText("*.txt");
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Rows(), 1);
    ASSERT_EQ(w.Status->LineCount(), 1);
    // Kept for comparison: Clear leaves the progress bar where the search left it, and the last
    // searched folder as well.
    const int progress = w.Form.ProgressBar->value();

    QTest::mouseClick(w.Form.ClearBt, Qt::LeftButton);
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
    EXPECT_EQ(w.Form.FoldersLabel->text(), "");
    EXPECT_EQ(w.Form.FilesLabel->text(), "");
    EXPECT_FALSE(w.Form.ClearBt->isEnabled());
    EXPECT_EQ(w.Status->Memo->toPlainText(), "");
    EXPECT_EQ(w.Status->LineCount(), 0);
    EXPECT_TRUE(w.Status->isVisible()) << "neither hidden nor shown";
    EXPECT_EQ(w.Form.FolderEdit->text(), t.Root());
    EXPECT_EQ(w.Form.KeywordEdit->text(), "*.txt");
    EXPECT_EQ(w.Form.WithinEdit->text(), "word");
    EXPECT_TRUE(w.Form.WithinCheck->isChecked());
    EXPECT_TRUE(w.Form.FindDuplicatesCheck->isChecked());
    EXPECT_TRUE(w.Form.InclSubCheck->isChecked());
    EXPECT_EQ(w.Form.ProgressBar->value(), progress);
    EXPECT_EQ(SearchRoot(), t.Root());
}

TEST(MainForm, SavesTheListByteForByte)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("b.txt", "123");
    t.WriteFile("sub/a.txt", "1234567890");
    t.WriteFile("sub/n\xff.txt", "");
    TTestTree out;
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    w.ClickHeader(0);  // by name: a.txt, b.txt, n\xff.txt

    const QByteArray root = t.NativeRoot();
    // Name is what the user picks in the dialog and Filter the entry chosen there, 1 for csv and 2
    // for txt. Written is the name after the extension was completed, which is the file that must
    // appear.
    struct TCase {
        QString Name;
        int Filter;
        QString Written;
        QByteArray Bytes;
    };
    // The third case picks the txt entry for a name that ends in .csv. The entry decides the
    // format, so the list is written as paths to "paths.csv.txt".
    const TCase cases[] = {
        {out.Path("list"), 1, out.Path("list.csv"),
         "a.txt\t10\t" + root + "sub/\r\nb.txt\t3\t" + root + "\r\nn\xff.txt\t0\t" + root +
             "sub/\r\n"},
        {out.Path("LIST.CSV"), 1, out.Path("LIST.CSV"),
         "a.txt\t10\t" + root + "sub/\r\nb.txt\t3\t" + root + "\r\nn\xff.txt\t0\t" + root +
             "sub/\r\n"},
        {out.Path("paths.csv"), 2, out.Path("paths.csv.txt"),
         root + "sub/a.txt\r\n" + root + "b.txt\r\n" + root + "sub/n\xff.txt\r\n"},
    };
    for (const TCase& c : cases) {
        w.SaveAnswer = c.Name;
        w.SaveFilterAnswer = c.Filter;
        w.Form.SaveListBtClick();
        EXPECT_EQ(ReadAll(c.Written), c.Bytes) << c.Written.toStdString();
        // Where the name was completed, nothing may appear under the name as it was picked.
        EXPECT_FALSE(QFile::exists(c.Name) && c.Name != c.Written);
    }
    // None of the completed names existed before, so there was nothing to ask about.
    EXPECT_TRUE(w.Questions.isEmpty());
    EXPECT_TRUE(w.Errors.isEmpty());
    // The dialog offers the last completed name and entry again; a cancel writes nothing.
    w.SaveAnswer.clear();
    w.Form.SaveListBtClick();
    EXPECT_EQ(w.OfferedName, out.Path("paths.csv.txt"));
    EXPECT_EQ(w.OfferedFilter, 2);

    // A file that exists only under the completed name is replaced only when the user agrees.
    w.SaveAnswer = out.Path("list");
    w.SaveFilterAnswer = 1;
    // The picked name "list" does not exist; only the completed "list.csv" does. The question
    // therefore has to come after the completion and name the completed file.
    out.WriteFile("list.csv", "old");
    w.ConfirmAnswer = false;
    w.Form.SaveListBtClick();
    EXPECT_EQ(ReadAll(out.Path("list.csv")), "old");
    ASSERT_EQ(w.Questions.size(), 1);
    EXPECT_TRUE(w.Questions[0].contains(out.Path("list.csv")));
    w.ConfirmAnswer = true;
    w.Form.SaveListBtClick();
    EXPECT_EQ(ReadAll(out.Path("list.csv")), cases[0].Bytes);

    // A file that cannot be created: the error names it and gives the system's reason.
    w.SaveAnswer = out.Path("no such folder/list.txt");
    w.SaveFilterAnswer = 2;
    w.Form.SaveListBtClick();
    // Still one question and now the first error: the failure is reported in the window, not by an
    // empty file or in silence.
    ASSERT_EQ(w.Errors.size(), 1);
    EXPECT_TRUE(w.Errors[0].contains(out.Path("no such folder/list.txt")));
    EXPECT_TRUE(w.Errors[0].contains("No such file or directory")) << w.Errors[0].toStdString();

    // A FIFO that no program reads: the window says so at once instead of waiting for ever.
    out.MakeFifo("pipe.txt");
    w.SaveAnswer = out.Path("pipe.txt");
    w.Form.SaveListBtClick();
    ASSERT_EQ(w.Errors.size(), 2);
    EXPECT_TRUE(w.Errors[1].contains(out.Path("pipe.txt")));
    EXPECT_TRUE(w.Errors[1].contains("No program is reading")) << w.Errors[1].toStdString();
}

TEST(MainForm, SumCoversEveryRecordWhateverTheSelection)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("a.bin", QByteArray(100, 'a'));
    t.WriteFile("b.bin", QByteArray(200, 'b'));
    t.WriteFile("sub/c.bin", QByteArray(700, 'c'));
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    // One row of 100 bytes is selected, and the sum still has to be 1000, that is 100 + 200 + 700.
    w.ClickRow(0);
    w.Form.SumFileSizesBtClick();
    ASSERT_EQ(w.Infos.size(), 1);
    EXPECT_EQ(w.Infos[0], "The size of all files is " + FormatFileSize(true, 1000));
    // 1000 / 1024 is 0.977, shown as 0.98. The decimal separator is passed here so that the
    // expected text is fixed; the line above leaves it to the default.
    EXPECT_EQ(FormatFileSize(true, 1000, u"."), "0.98 KB (1000 Bytes)");
}

TEST(MainForm, RowCommandsOpenCopyOrSayTheFileIsGone)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("sub/r\xc3\xa9sum\xc3\xa9.txt", "x");
    t.WriteFile("sub/n\xff.txt", "y");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    w.ClickHeader(0);  // n\xff.txt, résumé.txt
    // The slashes are kept and the other special bytes encoded, which gives the form in which the
    // form hands addresses to the desktop.
    const QByteArray folderUrl = "file://" + t.NativeRoot().toPercentEncoding("/") + "sub/";

    // A double click opens the file with its program; names that are not UTF-8 keep their bytes.
    QTest::mouseDClick(w.Form.ListView->viewport(), Qt::LeftButton, {}, w.RowCentre(0));
    QTest::mouseDClick(w.Form.ListView->viewport(), Qt::LeftButton, {}, w.RowCentre(1));
    // Uses the row selected by the last double click. It opens the folder that holds the file and
    // not the file itself.
    w.Form.OpenlocationBtClick();
    EXPECT_EQ(w.OpenedUrls,
              (QStringList{folderUrl + "n%FF.txt", folderUrl + "r%C3%A9sum%C3%A9.txt", folderUrl}));

    // The clipboard gets the full path, not the relative path shown in the list.
    w.Form.CopyclipboardBtClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), t.Path("sub/r\xc3\xa9sum\xc3\xa9.txt"));

    // The file goes while its row stays in the list, so the command has to look at the disk again
    // before it opens anything.
    ASSERT_TRUE(QFile::remove(t.Path("sub/r\xc3\xa9sum\xc3\xa9.txt")));
    w.Form.ShellexecuteBtClick();
    EXPECT_EQ(w.Infos, QStringList{"File not found."});
    // Still the three from before: for a missing file the desktop is not asked at all.
    EXPECT_EQ(w.OpenedUrls.size(), 3);

    // Nothing selected: the row commands do nothing.
    w.Form.ListView->clearSelection();
    w.Form.ShellexecuteBtClick();
    w.Form.OpenlocationBtClick();
    EXPECT_EQ(w.OpenedUrls.size(), 3);
    EXPECT_EQ(w.Infos.size(), 1);
}

TEST(MainForm, OnlyTheLeftButtonOpensAndAFileWithoutProgramIsReported)
{
    TTestTree t;
    t.MakeDir("sub");
    t.WriteFile("sub/a.txt", "x");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    // Selects the row first, so a wrong button would have a file to open if it were not ignored.
    w.ClickRow(0);
    for (Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton})
        DoubleClick(w.Form.ListView->viewport(), button, w.RowCentre(0));
    EXPECT_TRUE(w.OpenedUrls.isEmpty());
    DoubleClick(w.Form.ListView->viewport(), Qt::LeftButton, w.RowCentre(0));
    EXPECT_EQ(w.OpenedUrls.size(), 1);
    EXPECT_TRUE(w.Errors.isEmpty());

    // The desktop has no program for it: the window says so, naming what it tried to open.
    w.OpenAnswer = false;
    w.Form.ShellexecuteBtClick();
    w.Form.OpenlocationBtClick();
    ASSERT_EQ(w.Errors.size(), 2);
    EXPECT_TRUE(w.Errors[0].contains(t.Path("sub/a.txt"))) << w.Errors[0].toStdString();
    // The command for the location names the folder, since that is what it tried to open.
    EXPECT_TRUE(w.Errors[1].contains(t.Path("sub/"))) << w.Errors[1].toStdString();
    EXPECT_TRUE(w.Infos.isEmpty());
}

TEST(MainForm, StatusWindowShowsAfterASearchWithReadFailuresOnly)
{
    TTestTree t;
    t.WriteFile("a.txt", "word");
    t.MakeLink("gone", "broken.txt");
    t.MakeFifo("pipe.txt");  // passed by without a line
    TWindow w;
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("word");
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_TRUE(w.Status->isVisible());
    EXPECT_EQ(w.Status->windowTitle(), "Status");
    EXPECT_TRUE(w.Status->Memo->isReadOnly());
    // The whole text is compared, so the pipe has added no line, although it could not be searched
    // for the word.
    EXPECT_EQ(w.Status->Memo->toPlainText(), "File not found (" + t.Path("broken.txt") + ")");

    // Its close button only hides it; a search without failures leaves it hidden and empty.
    w.Status->close();
    EXPECT_FALSE(w.Status->isVisible());
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    // The new mask leaves the broken link out, so this search has nothing that fails to open.
    w.Form.KeywordEdit->setText("a.txt");
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_EQ(w.Rows(), 1);
    EXPECT_FALSE(w.Status->isVisible());
    // The line of the earlier search is gone: the status window starts empty with each search.
    EXPECT_EQ(w.Status->LineCount(), 0);
}

TEST(MainForm, SelectFileRequestSelectsTheRecordsRowAndScrollsToIt)
{
    TTestTree t;
    // Eighty rows do not fit in the window, so row 70 is out of view until the list scrolls.
    for (int i = 0; i < 80; ++i)
        t.WriteFile("f" + QByteArray::number(100 + i), "");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    w.ClickHeader(0);
    w.ClickRow(2);
    ASSERT_EQ(w.Form.Coordinator().Files().size(), 80);
    // Record 70 in Files is expected at row 70 after the sort, so the test counts on Files having
    // the order that the list shows.
    TFileInfo* record = w.Form.Coordinator().Files()[70];
    // Posted as an event with the record's address in it. The event must come from new, because
    // postEvent takes ownership and Qt deletes it after delivery.
    QCoreApplication::postEvent(&w.Form.Coordinator(),
                                new TSearchEvent(WM_SEARCH_SELECT_FILE, uintptr_t(record)));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Form.ListView->SelectedRow(), 70);
    EXPECT_EQ(w.Form.ListView->currentIndex().row(), 70);
    const QRect row = w.Form.ListView->visualRect(w.Form.ResultModel().index(70, 0));
    EXPECT_TRUE(w.Form.ListView->viewport()->rect().contains(row)) << "fully in view";

    // A record that is not in the list: nothing stays selected.
    TFileInfo stranger;
    QCoreApplication::postEvent(&w.Form.Coordinator(),
                                new TSearchEvent(WM_SEARCH_SELECT_FILE, uintptr_t(&stranger)));
    // The stranger is a local object of which the event carries only the address, so it has to be
    // delivered before the test ends.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Form.ListView->SelectedRow(), -1);
}

TEST(MainForm, FolderPickerStartsAtTheLastSearchedFolder)
{
    TTestTree searched, other;
    TWindow w;
    ASSERT_TRUE(w.Search(searched.Root()));
    w.Form.FolderEdit->setText(other.Root());
    // The picker's answer has no slash at its end, while the edit is expected to show the folder
    // with one.
    w.PickAnswer = other.Root().chopped(1);
    QTest::mouseClick(w.Form.SelectFolBt, Qt::LeftButton);
    // The picker opens at the folder searched last, not at the one now in the edit; the two are
    // different here on purpose.
    EXPECT_EQ(w.PickerStart, searched.Root());
    EXPECT_EQ(w.Form.FolderEdit->text(), other.Root());
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    // The mask takes the focus with its text selected, so typing replaces "*.*".
    EXPECT_EQ(w.Form.KeywordEdit->selectedText(), "*.*");
    QTest::keyClicks(w.Form.KeywordEdit, "*.txt");
    EXPECT_EQ(w.Form.KeywordEdit->text(), "*.txt");

    // Cancelled: the edit stays as it is.
    w.PickAnswer.clear();
    QTest::mouseClick(w.Form.SelectFolBt, Qt::LeftButton);
    EXPECT_EQ(w.Form.FolderEdit->text(), other.Root());
}

TEST(MainForm, ThreadLabelsAskForTheMaximumAndStopTheWorkers)
{
    TTestTree t;
    t.WriteFile("a.txt", "a");
    TWindow w;
    w.AskAnswer = "3";
    QTest::mouseClick(w.Form.MaxThreadsLabel, Qt::LeftButton);
    EXPECT_EQ(w.Form.Coordinator().MaxThreads(), 3);
    ASSERT_TRUE(w.Search(t.Root()));
    // The workers stay in the pool after the search is over, so there is something for the click
    // on the label to stop.
    ASSERT_GT(w.Form.Coordinator().PoolSize(), 0);
    QTest::mouseClick(w.Form.ThreadsLabel, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return w.Form.Coordinator().PoolSize() == 0; }));
    EXPECT_EQ(w.Form.ThreadsLabel->text(), "0");
}

TEST(MainForm, CloseDuringASearchWaitsForEveryWorker)
{
    TTestTree t;
    TWindow w;
    ASSERT_TRUE(StartSlowSearch(w, t, 4));
    // close itself has to wait: the next checks come without RunUntil, so the workers must be gone
    // and the records freed when it returns.
    EXPECT_TRUE(w.Form.close());
    EXPECT_EQ(w.Form.Coordinator().PoolSize(), 0);
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
    EXPECT_EQ(w.Rows(), 0);
}

TEST(MainForm, CloseDuringGroupingWaitsUntilGroupingHasFinished)
{
    TTestTree t;
    // Both files have 3 bytes but different contents, so equal size alone must not make them a
    // set.
    t.WriteFile("a.txt", "one");
    t.WriteFile("b.txt", "two");
    TWindow w;
    QTest::mouseClick(w.Form.FindDuplicatesCheck, Qt::LeftButton);
    // Grouping says that it found no set while it still runs: the close is asked for then.
    bool grouping = false, closed = true;
    qsizetype kept = 0;
    // Replaces the recorder, so that this code runs inside the message that grouping shows. The
    // state is only noted here and checked after the search has returned.
    w.Form.Services.Information = [&](QWidget*, const QString&) {
        grouping = w.Form.Coordinator().Grouping();
        closed = w.Form.close();
        kept = w.Form.Coordinator().Files().size();
    };
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_TRUE(grouping);
    EXPECT_FALSE(closed) << "refused while grouping";
    EXPECT_EQ(kept, 2) << "nothing freed under grouping";
    // The refused close is not forgotten: the window goes by itself, without a second call.
    ASSERT_TRUE(RunUntil([&] { return !w.Form.isVisible(); })) << "closed once grouping ended";
    EXPECT_EQ(w.Form.Coordinator().PoolSize(), 0);
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
}

namespace {

// Where `widget`'s area (or a part of it) lies in a picture of `window`.
QRect InWindow(QWidget* window, QWidget* widget, QRect part = QRect())
{
    // A null rectangle, the default, stands for the whole widget. Any other is in the widget's own
    // coordinates.
    if (part.isNull())
        part = widget->rect();
    return QRect(widget->mapTo(window, part.topLeft()), part.size());
}

// Every control reachable through the accessibility tree of `window`, with the name it gives.
QHash<QObject*, QString> AccessibleNames(QWidget* window)
{
    QHash<QObject*, QString> names;
    // Held in a std::function because the lambda calls itself for the children. An invalid node
    // ends its branch.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node || !node->isValid())
            return;
        if (node->object())
            names.insert(node->object(), node->text(QAccessible::Name));
        if (qobject_cast<QAbstractItemView*>(node->object()))
            return;  // its children are its rows
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return names;
}

// The controls a person can read or use: each must be found by a screen reader, under its
// caption, or its hint where it has none.
void ExpectNamedControls(QWidget* window)
{
    const QHash<QObject*, QString> names = AccessibleNames(window);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Headers are left out although they are item views. isVisibleTo asks whether a control
        // would show if the window did, so hidden controls are passed over.
        const bool control =
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
             qobject_cast<QAbstractItemView*>(w) || qobject_cast<QProgressBar*>(w) ||
             qobject_cast<QPlainTextEdit*>(w) || dynamic_cast<TClickLabel*>(w)) &&
            !qobject_cast<QHeaderView*>(w) && w->isVisibleTo(window);
        if (!control)
            continue;
        const std::string id = w->objectName().toStdString();
        // ASSERT leaves only this helper: the first control missing from the tree ends the walk,
        // and the test that called it goes on.
        ASSERT_TRUE(names.contains(w)) << id << " is not in the accessibility tree";
        EXPECT_FALSE(names[w].isEmpty()) << id;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            EXPECT_EQ(names[w], b->text()) << id;
        }
    }
}

// The dark pixels of an item's caption in a popup menu (its icon column left out).
int CaptionInk(TPopupMenu* menu, QAction* item)
{
    // Waits until the menu is on the screen, since its items have to be laid out before their
    // rectangles and pixels mean anything.
    menu->popup(QPoint(0, 0));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QImage shot = menu->grab().toImage();
    const QRect r = menu->actionGeometry(item).adjusted(30, 0, 0, 0);
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ink += Luminance(shot.pixelColor(x, y)) < 0.2;
    menu->close();
    return ink;
}

}  // namespace

TEST(MainForm, FixedBackgroundsKeepTheirTextReadableUnderADarkPalette)
{
    // Has to come before the window, so that the window is built under the dark palette.
    TDarkDesktop dark;
    TTestTree t;
    t.WriteFile("a.txt", "a");
    t.WriteFile("b.txt", "b");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    // Turns on the word edit and the check box beside it; greyed text would not be expected to
    // reach the contrast asked for below.
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("word");
    w.Status->AppendLine("Cannot open file (" + t.Path("a.txt") + ")");
    w.Status->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Status));

    QWidget* form = &w.Form;
    const QImage shot = form->grab().toImage();
    QAbstractItemView* list = w.Form.ListView;
    // Cut by 2 pixels on each side, so that the lines around a cell are not taken for its text.
    auto cell = [&](int row, int column) {
        const QRect r = list->visualRect(w.Form.ResultModel().index(row, column));
        return InWindow(form, list->viewport(), r.adjusted(2, 2, -2, -2));
    };
    auto caption = [&](QWidget* box) {  // a check box's caption, beside its indicator
        return InWindow(form, box, box->rect().adjusted(18, 0, 0, 0));
    };
    auto inside = [&](QWidget* edit) {
        return InWindow(form, edit, edit->rect().adjusted(3, 3, -3, -3));
    };
    TProductsPanel* products = w.Form.AdvPanel;
    QTreeWidget* prodList = products->ProdList;
    const QRect productRow = prodList->visualItemRect(prodList->topLevelItem(0));
    const std::pair<const char*, QRect> areas[] = {
        {"result name", cell(0, 0)},
        {"result size", cell(1, 1)},
        {"folder edit", inside(w.Form.FolderEdit)},
        {"mask edit", inside(w.Form.KeywordEdit)},
        {"word edit", inside(w.Form.WithinEdit)},
        {"Keyword", InWindow(form, w.Form.Label1)},
        {"Find word within files", caption(w.Form.WithinCheck)},
        {"Case-insensitive", caption(w.Form.CaseSensCheck)},
        {"Find duplicate files", caption(w.Form.FindDuplicatesCheck)},
        {"Active threads", InWindow(form, w.Form.MaxThreadsLabel)},
        {"products caption", InWindow(form, products->Label3)},
        {"products entry", InWindow(form, prodList->viewport(), productRow.adjusted(24, 1, 0, -1))},
    };
    // 4.5 to 1 is the contrast that WCAG asks for normal text at level AA.
    for (const auto& [what, area] : areas)
        EXPECT_GE(TextContrast(shot, area), 4.5) << what;

    QPlainTextEdit* memo = w.Status->Memo;
    EXPECT_GE(TextContrast(memo->viewport()->grab().toImage(), memo->viewport()->rect()), 4.5)
        << "status lines";

    // The popup menu: an item, and the item under the mouse.
    w.ClickRow(0);
    w.Form.OptionPopupPopup();
    TPopupMenu* menu = w.Form.OptionPopup;
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Marks this item as the one under the mouse, so that the loop checks one highlighted and one
    // ordinary item in the same picture.
    menu->setActiveAction(w.Form.OpenlocationBt);
    const QImage menuShot = menu->grab().toImage();
    for (QAction* item : {w.Form.OpenlocationBt, w.Form.SumFileSizesBt})
        EXPECT_GE(TextContrast(menuShot, menu->actionGeometry(item).adjusted(30, 2, -2, -2)), 4.5)
            << item->objectName().toStdString();
    menu->close();
}

// The light panel and lists are a whole light island under either theme: the check boxes
// are light boxes, a disabled one visibly greyed; the empty progress bar is light; the lists'
// scroll bars have a light groove and a darker handle. Checked in the window's pixels.
TEST(MainForm, LightRegionsDrawTheirControlsLightUnderEitherTheme)
{
    TTestTree t;
    // Enough files to need a vertical scroll bar, which is checked further down.
    for (int i = 0; i < 60; ++i)
        t.WriteFile("f" + QByteArray::number(i), "x");
    for (const bool darkDesktop : {false, true}) {
        SCOPED_TRACE(darkDesktop ? "dark" : "light");
        // Declared before the window, so it outlives it in each round: the window is destroyed
        // first, then the palette is put back. It stays empty in the light round.
        std::optional<TDarkDesktop> dark;
        if (darkDesktop)
            dark.emplace();
        TWindow w;
        ASSERT_TRUE(w.Search(t.Root()));
        // At zero the centre of the bar shows its groove and not the filled part.
        w.Form.ProgressBar->setValue(0);
        QWidget* form = &w.Form;
        const QImage shot = form->grab().toImage();
        const auto at = [&](QWidget* widget, QPoint point) {
            return shot.pixelColor(widget->mapTo(form, point));
        };
        // Asks the style where it draws the indicator, since that place differs between styles and
        // sizes.
        const auto boxInside = [&](QCheckBox* box) {
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect r =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            return at(box, r.topLeft() + QPoint(3, 3));  // inside the frame, beside the mark
        };
        const QColor enabled = boxInside(w.Form.FindDuplicatesCheck);
        const QColor disabled = boxInside(w.Form.CaseSensCheck);
        ASSERT_FALSE(w.Form.CaseSensCheck->isEnabled());
        EXPECT_GT(Luminance(enabled), 0.6) << qPrintable(enabled.name());
        EXPECT_GT(Luminance(disabled), 0.4) << qPrintable(disabled.name());
        // A ratio of 1 would mean that both boxes have the same colour.
        EXPECT_GE(Contrast(enabled, disabled), 1.15) << "a disabled box looks disabled";

        QProgressBar* bar = w.Form.ProgressBar;
        const QColor groove = at(bar, bar->rect().center());
        EXPECT_GT(Luminance(groove), 0.6) << "empty progress bar " << qPrintable(groove.name());

        QScrollBar* scroll = w.Form.ListView->verticalScrollBar();
        ASSERT_TRUE(scroll->isVisible());
        // The list is at its top, so the handle starts at the upper end of the bar and the bottom
        // 4 pixels belong to the groove.
        const QColor track = at(scroll, QPoint(scroll->width() / 2, scroll->height() - 4));
        const QColor handle = at(scroll, QPoint(scroll->width() / 2, 8));
        EXPECT_GT(Luminance(track), 0.6) << qPrintable(track.name());
        EXPECT_LT(Luminance(handle), Luminance(track)) << "the handle is the darker part";
        EXPECT_GE(Contrast(track, handle), 1.5);
    }
}

TEST(MainForm, PopupDrawsItsDefaultItemInBold)
{
    TTestTree t;
    t.WriteFile("a.txt", "a");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    // The default item belongs to the row commands, which are hidden without a selection.
    w.ClickRow(0);
    w.Form.OptionPopupPopup();
    // The same caption as an ordinary item of the same kind of menu.
    TPopupMenu plain;
    QAction* same = plain.addAction(w.Form.ShellexecuteBt->text());
    const int bold = CaptionInk(w.Form.OptionPopup, w.Form.ShellexecuteBt);
    const int normal = CaptionInk(&plain, same);
    // Bold strokes cover more pixels, so the same caption must give at least 15 percent more dark
    // ones than in the ordinary menu.
    EXPECT_GT(bold, normal * 1.15) << bold << " against " << normal;
    // Only the default item.
    const int other = CaptionInk(w.Form.OptionPopup, w.Form.SaveListBt);
    const int otherPlain = CaptionInk(&plain, plain.addAction(w.Form.SaveListBt->text()));
    // An item that is not the default has to stay within 5 percent of the ordinary one.
    EXPECT_LT(std::abs(other - otherPlain), otherPlain / 20) << other << " against " << otherPlain;
}

TEST(MainForm, EveryControlHasAnAccessibleName)
{
    TTestTree t;
    t.WriteFile("a.txt", "a");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    // The panel's controls would be skipped if it were hidden, and the check would pass without
    // looking at them.
    ASSERT_TRUE(w.Form.AdvPanel->isVisible());
    ExpectNamedControls(&w.Form);
    // Those without a caption go by their hint.
    const QHash<QObject*, QString> names = AccessibleNames(&w.Form);
    const QList<QWidget*> hintOnly = {w.Form.InclSubCheck, w.Form.ClearBt, w.Form.AboutBt,
                                      w.Form.AdvPanel->AdvCloseBt};
    // These controls have no text of their own, so removing a hint would leave a screen reader
    // with nothing to say.
    for (QWidget* hinted : hintOnly)
        EXPECT_EQ(names.value(hinted), hinted->toolTip()) << hinted->objectName().toStdString();
    w.Status->show();
    ExpectNamedControls(w.Status);
}

TEST(MainForm, RemembersTheLastSearchAndItsPlaceBetweenRuns)
{
    TTestTree t;
    t.MakeDir("sub");
    QTemporaryDir config;
    QList<int> widths;
    {
        // The first start looks as designed.
        TWindow w(config.path());
        EXPECT_EQ(w.Form.size(), QSize(600, 450));
        // Centred on the free part of the screen; 2 pixels of difference are allowed for rounding.
        EXPECT_LE((w.Form.frameGeometry().center() - w.Form.screen()->availableGeometry().center())
                      .manhattanLength(),
                  2);
        w.Form.FolderEdit->setText(t.Path("sub"));
        w.Form.KeywordEdit->setText("*.txt");
        w.Form.InclSubCheck->setChecked(false);
        w.Form.WithinCheck->setChecked(true);
        w.Form.CaseSensCheck->setChecked(true);
        w.Form.FindDuplicatesCheck->setChecked(true);
        w.Form.resize(700, 500);
        w.Form.move(10, 20);
        w.Form.ListView->horizontalHeader()->resizeSection(0, 250);
        w.Form.ListView->horizontalHeader()->resizeSection(1, 90);
        widths = w.ColumnWidths();
        // The settings are written when the window closes, and the braces end this first window
        // before the second one reads them.
        ASSERT_TRUE(w.Form.close());
    }
    ASSERT_TRUE(QFile::exists(config.path() + "/sifterra/sifterra.conf"));
    TWindow w(config.path());
    EXPECT_EQ(w.Form.FolderEdit->text(), t.Path("sub"));
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    EXPECT_EQ(w.Form.KeywordEdit->text(), "*.txt");
    EXPECT_FALSE(w.Form.InclSubCheck->isChecked());
    EXPECT_TRUE(w.Form.WithinCheck->isChecked());
    EXPECT_TRUE(w.Form.WithinEdit->isEnabled());
    EXPECT_TRUE(w.Form.CaseSensCheck->isChecked());
    EXPECT_TRUE(w.Form.FindDuplicatesCheck->isChecked());
    EXPECT_EQ(w.Form.pos(), QPoint(10, 20));
    EXPECT_EQ(w.Form.size(), QSize(700, 500));
    EXPECT_EQ(w.ColumnWidths(), widths);
    // Restoring a folder fills in the edit but does not start a search.
    EXPECT_EQ(w.Form.Coordinator().Finding(), false);

    // Maximised, it opens maximised again; the place it had before stays kept (the client
    // area's, inside whatever frame the platform draws).
    const QRect client = w.Form.geometry();
    // The place is stored as x, y, width and height separated by commas, so the last two read
    // 700,500 here.
    const QByteArray place =
        QByteArray::number(client.x()) + "," + QByteArray::number(client.y()) + ",700,500";
    EXPECT_TRUE(ReadAll(config.path() + "/sifterra/sifterra.conf").contains(place));
    w.Form.showMaximized();
    ASSERT_TRUE(RunUntil([&] { return w.Form.isMaximized(); }));
    ASSERT_TRUE(w.Form.close());
    // Closed while maximised, the file must still hold the normal place and not the size of the
    // screen.
    EXPECT_TRUE(ReadAll(config.path() + "/sifterra/sifterra.conf").contains(place));
    TWindow again(config.path());
    EXPECT_TRUE(again.Form.isMaximized());
}

TEST(MainForm, SettingsThatMakeNoSenseGiveTheFirstStartsLook)
{
    TTestTree t;
    t.MakeDir("gone");
    const QByteArray gone = t.NativeRoot() + "gone";
    // Made and removed again, which gives a well-formed path to a folder that does not exist.
    ASSERT_TRUE(QDir(t.Path("gone")).removeRecursively());
    // The first content is given with its length of 12, because a zero byte inside would otherwise
    // end it; its literal is split so that the E is not read as part of \x7f. In the third case
    // one column of 199, a pixel below its least width, is enough to bring back all three
    // defaults.
    const std::pair<const char*, QByteArray> cases[] = {
        {"not a settings file", QByteArray("\x7f"
                                           "ELF\x00\xff\xfe[[=\n\x01",
                                           12)},
        {"values of the wrong kind",
         "[Search]\nFolder=@ByteArray(" + gone +
             ")\nMask=a, b\nSubFolders=perhaps\n"
             "WordWithinFiles=1\nDuplicateFiles=@Invalid()\n"
             "[Window]\nPlace=0,0,100000,100000\nColumnWidths=10,-5,abc\n"},
        {"a place off every screen and columns too narrow",
         "[Window]\nPlace=-5000,-5000,600,450\nColumnWidths=199,80,280\n"},
        {"a size below the window's minimum", "[Window]\nPlace=0,0,300,200\n"},
        {"a folder in place of the file", QByteArray()},
    };
    for (const auto& [what, content] : cases) {
        QTemporaryDir config;
        const QString file = config.path() + "/sifterra/sifterra.conf";
        // A null content stands for the last case: mkpath then makes a folder under the very name
        // of the settings file. In the other cases only the folder above it is made.
        ASSERT_TRUE(QDir().mkpath(content.isNull() ? file : config.path() + "/sifterra"));
        if (!content.isNull()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        TWindow w(config.path());
        EXPECT_EQ(w.Form.FolderEdit->text(), "") << what;
        EXPECT_EQ(w.Form.KeywordEdit->text(), "*.*") << what;
        EXPECT_TRUE(w.Form.InclSubCheck->isChecked()) << what;
        EXPECT_FALSE(w.Form.WithinCheck->isChecked()) << what;
        EXPECT_FALSE(w.Form.CaseSensCheck->isChecked()) << what;
        EXPECT_FALSE(w.Form.FindDuplicatesCheck->isChecked()) << what;
        EXPECT_EQ(w.Form.size(), QSize(600, 450)) << what;
        EXPECT_LE((w.Form.frameGeometry().center() - w.Form.screen()->availableGeometry().center())
                      .manhattanLength(),
                  2)
            << what;
        EXPECT_EQ(w.ColumnWidths(), (QList<int>{200, 80, 280})) << what;
        // Saving where it cannot is silent too.
        EXPECT_TRUE(w.Form.close()) << what;
        // Unusable settings are passed over in silence, both on reading and on saving.
        EXPECT_TRUE(w.Errors.isEmpty() && w.Infos.isEmpty()) << what;
    }
}

TEST(MainForm, TheFolderEditReadsALeadingTildeAsTheHomeFolder)
{
    TTestTree t;
    t.MakeDir("home");
    t.MakeDir("home/pics");
    t.WriteFile("home/pics/a.jpg", "x");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", t.NativeRoot() + "home");
    // Puts HOME back however the test ends, also when an ASSERT leaves it early. It is declared
    // before the window and therefore runs after the window is gone.
    const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
    TWindow w;
    // Only a tilde that stands alone or before a slash is the home folder. "~pics" and "/~" are
    // taken literally, and "pics" is refused although the home folder has one.
    const std::pair<const char*, bool> cases[] = {
        {"~", true},          {"~/", true},     {"~/pics", true}, {"~/pics/", true},
        {"~/missing", false}, {"~pics", false}, {"pics", false},  {"/~", false},
    };
    for (const auto& [text, enabled] : cases) {
        w.Form.FolderEdit->setText(text);
        EXPECT_EQ(w.Form.StartBt->isEnabled(), enabled) << text;
    }
    ASSERT_TRUE(w.Search("~/pics"));
    EXPECT_EQ(w.Rows(), 1);
    // After the search the edit shows the full path with a slash at its end instead of the tilde
    // that was typed.
    EXPECT_EQ(w.Form.FolderEdit->text(), t.Path("home/pics/"));
}

TEST(MainForm, AFolderArgumentIsPutInTheEditWithoutSearching)
{
    TTestTree t;
    t.MakeDir("sub");
    t.MakeDir("caf\xe9");
    const QString oldCurrent = QDir::currentPath();
    // A relative argument is resolved against the current folder, so that has to be the test's
    // tree for as long as the test runs.
    ASSERT_TRUE(QDir::setCurrent(t.Root()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(oldCurrent); });
    // Relative names become full paths and keep bytes that are not UTF-8. "~/x" is passed on as it
    // is, since the edit itself reads the tilde.
    const std::pair<QByteArray, QString> cases[] = {
        {"sub", t.Path("sub")},
        {"caf\xe9", t.Path("caf\xe9")},
        {t.NativeRoot() + "sub", t.Path("sub")},
        {"~/x", "~/x"},
    };
    for (const auto& [argument, folder] : cases)
        EXPECT_EQ(TMainForm::FolderArgument(argument), folder) << argument.toStdString();
    TWindow w;
    w.Form.SetStartFolder(TMainForm::FolderArgument("sub"));
    EXPECT_EQ(w.Form.FolderEdit->text(), t.Path("sub"));
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    // Gives a search that was merely queued the chance to begin before the test claims that there
    // is none.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.Form.Coordinator().Finding());
    EXPECT_EQ(w.Rows(), 0);
}

TEST(MainForm, OpensThroughTheDesktopsOpenerAndReportsItsFailure)
{
    TTestTree t;
    t.WriteFile("a.txt", "x");
    t.MakeDir("bin");
    // An opener that tells what it was given, fails when told to, and otherwise answers only
    // when the test lets it.
    t.WriteFile("bin/xdg-open", "#!/bin/sh\n"
                                "dir=$(dirname \"$0\")/..\n"
                                "printf '%s' \"$1\" > \"$dir/opened.tmp\"\n"
                                "mv \"$dir/opened.tmp\" \"$dir/opened\"\n"
                                "[ -e \"$dir/fail\" ] && exit 3\n"
                                "while [ ! -e \"$dir/go\" ]; do sleep 0.01; done\n"
                                "exit 0\n");
    ASSERT_TRUE(QFile::setPermissions(t.Path("bin/xdg-open"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    // Put in front of the old path, so this script is found before an opener installed on the
    // system, while the tools it calls are still found.
    qputenv("PATH", t.NativeRoot() + "bin:" + oldPath);
    const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });

    TWindow w;
    // TWindow replaces this service with a recorder; here the real one is wanted, so that a
    // process is started.
    w.Form.Services.OpenUrl = TFormServices::Defaults().OpenUrl;
    ASSERT_TRUE(w.Search(t.Root()));
    w.ClickRow(0);
    // True also when no process was started yet, because all_of holds for an empty list. The test
    // therefore waits for a sign from the opener before it relies on this being false.
    auto openerGone = [&] {
        const QList<QProcess*> children = w.Form.findChildren<QProcess*>();
        return std::all_of(children.cbegin(), children.cend(),
                           [](QProcess* p) { return p->state() == QProcess::NotRunning; });
    };

    // It exits 3: the message names the file.
    t.WriteFile("fail", "");
    DoubleClick(w.Form.ListView->viewport(), Qt::LeftButton, w.RowCentre(0));
    ASSERT_TRUE(RunUntil([&] { return !w.Errors.isEmpty(); }));
    EXPECT_TRUE(w.Errors[0].contains(t.Path("a.txt"))) << w.Errors[0].toStdString();
    // The opener gets a plain path in the file system's own bytes, not a file address.
    EXPECT_EQ(ReadAll(t.Path("opened")), t.NativeRoot() + "a.txt");

    // It succeeds after a while: the window answers meanwhile, and nothing is reported.
    ASSERT_TRUE(RunUntil(openerGone));
    QFile::remove(t.Path("fail"));
    // The old note has to go, or the wait below would end before the second opener has run.
    QFile::remove(t.Path("opened"));
    w.Form.OpenlocationBtClick();
    // The script writes its note under another name and renames it, so once this file exists its
    // content is complete.
    ASSERT_TRUE(RunUntil([&] { return QFile::exists(t.Path("opened")); }));
    EXPECT_EQ(ReadAll(t.Path("opened")), t.NativeRoot());
    QTest::mouseClick(w.Form.FindDuplicatesCheck, Qt::LeftButton);
    EXPECT_TRUE(w.Form.FindDuplicatesCheck->isChecked());
    // The check box was handled while the opener was still waiting for the file "go", so the
    // window did not wait for it.
    EXPECT_FALSE(openerGone());
    t.WriteFile("go", "");
    ASSERT_TRUE(RunUntil(openerGone));
    // Still only the error from the first call: an opener that takes long but succeeds is not
    // reported.
    EXPECT_EQ(w.Errors.size(), 1);
}

TEST(MainForm, SavingIntoAPipeNeitherEndsNorFreezesTheWindow)
{
    // A list larger than a pipe holds: long folder names, many files.
    TTestTree t;
    // Each csv line carries this folder name, so 400 lines come to more than 80000 bytes. A pipe
    // on Linux holds 65536 by default, so the save has to wait for its reader.
    const QByteArray deep(200, 'd');
    t.MakeDir(deep);
    for (int i = 0; i < 400; ++i)
        t.WriteFile(deep + "/f" + QByteArray::number(i), "");
    TTestTree out;
    out.MakeFifo("pipe.csv");
    const QByteArray fifo = out.NativeRoot() + "pipe.csv";
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    w.SaveAnswer = out.Path("pipe.csv");

    struct TCase {
        const char* What;
        bool ReaderLeaves;
        const char* Reason;
    };
    const TCase cases[] = {
        {"the reader leaves", true, "Broken pipe"},
        {"the reader never reads", false, "Nothing was read from it"},
    };
    for (const TCase& c : cases) {
        // Only the reader that never reads is waited out; the one that leaves is heard of as
        // soon as it goes, however late the window serves its events.
        w.Form.Services.SaveStallMs = c.ReaderLeaves ? 600000 : 200;
        // A reader must exist before the save starts, or the save would end at once for want of
        // one. O_NONBLOCK lets the open return although nobody writes yet.
        int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // Runs whenever the window serves its events while the pipe is full.
        int served = 0;
        // Starts as true, so the check below fails if the timer never came to ask for the close.
        bool closed = true;
        QTimer timer;
        timer.setInterval(0);
        // Does nothing until bytes wait in the pipe, which shows that the save is under way. From
        // then on each call proves that the window serves its events during the save.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            int queued = 0;
            if (reader < 0 || ::ioctl(reader, FIONREAD, &queued) != 0 || queued == 0)
                return;
            if (++served == 1)
                closed = w.Form.close();  // held until the save is over
            // Closing the only reader makes the next write fail with a broken pipe. Setting reader
            // to -1 keeps the timer from using it again and the test from closing it twice.
            if (c.ReaderLeaves) {
                ::close(reader);
                reader = -1;
            }
        });
        timer.start();
        const qsizetype errors = w.Errors.size();
        // Returns only when the save is over, so the timer above runs inside this call.
        w.Form.SaveListBtClick();
        timer.stop();
        if (reader >= 0)
            ::close(reader);
        EXPECT_GT(served, 0) << c.What;
        EXPECT_FALSE(closed) << c.What;
        EXPECT_TRUE(w.Form.isVisible()) << c.What;
        // One error for each case, even though a close was asked for in the middle; the window
        // also stays open afterwards.
        ASSERT_EQ(w.Errors.size(), errors + 1) << c.What;
        EXPECT_TRUE(w.Errors.back().contains(out.Path("pipe.csv"))) << c.What;
        EXPECT_TRUE(w.Errors.back().contains(c.Reason)) << w.Errors.back().toStdString();
    }
}
