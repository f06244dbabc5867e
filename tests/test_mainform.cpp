#include "engine/searchmessages.h"
#include "platform/text8.h"
#include "search/fileinfo.h"
#include "testmouse.h"
#include "testtree.h"
#include "ui/mainform.h"
#include "ui/statusform.h"
#include "ui/uilook.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The two start-up windows, with the desktop's dialogs replaced by recorders.
struct TWindow {
    std::vector<int> Resets;  // declared first: the coordinator still reports while closing
    QStringList Infos, Errors, Questions, OpenedUrls;
    bool ConfirmAnswer = false;
    bool OpenAnswer = true;  // whether the desktop found a program
    QString SaveAnswer;      // empty: the dialog is cancelled
    int SaveFilterAnswer = 1;
    QString OfferedName;
    int OfferedFilter = 0;
    QString PickerStart, PickAnswer;
    std::optional<QString> AskAnswer;
    TMainForm Form;
    TStatusForm* Status;

    TWindow()
    {
        Form.show();
        Status = new TStatusForm(&Form);
        Form.SetStatusForm(Status);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Form));
        TFormServices& s = Form.Services;
        s.Information = [this](QWidget*, const QString& t) { Infos << t; };
        s.Error = [this](QWidget*, const QString& t) { Errors << t; };
        s.Confirm = [this](QWidget*, const QString& t) {
            Questions << t;
            return ConfirmAnswer;
        };
        s.OpenUrl = [this](const QUrl& u) {
            OpenedUrls << QString::fromLatin1(u.toEncoded());
            return OpenAnswer;
        };
        s.SaveFileName = [this](QWidget*, const QStringList&, QString& name, int& filter) {
            OfferedName = name;
            OfferedFilter = filter;
            if (SaveAnswer.isEmpty())
                return false;
            name = SaveAnswer;
            filter = SaveFilterAnswer;
            return true;
        };
        s.PickFolder = [this](QWidget*, const QString&, const QString& start) {
            PickerStart = start;
            return PickAnswer;
        };
        s.AskText = [this](QWidget*, const QString&, const QString&, const QString&) {
            return AskAnswer;
        };
        QObject::connect(&Form.Coordinator(), &TSearchCoordinator::ControlsReset,
                         [this](int mode) { Resets.push_back(mode); });
    }

    // Types the folder, clicks Start and waits for the end of the search.
    bool Search(const QString& folder)
    {
        Form.FolderEdit->setText(folder);
        const size_t before = Resets.size();
        QTest::mouseClick(Form.StartBt, Qt::LeftButton);
        return RunUntil([&] { return Resets.size() > before; });
    }
    int Rows() { return Form.ResultModel().rowCount(); }
    QString Cell(int row, int column)
    {
        return Form.ResultModel().index(row, column).data().toString();
    }
    // Paints the list now, as the screen would.
    void Paint() { Form.ListView->viewport()->repaint(); }
    QPoint RowCentre(int row)
    {
        return Form.ListView->visualRect(Form.ResultModel().index(row, 0)).center();
    }
    void ClickRow(int row)
    {
        QTest::mouseClick(Form.ListView->viewport(), Qt::LeftButton, {}, RowCentre(row));
    }
    void ClickHeader(int column)
    {
        QHeaderView* h = Form.ListView->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
    }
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
    for (int i = 0; i < 30; ++i) {
        t.MakeDir("d" + QByteArray::number(i));
        t.WriteSparse("d" + QByteArray::number(i) + "/big.bin", 256 << 20, "");
    }
    w.Form.Coordinator().SetMaxThreads(threads);
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("needle");
    w.Form.FolderEdit->setText(t.Root());
    QTest::mouseClick(w.Form.StartBt, Qt::LeftButton);
    return RunUntil([&] { return w.Form.Coordinator().PoolSize() > 0; });
}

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
    auto nextTabStop = [](QWidget* widget) {
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        return widget;
    };
    for (size_t i = 0; i + 1 < std::size(expected); ++i)
        EXPECT_EQ(nextTabStop(expected[i]), expected[i + 1]) << i;
}

TEST(MainForm, StartIsEnabledExactlyForAnExistingFolder)
{
    TTestTree t;
    t.MakeDir("sub");
    t.MakeDir("caf\xe9");  // not UTF-8
    t.WriteFile("file.txt", "x");
    TWindow w;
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

TEST(MainForm, SearchShowsCountersAndFillsOnlyTheRowsItPaints)
{
    TTestTree t;
    t.MakeDir("sub");
    t.MakeDir("sub/deeper");
    for (int i = 0; i < 100; ++i)
        t.WriteFile("f" + QByteArray::number(1000 + i) + ".txt", QByteArray(i, 'x'));
    t.WriteFile("sub/a.txt", "12345");
    t.WriteFile("sub/deeper/b.dat", "");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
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
    EXPECT_EQ(w.Cell(2, 2), "");

    // A new search: the rows are not filled until the list paints them.
    ASSERT_TRUE(w.Search(t.Root()));
    w.Paint();
    const int last = w.Rows() - 1;
    const int firstHidden = w.Form.ListView->rowAt(w.Form.ListView->viewport()->height() - 1) + 1;
    ASSERT_GT(firstHidden, 5);
    ASSERT_LT(firstHidden, last);
    EXPECT_FALSE(w.Cell(0, 0).isEmpty());
    EXPECT_FALSE(w.Cell(firstHidden - 1, 1).isEmpty());
    EXPECT_TRUE(w.Form.Coordinator().Files()[firstHidden]->Empty);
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
    ASSERT_TRUE(
        RunUntil([&] { return w.Form.Coordinator().PoolSize() == 0 && !w.Resets.empty(); }));
    EXPECT_EQ(w.Resets.back(), 2);
    EXPECT_EQ(w.Form.StartBt->text(), "Start");
    EXPECT_EQ(w.StartColour(), QColor(0, 128, 0));
    EXPECT_TRUE(w.Form.StartBt->isEnabled());
    EXPECT_EQ(w.Form.FoldersLabel->text(), "");
    EXPECT_EQ(w.Form.FilesLabel->text(), "");
    EXPECT_TRUE(w.Form.FolderEdit->isEnabled());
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
    EXPECT_TRUE(w.Form.Coordinator().Finding());
    ASSERT_TRUE(RunUntil([&] { return !w.Resets.empty(); }));
    EXPECT_EQ(w.Form.WithinEdit->text(), "word");
    EXPECT_EQ(w.Rows(), 1);

    // Escape in the mask: empty, and the next search takes every name.
    QTest::keyClick(w.Form.KeywordEdit, Qt::Key_Escape);
    EXPECT_EQ(w.Form.KeywordEdit->text(), "");
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);  // off: the word goes too
    EXPECT_EQ(w.Form.WithinEdit->text(), "");
    EXPECT_FALSE(w.Form.CaseSensCheck->isEnabled());
    QTest::keyClick(w.Form.FolderEdit, Qt::Key_Enter);
    ASSERT_TRUE(RunUntil([&] { return w.Resets.size() == 2; }));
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
    auto shown = [&] {
        w.Form.OptionPopupPopup();
        QStringList names;
        for (QAction* a : w.Form.OptionPopup->actions()) {
            if (a->isVisible() && !a->isSeparator()) {
                EXPECT_TRUE(a->isEnabled()) << "hidden, never disabled";
                names << a->objectName();
            }
        }
        return names;
    };
    EXPECT_EQ(shown(), QStringList());
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_EQ(shown(), (QStringList{"SumFileSizesBt", "SaveListBt"}));
    w.ClickRow(1);
    EXPECT_EQ(w.Form.ListView->SelectedRow(), 1);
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
    const std::pair<int, int> widths[] = {{700, 380}, {650, 330}, {1000, 680}, {600, 280}};
    for (const auto& [window, path] : widths) {
        w.Form.resize(window, 450);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.ColumnWidths(), (QList<int>{200, 80, path})) << window;
    }
    // No column can be dragged narrower than it starts.
    w.Form.ListView->horizontalHeader()->resizeSection(0, 50);
    w.Form.ListView->horizontalHeader()->resizeSection(1, 300);
    EXPECT_EQ(w.ColumnWidths(), (QList<int>{200, 300, 280}));
}

TEST(MainForm, ClearEmptiesResultsCountersAndStatusAndKeepsTheOptions)
{
    TTestTree t;
    t.WriteFile("a.txt", "word");
    t.MakeFifo("pipe.txt");
    TWindow w;
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("word");
    QTest::mouseClick(w.Form.FindDuplicatesCheck, Qt::LeftButton);
    w.Form.KeywordEdit->setText("*.txt");
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Rows(), 1);
    ASSERT_EQ(w.Status->LineCount(), 1);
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
    struct TCase {
        QString Name;
        int Filter;
        QString Written;
        QByteArray Bytes;
    };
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
        EXPECT_FALSE(QFile::exists(c.Name) && c.Name != c.Written);
    }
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
    w.ClickRow(0);
    w.Form.SumFileSizesBtClick();
    ASSERT_EQ(w.Infos.size(), 1);
    EXPECT_EQ(w.Infos[0], "The size of all files is " + FormatFileSize(true, 1000));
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
    const QByteArray folderUrl = "file://" + t.NativeRoot().toPercentEncoding("/") + "sub/";

    // A double click opens the file with its program; names that are not UTF-8 keep their bytes.
    QTest::mouseDClick(w.Form.ListView->viewport(), Qt::LeftButton, {}, w.RowCentre(0));
    QTest::mouseDClick(w.Form.ListView->viewport(), Qt::LeftButton, {}, w.RowCentre(1));
    w.Form.OpenlocationBtClick();
    EXPECT_EQ(w.OpenedUrls,
              (QStringList{folderUrl + "n%FF.txt", folderUrl + "r%C3%A9sum%C3%A9.txt", folderUrl}));

    w.Form.CopyclipboardBtClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), t.Path("sub/r\xc3\xa9sum\xc3\xa9.txt"));

    ASSERT_TRUE(QFile::remove(t.Path("sub/r\xc3\xa9sum\xc3\xa9.txt")));
    w.Form.ShellexecuteBtClick();
    EXPECT_EQ(w.Infos, QStringList{"File not found."});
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
    EXPECT_TRUE(w.Errors[1].contains(t.Path("sub/"))) << w.Errors[1].toStdString();
    EXPECT_TRUE(w.Infos.isEmpty());
}

TEST(MainForm, StatusWindowShowsAfterASearchWithReadFailuresOnly)
{
    TTestTree t;
    t.WriteFile("a.txt", "word");
    t.MakeFifo("pipe.txt");
    TWindow w;
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.WithinEdit->setText("word");
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_TRUE(w.Status->isVisible());
    EXPECT_EQ(w.Status->windowTitle(), "Status");
    EXPECT_TRUE(w.Status->Memo->isReadOnly());
    EXPECT_EQ(w.Status->Memo->toPlainText(), "Cannot open file (" + t.Path("pipe.txt") + ")");

    // Its close button only hides it; a search without failures leaves it hidden and empty.
    w.Status->close();
    EXPECT_FALSE(w.Status->isVisible());
    QTest::mouseClick(w.Form.WithinCheck, Qt::LeftButton);
    w.Form.KeywordEdit->setText("a.txt");
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_EQ(w.Rows(), 1);
    EXPECT_FALSE(w.Status->isVisible());
    EXPECT_EQ(w.Status->LineCount(), 0);
}

TEST(MainForm, SelectFileRequestSelectsTheRecordsRowAndScrollsToIt)
{
    TTestTree t;
    for (int i = 0; i < 80; ++i)
        t.WriteFile("f" + QByteArray::number(100 + i), "");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    w.ClickHeader(0);
    w.ClickRow(2);
    ASSERT_EQ(w.Form.Coordinator().Files().size(), 80);
    TFileInfo* record = w.Form.Coordinator().Files()[70];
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
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Form.ListView->SelectedRow(), -1);
}

TEST(MainForm, FolderPickerStartsAtTheLastSearchedFolder)
{
    TTestTree searched, other;
    TWindow w;
    ASSERT_TRUE(w.Search(searched.Root()));
    w.Form.FolderEdit->setText(other.Root());
    w.PickAnswer = other.Root().chopped(1);
    QTest::mouseClick(w.Form.SelectFolBt, Qt::LeftButton);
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
    EXPECT_TRUE(w.Form.close());
    EXPECT_EQ(w.Form.Coordinator().PoolSize(), 0);
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
    EXPECT_EQ(w.Rows(), 0);
}

TEST(MainForm, CloseDuringGroupingWaitsUntilGroupingHasFinished)
{
    TTestTree t;
    t.WriteFile("a.txt", "one");
    t.WriteFile("b.txt", "two");
    TWindow w;
    QTest::mouseClick(w.Form.FindDuplicatesCheck, Qt::LeftButton);
    // Grouping says that it found no set while it still runs: the close is asked for then.
    bool grouping = false, closed = true;
    qsizetype kept = 0;
    w.Form.Services.Information = [&](QWidget*, const QString&) {
        grouping = w.Form.Coordinator().Grouping();
        closed = w.Form.close();
        kept = w.Form.Coordinator().Files().size();
    };
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_TRUE(grouping);
    EXPECT_FALSE(closed) << "refused while grouping";
    EXPECT_EQ(kept, 2) << "nothing freed under grouping";
    ASSERT_TRUE(RunUntil([&] { return !w.Form.isVisible(); })) << "closed once grouping ended";
    EXPECT_EQ(w.Form.Coordinator().PoolSize(), 0);
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
}
