#include "platform/text8.h"
#include "search/coordinator.h"
#include "testpixels.h"
#include "testrights.h"
#include "testtree.h"
#include "testwindow.h"
#include "ui/duplicateform.h"
#include "ui/formservices.h"
#include "ui/mainform.h"
#include "ui/statusform.h"
#include "ui/uilook.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The main window with the desktop's dialogs replaced by recorders, searching for duplicates.
struct TWindow : TTestWindow {
    TWindow()
    {
        ConfirmAnswer = true;
        Form.FindDuplicatesCheck->setChecked(true);
    }
    TDuplicateForm* Dup() { return Form.DuplicateForm; }
    // The delete command, up to its report: the checks and removals run on a thread.
    bool Delete()
    {
        Dup()->DeleteFileBtClick();
        return RunUntil([&] { return !Dup() || !Dup()->Deleting(); });
    }
    QStringList Column(int column)
    {
        QStringList out;
        for (int r = 0; r < Dup()->Model().rowCount(); ++r)
            out << Dup()->Model().index(r, column).data().toString();
        return out;
    }
    void SelectRows(std::initializer_list<int> rows)
    {
        Dup()->ListView->clearSelection();
        for (int r : rows)
            Dup()->ListView->selectionModel()->select(Dup()->Model().index(r, 0),
                                                      QItemSelectionModel::Select |
                                                          QItemSelectionModel::Rows);
    }
    QStringList VisibleCommands()
    {
        Dup()->PopupMenuPopup();
        QStringList out;
        for (QAction* a : ShownItems(*Dup()->PopupMenu))
            out << a->text();
        return out;
    }
    QPoint RowCentre(int row)
    {
        return Dup()->ListView->visualRect(Dup()->Model().index(row, 0)).center();
    }
    int RowOf(const QString& path)
    {
        for (int r = 0; r < Dup()->Model().rowCount(); ++r)
            if (Dup()->Model().Record(r)->PathName == path)
                return r;
        return -1;
    }
};

// Two sets of two files, and one file that is like no other.
void TwoSets(TTestTree& t)
{
    t.MakeDir("sub");
    t.WriteFile("a1.txt", "alpha");
    t.WriteFile("sub/a2.txt", "alpha");
    t.WriteFile("b1.txt", "bravo bravo");
    t.WriteFile("sub/b2.txt", "bravo bravo");
    t.WriteFile("single.txt", "unique");
}

// A set of two (a1, a2: 5 bytes each) and a set of three (b1, b2, b3: 11 bytes each).
void PairAndTriple(TTestTree& t)
{
    t.WriteFile("a1", "alpha");
    t.WriteFile("a2", "alpha");
    t.WriteFile("b1", "bravo bravo");
    t.WriteFile("b2", "bravo bravo");
    t.WriteFile("b3", "bravo bravo");
}

// Deletes the selected rows as a person does: the popup's item, then Yes in the real question.
// Returns once the deletion has been reported.
bool DeleteThroughPopup(TWindow& w)
{
    const auto realConfirm = TFormServices::Defaults().Confirm;
    w.Form.Services.Confirm = [&w, realConfirm](QWidget* owner, const QString& text) {
        w.Questions << text;
        return realConfirm(owner, text);
    };
    QTimer yes;  // answers the question once it is up
    QObject::connect(&yes, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    yes.start(10);
    TResultListView* list = w.Dup()->ListView;
    const QModelIndex first = list->selectionModel()->selectedRows().value(0);
    Q_EMIT list->customContextMenuRequested(list->visualRect(first).center());
    TPopupMenu* menu = w.Dup()->PopupMenu;
    if (!menu->isVisible() || !w.Dup()->DeleteFileBt->isVisible())
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(w.Dup()->DeleteFileBt).center());
    return RunUntil([&] { return !menu->isVisible() && (!w.Dup() || !w.Dup()->Deleting()); });
}

}  // namespace

TEST(DuplicateForm, ShowsSetsTintedByNumber)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_NE(w.Dup(), nullptr);
    EXPECT_TRUE(w.Dup()->isVisible());
    EXPECT_EQ(w.Dup()->windowTitle(), "Duplicate files - Using MD5 method");
    EXPECT_EQ(w.Column(0), (QStringList{"1", "1", "2", "2"}));
    EXPECT_EQ(w.Dup()->StatusBar->text(), "4 files found.");
    for (int r = 0; r < 4; ++r) {
        const QVariant background = w.Dup()->Model().index(r, 1).data(Qt::BackgroundRole);
        if (r < 2)
            EXPECT_FALSE(background.isValid()) << "set 1 keeps the list's colour";
        else
            EXPECT_EQ(background.value<QColor>(), QColor(230, 234, 198));
    }
    // Rows are filled when painted; the digest is shown in small letters.
    w.Dup()->ListView->viewport()->repaint();
    ASSERT_EQ(w.Dup()->Model().rowCount(), 4);
    EXPECT_EQ(w.Column(4)[0], w.Dup()->Model().Record(0)->MD5.toString().toLower());
    EXPECT_EQ(w.Column(4)[0].size(), 32);
    EXPECT_FALSE(w.Column(1)[0].isEmpty());
    EXPECT_EQ(w.Dup()->Model().headerData(4, Qt::Horizontal).toString(), "MD5");
    // Headers and cells alike: sizes to the right, the rest to the left.
    const char* captions[] = {"Set", "Filename", "Size", "Relative path", "MD5"};
    for (int c = 0; c < 5; ++c) {
        const Qt::Alignment expected = (c == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        EXPECT_EQ(w.Dup()->Model().headerData(c, Qt::Horizontal).toString(), captions[c]);
        EXPECT_EQ(
            Qt::Alignment(
                w.Dup()->Model().headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt()),
            expected)
            << c;
        EXPECT_EQ(Qt::Alignment(w.Dup()->Model().index(0, c).data(Qt::TextAlignmentRole).toInt()),
                  expected)
            << c;
    }
    // Name, size and folder as the main list shows them.
    QStringList rows;
    for (int r = 0; r < 4; ++r)
        rows << w.Column(1)[r] + " | " + w.Column(2)[r] + " | " + w.Column(3)[r];
    rows.sort();
    EXPECT_EQ(rows.join(", "),
              "a1.txt | 5 Bytes | , a2.txt | 5 Bytes | sub/, b1.txt | 11 Bytes | , "
              "b2.txt | 11 Bytes | sub/");
    EXPECT_FALSE(w.Dup()->ListView->horizontalHeader()->sectionsClickable());
}

TEST(DuplicateForm, DeletesExactlyTheSelectedFilesAfterConfirmation)
{
    TTestTree t;
    t.WriteFile("one", "same");
    t.WriteFile("two", "same");
    t.WriteFile("bad-\xff-name", "same");  // not UTF-8: deleted by its exact bytes
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Column(0), (QStringList{"1", "1", "1"}));
    const QString odd = t.Path("bad-\xff-name");
    const int row = w.RowOf(odd);
    ASSERT_GE(row, 0);

    // No leaves the disk, the list and the status text as they were.
    w.ConfirmAnswer = false;
    w.SelectRows({row});
    ASSERT_TRUE(w.Delete());
    EXPECT_EQ(w.Questions, QStringList{"1 file(s) will be PERMANENTLY deleted, continue?"});
    EXPECT_EQ(w.Dup()->Model().rowCount(), 3);
    struct stat st {};
    EXPECT_EQ(::stat((t.NativeRoot() + "bad-\xff-name").constData(), &st), 0);

    w.ConfirmAnswer = true;
    w.SelectRows({row});
    ASSERT_TRUE(w.Delete());
    EXPECT_NE(::stat((t.NativeRoot() + "bad-\xff-name").constData(), &st), 0) << "the file is gone";
    EXPECT_TRUE(QFile::exists(t.Path("one")));
    EXPECT_TRUE(QFile::exists(t.Path("two")));
    EXPECT_EQ(w.Dup()->Model().rowCount(), 2);
    EXPECT_EQ(w.RowOf(odd), -1);
    EXPECT_EQ(w.Dup()->StatusBar->text(), "2 files found.");
    ASSERT_FALSE(w.Infos.isEmpty());
    EXPECT_EQ(w.Infos.last(), "Process completed.");
    EXPECT_EQ(w.Form.ResultModel().rowCount(), 2) << "the deleted file leaves the main list";

    // Every row: the list empties and the menu offers nothing.
    w.SelectRows({0, 1});
    EXPECT_EQ(w.VisibleCommands(), (QStringList{"Delete file(s) from disk", "Save list to file...",
                                                "Select all but one in each set", "Move to Trash",
                                                "Replace with hard links"}));
    ASSERT_TRUE(w.Delete());
    ASSERT_FALSE(w.Questions.isEmpty());
    EXPECT_EQ(w.Questions.last(),
              "2 file(s) will be PERMANENTLY deleted, continue?\n\n"
              "Every copy in set 1 is selected: no copy of these files will be left.");
    EXPECT_EQ(w.Dup()->Model().rowCount(), 0);
    EXPECT_EQ(w.Dup()->StatusBar->text(), "0 files found.");
    EXPECT_TRUE(w.VisibleCommands().isEmpty());
    EXPECT_FALSE(QFile::exists(t.Path("one")));
}

// What was deleted or moved to the Trash leaves both lists; a set left with one member is no
// set any more, in the window or its saved list; the status bar says what the command did.
TEST(DuplicateForm, WhatWentLeavesBothListsAndASetOfOneGoes)
{
    const struct {
        const char* Name;
        bool Trash;
        const char* Done;
    } cases[] = {
        {"delete", false, "1 file deleted, 5 bytes freed."},
        {"trash", true, "1 file moved to the Trash (5 bytes)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDataHome home;
        TTestTree t;
        PairAndTriple(t);
        TWindow w;
        ASSERT_TRUE(w.Search(t.Root()));
        ASSERT_EQ(w.Dup()->Model().rowCount(), 5);
        const auto mainPaths = [&] {
            QStringList paths;
            for (int r = 0; r < w.Form.ResultModel().rowCount(); ++r)
                paths << QFileInfo(w.Form.ResultModel().Record(r)->PathName).fileName();
            paths.sort();
            return paths;
        };
        const auto mainSelected = [&] {
            const TFileInfo* f = w.Form.ResultModel().Record(w.Form.ListView->SelectedRow());
            return f ? QFileInfo(f->PathName).fileName() : QString();
        };
        // The main list's selection is on a row after the one that goes.
        int b3 = 0;
        while (QFileInfo(w.Form.ResultModel().Record(b3)->PathName).fileName() != "b3")
            ++b3;
        w.Form.ListView->SelectRow(b3);

        w.SelectRows({w.RowOf(t.Path("a2"))});
        if (c.Trash) {
            w.Dup()->TrashBt->trigger();
            ASSERT_TRUE(RunUntil([&] { return !w.Dup()->Deleting(); }));
        } else {
            ASSERT_TRUE(w.Delete());
        }
        EXPECT_FALSE(QFile::exists(t.Path("a2")));
        EXPECT_EQ(w.Infos.last(), "Process completed.");
        EXPECT_EQ(mainPaths(), (QStringList{"a1", "b1", "b2", "b3"}));
        EXPECT_EQ(mainSelected(), "b3") << "the selection stays on its file";
        EXPECT_EQ(w.Dup()->Model().rowCount(), 3);
        EXPECT_EQ(w.RowOf(t.Path("a1")), -1) << "a1 has no copy left";
        EXPECT_EQ(w.Dup()->StatusBar->text(), "3 files found.");
        EXPECT_EQ(w.Dup()->DoneLabel->text(), c.Done);
        w.SaveAnswer = t.Root() + "dups.txt";
        w.SaveFilterAnswer = 2;
        w.Dup()->SaveListBtClick();
        QFile saved(t.Root() + "dups.txt");
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll().count("\r\n"), 3) << "one set of three, no empty line";
    }
}

TEST(DuplicateForm, FilesThatCannotBeDeletedKeepTheirRowsAndAreNamed)
{
    TTestTree t;
    t.MakeDir("locked");
    t.WriteFile("free", "same");
    t.WriteFile("gone", "same");
    t.WriteFile("locked/kept1", "same");
    t.WriteFile("locked/kept2", "same");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Dup()->Model().rowCount(), 4);
    ASSERT_TRUE(QFile::remove(t.Path("gone")));  // already gone: nothing is left to delete
    const QByteArray locked = t.NativeRoot() + "locked";
    ASSERT_EQ(::chmod(locked.constData(), 0555), 0);
    w.SelectRows({0, 1, 2, 3});
    {
        TObeyPermissions obey;
        ASSERT_TRUE(w.Delete());
    }
    ::chmod(locked.constData(), 0755);

    EXPECT_FALSE(QFile::exists(t.Path("free")));
    EXPECT_TRUE(QFile::exists(t.Path("locked/kept1")));
    EXPECT_TRUE(QFile::exists(t.Path("locked/kept2")));
    EXPECT_EQ(w.Dup()->Model().rowCount(), 2);
    EXPECT_GE(w.RowOf(t.Path("locked/kept1")), 0);
    EXPECT_GE(w.RowOf(t.Path("locked/kept2")), 0);
    // They stay selected, and the status bar says so.
    EXPECT_EQ(w.Dup()->StatusBar->text(), "2 files selected, 8 bytes");
    // One message names both files and the reason; no claim that all went well.
    ASSERT_EQ(w.Errors.size(), 1);
    const QString reason = QString::fromLocal8Bit(std::strerror(EACCES));
    EXPECT_TRUE(w.Errors[0].contains(t.Path("locked/kept1") + ": " + reason))
        << w.Errors[0].toStdString();
    EXPECT_TRUE(w.Errors[0].contains(t.Path("locked/kept2") + ": " + reason))
        << w.Errors[0].toStdString();
    EXPECT_FALSE(w.Errors[0].contains(t.Path("gone")));
    EXPECT_FALSE(w.Infos.contains("Process completed."));
}

TEST(DuplicateForm, ConfirmationWarnsWhenEveryCopyOfASetIsSelected)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Column(0), (QStringList{"1", "1", "2", "2"}));
    w.ConfirmAnswer = false;
    const QString question = "%1 file(s) will be PERMANENTLY deleted, continue?";
    struct Case {
        std::initializer_list<int> rows;
        QString expected;
    };
    const Case cases[] = {
        {{0, 2}, question.arg(2)},
        {{0, 1, 2},
         question.arg(3) +
             "\n\nEvery copy in set 1 is selected: no copy of these files will be left."},
        {{0, 1, 2, 3},
         question.arg(4) +
             "\n\nEvery copy in sets 1, 2 is selected: no copy of these files will be left."},
    };
    for (const Case& c : cases) {
        w.SelectRows(c.rows);
        ASSERT_TRUE(w.Delete());
        ASSERT_FALSE(w.Questions.isEmpty());
        EXPECT_EQ(w.Questions.last(), c.expected);
    }
    EXPECT_EQ(w.Dup()->Model().rowCount(), 4);

    // A set reduced to one file by an earlier deletion is no set any more: that file, its last
    // copy, leaves the window and cannot be picked for deletion from it.
    w.ConfirmAnswer = true;
    w.SelectRows({0});
    ASSERT_TRUE(w.Delete());
    EXPECT_EQ(w.Column(0), (QStringList{"2", "2"}));
}

TEST(DuplicateForm, WindowBehaviourOfItsList)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    TDuplicateForm* dup = w.Dup();
    ASSERT_NE(dup, nullptr);
    ASSERT_EQ(dup->Model().rowCount(), 4);
    QWidget* rows = dup->ListView->viewport();

    // A row that loses its selection takes the focus mark with it.
    QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, w.RowCentre(0));
    QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, w.RowCentre(2));
    EXPECT_EQ(dup->ListView->currentIndex().row(), 2);
    QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, w.RowCentre(2));
    EXPECT_FALSE(dup->ListView->currentIndex().isValid());
    EXPECT_EQ(dup->ListView->selectionModel()->selectedRows().size(), 1);

    // The minimum size is that of the whole window, frame included.
    const QSize frame = dup->frameGeometry().size() - dup->size();
    EXPECT_EQ(dup->minimumSize() + frame, QSize(440, 220));

    // Restored by the desktop (a spontaneous show), the columns stay as the user left them.
    dup->ListView->horizontalHeader()->resizeSection(1, 300);
    QShowEvent restored;
    QSpontaneKeyEvent::setSpontaneous(&restored);
    QApplication::instance()->notify(dup, &restored);
    EXPECT_EQ(dup->ListView->horizontalHeader()->sectionSize(1), 300);
    // Only the left button's double click locates a file.
    w.SelectRows({3});
    TFileInfo* target = dup->Model().Record(3);
    QTest::mouseDClick(rows, Qt::MiddleButton, {}, w.RowCentre(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Form.ListView->SelectedRow(), -1);
    QTest::mouseDClick(rows, Qt::LeftButton, {}, w.RowCentre(3));
    ASSERT_TRUE(RunUntil([&] {
        const int row = w.Form.ListView->SelectedRow();
        return row >= 0 && w.Form.ResultModel().Record(row) == target;
    }));
}

TEST(DuplicateForm, LocatesAFileInTheMainList)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_NE(w.Dup(), nullptr);
    ASSERT_EQ(w.Dup()->Model().rowCount(), 4);
    EXPECT_EQ(w.VisibleCommands(),
              (QStringList{"Save list to file...", "Select all but one in each set"}));
    w.SelectRows({2});
    EXPECT_EQ(
        w.VisibleCommands(),
        (QStringList{"Select file in the main list", "Delete file(s) from disk",
                     "Save list to file...", "Select all but one in each set", "Move to Trash",
                     "Replace with hard links", "Open file", "Open file location..."}));

    // Two rows: the command is hidden, but a double click still locates the first of them.
    w.SelectRows({3, 1});
    EXPECT_FALSE(w.VisibleCommands().contains("Select file in the main list"));
    TFileInfo* first = w.Dup()->Model().Record(1);
    w.Dup()->ListViewDblClick();
    ASSERT_TRUE(RunUntil([&] {
        const int row = w.Form.ListView->SelectedRow();
        return row >= 0 && w.Form.ResultModel().Record(row) == first;
    }));
}

// The digests are never cut and the path takes the rest; the status bar sums the sets up; one
// member opens with its program or in its folder, as from the main window.
TEST(DuplicateForm, ColumnsFitSetsAreSummedAndAFileOpens)
{
    TTestTree t;
    TwoSets(t);
    t.WriteFile("sub/a3.txt", "alpha");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Dup()->Model().rowCount(), 5);
    EXPECT_EQ(w.Dup()->SetsLabel->text(), "2 sets of 5 files; extra copies hold 21 bytes");

    TResultListView* list = w.Dup()->ListView;
    QHeaderView* header = list->horizontalHeader();
    const QFontMetrics metrics(list->font());
    const int digest = metrics.horizontalAdvance(w.Column(4)[0]);
    for (const QSize size : {QSize(600, 350), QSize(1200, 600)}) {
        w.Dup()->resize(size);
        EXPECT_GE(header->sectionSize(4), digest) << size.width();
    }
    EXPECT_LE(header->length(), list->viewport()->width()) << "no column beyond a wide window";
    EXPECT_GT(header->sectionSize(3), 220) << "the path takes the room";

    w.SelectRows({w.RowOf(t.Path("sub/a2.txt"))});
    const QStringList commands = w.VisibleCommands();
    EXPECT_EQ(commands.mid(commands.size() - 2),
              (QStringList{"Open file", "Open file location..."}));
    w.Dup()->OpenFileBt->trigger();
    w.Dup()->OpenLocationBt->trigger();
    const QByteArray folderUrl = "file://" + t.NativeRoot().toPercentEncoding("/") + "sub/";
    EXPECT_EQ(w.OpenedUrls, (QStringList{folderUrl + "a2.txt", folderUrl}));
    ASSERT_TRUE(QFile::remove(t.Path("sub/a2.txt")));
    w.Dup()->OpenFileBt->trigger();
    EXPECT_EQ(w.Infos, QStringList{"File not found."});
    w.SelectRows({0, 1});
    EXPECT_FALSE(w.VisibleCommands().contains("Open file")) << "one file at a time";
}

// Delete moves the selection to the Trash, Shift+Delete deletes it for good; both ask first.
TEST(DuplicateForm, DeleteKeyTrashesAndShiftDeleteDeletes)
{
    TDataHome home;
    TTestTree t;
    for (const char* name : {"a1", "a2", "a3", "a4"})
        t.WriteFile(name, "alpha");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    const struct {
        const char* Name;
        Qt::KeyboardModifiers Modifiers;
        const char* Question;
        bool InTrash;
    } keys[] = {
        {"a1", Qt::NoModifier, "1 file(s) will be moved to the Trash, continue?", true},
        {"a2", Qt::ShiftModifier, "1 file(s) will be PERMANENTLY deleted, continue?", false},
    };
    for (const auto& k : keys) {
        w.SelectRows({w.RowOf(t.Path(k.Name))});
        QTest::keyClick(w.Dup()->ListView, Qt::Key_Delete, k.Modifiers);
        ASSERT_TRUE(RunUntil([&] { return !w.Dup()->Deleting(); }));
        EXPECT_EQ(w.Questions.last(), k.Question);
        EXPECT_FALSE(QFile::exists(t.Path(k.Name)));
        EXPECT_EQ(QFile::exists(QString::fromLocal8Bit(home.Trash() + "files/" + k.Name)),
                  k.InTrash);
    }
    // Another modifier, or nothing selected: no question.
    const qsizetype asked = w.Questions.size();
    w.SelectRows({0});
    QTest::keyClick(w.Dup()->ListView, Qt::Key_Delete, Qt::ControlModifier);
    w.Dup()->ListView->clearSelection();
    QTest::keyClick(w.Dup()->ListView, Qt::Key_Delete);
    EXPECT_EQ(w.Questions.size(), asked);
    EXPECT_EQ(w.Dup()->Model().rowCount(), 2);
}

TEST(DuplicateForm, SavesTheGroupedListByteForByte)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_NE(w.Dup(), nullptr);
    ASSERT_EQ(w.Dup()->Model().rowCount(), 4);
    QStringList names;
    QByteArray txt;
    for (int r = 0; r < 4; ++r) {
        const TFileInfo* f = w.Dup()->Model().Record(r);
        if (r == 2)
            txt += "\r\n";  // one empty line between the sets
        txt += ToNativePath(f->PathName) + "\r\n";
    }
    w.SaveAnswer = t.Root() + "dups";
    w.SaveFilterAnswer = 2;
    w.Dup()->SaveListBtClick();
    QFile txtFile(t.Root() + "dups.txt");
    ASSERT_TRUE(txtFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(txtFile.readAll(), txt);

    w.SaveAnswer = t.Root() + "dups.csv";
    w.SaveFilterAnswer = 1;
    w.Dup()->SaveListBtClick();
    QByteArray csv;
    for (int r = 0; r < 4; ++r) {
        const TFileInfo* f = w.Dup()->Model().Record(r);
        csv += QByteArray::number(f->Hash) + '\t' + ToNativePath(f->FileName().toString()) + '\t' +
               QByteArray::number(qlonglong(f->Size)) + '\t' + ToNativePath(SearchRoot()) +
               ToNativePath(f->RelPath().toString()) + '\t' + f->MD5.toBytes() + "\r\n";
    }
    QFile csvFile(t.Root() + "dups.csv");
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    const QByteArray saved = csvFile.readAll();
    EXPECT_EQ(saved, csv);
    EXPECT_EQ(saved.count('\t'), 16);
    EXPECT_TRUE(saved.contains(w.Dup()->Model().Record(0)->MD5.toBytes())) << "the stored capitals";
}

TEST(DuplicateForm, ClosingAndSearchingAgainOpensAFreshWindow)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    QPointer<TDuplicateForm> first = w.Dup();
    ASSERT_NE(first, nullptr);
    first->ListView->horizontalHeader()->resizeSection(1, 300);
    // A new search reuses the open window, emptied first.
    ASSERT_TRUE(w.Search(t.Root()));
    EXPECT_EQ(w.Dup(), first.data());
    EXPECT_EQ(w.Dup()->Model().rowCount(), 4);

    first->close();
    ASSERT_TRUE(RunUntil([&] { return first.isNull(); })) << "a closed window destroys itself";
    EXPECT_EQ(w.Dup(), nullptr);
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_NE(w.Dup(), nullptr);
    EXPECT_EQ(w.Dup()->ListView->horizontalHeader()->sectionSize(1), 160) << "default widths again";
    EXPECT_EQ(w.Dup()->StatusBar->text(), "4 files found.");
}

TEST(DuplicateForm, ClearDuringGroupingWaitsForIt)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    // The duplicates window is shown while grouping runs; a Clear asked for at that moment must
    // not free the records grouping is handing to it.
    struct TClearOnShow : QObject {
        TWindow& W;
        bool SawGrouping = false;
        explicit TClearOnShow(TWindow& w) : W(w) {}
        bool eventFilter(QObject* watched, QEvent* e) override
        {
            if (e->type() == QEvent::Show && qobject_cast<TDuplicateForm*>(watched) &&
                !SawGrouping) {
                SawGrouping = W.Form.Coordinator().Grouping();
                W.Form.ClearBtClick();
                EXPECT_EQ(W.Form.Coordinator().Files().size(), 5) << "nothing freed yet";
            }
            return false;
        }
    } clearer(w);
    qApp->installEventFilter(&clearer);
    ASSERT_TRUE(w.Search(t.Root()));
    qApp->removeEventFilter(&clearer);
    EXPECT_TRUE(clearer.SawGrouping);
    ASSERT_TRUE(RunUntil([&] { return w.Dup() == nullptr; }))
        << "the Clear closed the window afterwards";
    EXPECT_EQ(w.Form.ResultModel().rowCount(), 0);
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
}

TEST(DuplicateForm, RowsStayReadableUnderADarkPalette)
{
    TDarkDesktop dark;
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_NE(w.Dup(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Dup()));
    QAbstractItemView* list = w.Dup()->ListView;
    const QImage shot = list->viewport()->grab().toImage();
    // Set 1 on the list's colour, set 2 on its tint; the name and the size columns.
    for (int row : {0, 2})
        for (int column : {1, 2}) {
            const QRect cell = list->visualRect(w.Dup()->Model().index(row, column));
            EXPECT_GE(TextContrast(shot, cell.adjusted(2, 2, -2, -2)), 4.5) << row << "," << column;
        }
    QLabel* status = w.Dup()->StatusBar;
    EXPECT_GE(TextContrast(status->grab().toImage(), status->rect()), 4.5) << "status text";
}

TEST(DuplicateForm, NoEmptyPopupAndEveryControlNamed)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_NE(w.Dup(), nullptr);
    TResultListView* list = w.Dup()->ListView;
    EXPECT_EQ(list->accessibleName(), "Duplicate files");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name), "Duplicate files");

    // With rows, the menu opens; after every row is gone, none does.
    Q_EMIT list->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(w.Dup()->PopupMenu->isVisible());
    w.Dup()->PopupMenu->close();
    w.SelectRows({0, 1, 2, 3});
    ASSERT_TRUE(w.Delete());
    ASSERT_EQ(w.Dup()->Model().rowCount(), 0);
    Q_EMIT list->customContextMenuRequested(QPoint(5, 5));
    EXPECT_FALSE(w.Dup()->PopupMenu->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Each case changes the file system between the search and the deletion. A refusal keeps its
// row, selected, and is named with its reason in the one report; "Process completed." only
// when every selected file went.
TEST(DuplicateForm, DeletesOnlyWhileACopyStays)
{
    struct TCase {
        const char* Name;
        std::vector<std::pair<QByteArray, QByteArray>> Files;
        std::vector<QByteArray> Select;
        std::function<void(TTestTree&)> Change;
        QStringList Refused;  // "name: reason", in row order
        std::vector<QByteArray> Left;
    };
    const QString changed = QStringLiteral("changed since the search");
    const QString noCopy = QStringLiteral("no unchanged copy would be left");
    const TCase cases[] = {
        {"a true copy",
         {{"keep", "alpha"}, {"del", "alpha"}},
         {"del"},
         [](TTestTree&) {},
         {},
         {"keep"}},
        {"the kept copy rewritten, same size",
         {{"keep", "alpha"}, {"del", "alpha"}},
         {"del"},
         [](TTestTree& t) { t.Rewrite("keep", "ALPHA"); },
         {"del: " + noCopy},
         {"del", "keep"}},
        {"the kept copy removed",
         {{"keep", "alpha"}, {"del", "alpha"}},
         {"del"},
         [](TTestTree& t) { ASSERT_TRUE(QFile::remove(t.Path("keep"))); },
         {"del: " + noCopy},
         {"del"}},
        {"the kept copy replaced by a link to the file deleted",
         {{"keep", "alpha"}, {"del", "alpha"}},
         {"del"},
         [](TTestTree& t) {
             ASSERT_TRUE(QFile::remove(t.Path("keep")));
             ASSERT_TRUE(QFile::link(t.Path("del"), t.Path("keep")));
         },
         {"del: " + noCopy},
         {"del", "keep"}},
        {"the file itself rewritten",
         {{"keep", "alpha"}, {"del", "alpha"}},
         {"del"},
         [](TTestTree& t) { t.Rewrite("del", "ALPHA"); },
         {"del: " + changed},
         {"del", "keep"}},
        {"three files, two deleted, the third changed",
         {{"a", "alpha"}, {"b", "alpha"}, {"c", "alpha"}},
         {"a", "b"},
         [](TTestTree& t) { t.Rewrite("c", "alpha and more"); },
         {"a: " + noCopy, "b: " + noCopy},
         {"a", "b", "c"}},
        {"two sets, one copy removed and one appended to",
         {{"a", "alpha"}, {"b", "alpha"}, {"c", "bravo bravo"}, {"d", "bravo bravo"}},
         {"b", "d"},
         [](TTestTree& t) {
             ASSERT_TRUE(QFile::remove(t.Path("a")));
             QFile c(t.Path("c"));
             ASSERT_TRUE(c.open(QIODevice::Append));
             c.write("\n");
         },
         {"b: " + noCopy, "d: " + noCopy},
         {"b", "c", "d"}},
        {"empty files are copies too",
         {{"keep", ""}, {"del", ""}},
         {"del"},
         [](TTestTree&) {},
         {},
         {"keep"}},
        {"every copy selected and confirmed",
         {{"a", "alpha"}, {"b", "alpha"}},
         {"a", "b"},
         [](TTestTree&) {},
         {},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestTree t;
        for (const auto& [name, content] : c.Files) {
            t.WriteFile(name, content);
            t.Backdate(name);
        }
        TWindow w;
        ASSERT_TRUE(w.Search(t.Root()));
        ASSERT_NE(w.Dup(), nullptr);
        const int rows = w.Dup()->Model().rowCount();
        ASSERT_EQ(rows, int(c.Files.size()));
        w.Dup()->ListView->clearSelection();
        for (const QByteArray& name : c.Select)
            w.Dup()->ListView->selectionModel()->select(
                w.Dup()->Model().index(w.RowOf(t.Path(name)), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        c.Change(t);

        ASSERT_TRUE(DeleteThroughPopup(w));
        ASSERT_EQ(w.Questions.size(), 1);
        EXPECT_TRUE(w.Questions[0].startsWith(QString::number(c.Select.size()) +
                                              " file(s) will be PERMANENTLY deleted, continue?"));
        std::vector<QByteArray> left;
        for (const auto& [name, content] : c.Files)
            if (QFileInfo(t.Path(name)).exists() || QFileInfo(t.Path(name)).isSymLink())
                left.push_back(name);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.Left);
        if (c.Refused.isEmpty()) {
            EXPECT_TRUE(w.Errors.isEmpty()) << w.Errors.join("|").toStdString();
            EXPECT_EQ(w.Infos, QStringList{"Process completed."});
        } else {
            QStringList named;
            for (const QString& line : c.Refused)
                named << t.Path(line.section(':', 0, 0).toUtf8()) + ":" + line.section(':', 1);
            EXPECT_TRUE(w.Infos.isEmpty());
            ASSERT_EQ(w.Errors.size(), 1);
            QStringList lines = w.Errors[0].split('\n');
            std::sort(lines.begin() + 2, lines.end());  // rows of a set come in any order
            EXPECT_EQ(lines.join('\n'), QString::number(named.size()) +
                                            " file(s) could not be deleted:\n\n" +
                                            named.join('\n'));
        }
        // The refused rows stay, selected; the others went.
        QStringList selected;
        for (const QModelIndex& index : w.Dup()->ListView->selectionModel()->selectedRows())
            selected << w.Dup()->Model().Record(index.row())->PathName;
        selected.sort();
        QStringList refusedPaths;
        for (const QString& line : c.Refused)
            refusedPaths << t.Path(line.section(':', 0, 0).toUtf8());
        EXPECT_EQ(selected, refusedPaths);
        // A set left with one member leaves the window.
        QHash<QByteArray, int> stay;  // members by content, as the sets were formed
        for (const auto& [name, content] : c.Files) {
            const bool selectedForDeletion =
                std::find(c.Select.begin(), c.Select.end(), name) != c.Select.end();
            if (!selectedForDeletion || refusedPaths.contains(t.Path(name)))
                ++stay[content];
        }
        int rowsLeft = 0;
        for (const int members : std::as_const(stay))
            rowsLeft += members >= 2 ? members : 0;
        EXPECT_LE(rowsLeft, rows);
        EXPECT_EQ(w.Dup()->Model().rowCount(), rowsLeft);
        // The refused rows are the selection the status bar counts.
        const qsizetype still = c.Refused.size();
        if (still == 0)
            EXPECT_EQ(w.Dup()->StatusBar->text(),
                      QString::number(w.Dup()->Model().rowCount()) + " files found.");
        else
            EXPECT_TRUE(w.Dup()->StatusBar->text().startsWith(
                QString::number(still) + (still == 1 ? " file selected, " : " files selected, ")))
                << w.Dup()->StatusBar->text().toStdString();
    }
}

// Should two different files with one MD5 ever share a set, the deletion still compares the
// bytes and keeps both.
TEST(DuplicateForm, EqualDigestsOfDifferentBytesAreNoCopy)
{
    TTestTree t;
    for (const char* name : {"a", "b"}) {
        const QByteArray bytes = CollisionFixture(name[0]);
        ASSERT_FALSE(bytes.isEmpty());
        t.WriteFile(name, bytes);
        t.WriteFile(QByteArray(name) + "-copy", bytes);
    }
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Dup()->Model().rowCount(), 4) << "a set for each content";
    TFileInfo* a = w.Dup()->Model().Record(w.RowOf(t.Path("a")));
    TFileInfo* b = w.Dup()->Model().Record(w.RowOf(t.Path("b")));
    ASSERT_EQ(a->MD5, b->MD5);
    ASSERT_NE(a->Hash, b->Hash);
    b->Hash = a->Hash;  // one set by hand
    w.Dup()->SetFiles({a, b});
    w.SelectRows({w.RowOf(t.Path("a"))});
    ASSERT_TRUE(DeleteThroughPopup(w));
    EXPECT_TRUE(QFile::exists(t.Path("a")));
    EXPECT_EQ(w.Errors, QStringList{"1 file(s) could not be deleted:\n\n" + t.Path("a") +
                                    ": no unchanged copy would be left"});
}

// Closing either window, clearing the results or a second command while files are checked
// waits for the deletion to end; the rows go at once where the records may be freed.
TEST(DuplicateForm, CloseClearAndASecondCommandWaitForTheDeletion)
{
    TTestTree t;
    TwoSets(t);
    // Three copies each, so that neither set is left with one member by a deletion.
    t.WriteFile("sub/a3.txt", "alpha");
    t.WriteFile("sub/b3.txt", "bravo bravo");
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Column(0), (QStringList{"1", "1", "1", "2", "2", "2"}));

    // A second command asks its question only after the first was reported.
    w.SelectRows({0});
    w.Dup()->DeleteFileBtClick();
    ASSERT_TRUE(w.Dup()->Deleting());
    EXPECT_TRUE(w.Dup()->StatusBar->text().startsWith("Deleting: ")) << "progress is shown";
    w.SelectRows({3});  // a selection made meanwhile outlives the first command's end
    w.Dup()->DeleteFileBtClick();
    EXPECT_EQ(w.Questions.size(), 1);
    ASSERT_TRUE(RunUntil([&] { return w.Questions.size() == 2; }));
    EXPECT_EQ(w.Infos.size(), 1) << "the first was reported before";
    ASSERT_TRUE(RunUntil([&] { return !w.Dup()->Deleting(); }));
    EXPECT_EQ(w.Infos, (QStringList{"Process completed.", "Process completed."}));
    EXPECT_EQ(w.Questions[1], "1 file(s) will be PERMANENTLY deleted, continue?");
    EXPECT_EQ(w.Column(0), (QStringList{"1", "1", "2", "2"}));

    // The main window's close waits, then happens.
    w.SelectRows({0});
    w.Dup()->DeleteFileBtClick();
    ASSERT_TRUE(w.Dup()->Deleting());
    w.Form.close();
    EXPECT_TRUE(w.Form.isVisible());
    ASSERT_TRUE(RunUntil([&] { return !w.Form.isVisible(); }));
    EXPECT_EQ(w.Infos.size(), 3);
    EXPECT_EQ(w.Dup(), nullptr);
}

TEST(DuplicateForm, ClearingWhileDeletingFreesNoRowInUse)
{
    TTestTree t;
    TwoSets(t);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    w.SelectRows({0, 2});
    w.Dup()->DeleteFileBtClick();
    ASSERT_TRUE(w.Dup()->Deleting());
    w.Form.ClearBtClick();  // closes the duplicates window and frees the records
    ASSERT_NE(w.Dup(), nullptr) << "it waits for the deletion";
    EXPECT_EQ(w.Dup()->Model().rowCount(), 0) << "no row refers to a freed record";
    EXPECT_TRUE(w.Form.Coordinator().Files().isEmpty());
    ASSERT_TRUE(RunUntil([&] { return w.Dup() == nullptr; }));
    EXPECT_EQ(w.Infos, QStringList{"Process completed."});
    EXPECT_FALSE(QFile::exists(t.Path("a1.txt")));
    EXPECT_FALSE(QFile::exists(t.Path("b1.txt")));
    EXPECT_TRUE(QFile::exists(t.Path("sub/a2.txt")));
}

namespace {

// The selected rows' paths below the root, sorted.
QStringList SelectedPaths(TWindow& w, const TTestTree& t)
{
    QStringList out;
    for (const QModelIndex& index : w.Dup()->ListView->selectionModel()->selectedRows())
        out << w.Dup()->Model().Record(index.row())->PathName.mid(t.Root().size());
    out.sort();
    return out;
}

void SetTime(const TTestTree& t, const QByteArray& rel, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t.NativeRoot() + rel).constData(), times, 0), 0);
}

}  // namespace

// "Select all but one in each set" by each rule, and by a folder whose members stay; the status
// bar counts the files and bytes selected.
TEST(DuplicateForm, SelectsAllButOneInEachSet)
{
    TTestTree t;
    t.MakeDir("keep");
    t.MakeDir("x");
    for (const char* rel : {"a.txt", "keep/a.txt", "x/a.txt"})
        t.WriteFile(rel, PatternBytes(3000, 1));
    for (const char* rel : {"b.txt", "x/b.txt"})
        t.WriteFile(rel, PatternBytes(5000, 2));
    SetTime(t, "a.txt", 3000);
    SetTime(t, "keep/a.txt", 2000);
    SetTime(t, "x/a.txt", 1000);
    SetTime(t, "b.txt", 1000);
    SetTime(t, "x/b.txt", 2000);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Dup()->Model().rowCount(), 5);
    EXPECT_EQ(w.Dup()->StatusBar->text(), "5 files found.");
    EXPECT_EQ(ShownItems(*w.Dup()->SelectButOneMenu),
              (QList<QAction*>{w.Dup()->KeepFirstBt, w.Dup()->KeepOldestBt, w.Dup()->KeepNewestBt,
                               w.Dup()->KeepFolderBt}));
    EXPECT_EQ(w.Dup()->KeepFolderBt->text(), "keeping the members under a folder...");

    w.Dup()->KeepFirstBt->trigger();
    EXPECT_EQ(SelectedPaths(w, t), (QStringList{"keep/a.txt", "x/a.txt", "x/b.txt"}));
    EXPECT_EQ(w.Dup()->StatusBar->text(), "3 files selected, 10.7 KB");
    w.Dup()->KeepOldestBt->trigger();
    EXPECT_EQ(SelectedPaths(w, t), (QStringList{"a.txt", "keep/a.txt", "x/b.txt"}));
    w.Dup()->KeepNewestBt->trigger();
    EXPECT_EQ(SelectedPaths(w, t), (QStringList{"b.txt", "keep/a.txt", "x/a.txt"}));

    // Under a folder: its members stay; a set with none there is not touched.
    w.PickAnswer = t.Path("keep");
    w.Dup()->KeepFolderBt->trigger();
    EXPECT_EQ(SelectedPaths(w, t), (QStringList{"a.txt", "x/a.txt"}));
    EXPECT_EQ(w.Dup()->StatusBar->text(), "2 files selected, 5.9 KB");
    w.PickAnswer.clear();  // cancelled: the selection stays
    w.Dup()->KeepFolderBt->trigger();
    EXPECT_EQ(SelectedPaths(w, t), (QStringList{"a.txt", "x/a.txt"}));
    w.Dup()->ListView->clearSelection();
    EXPECT_EQ(w.Dup()->StatusBar->text(), "5 files found.");
}

// "Move to Trash" and "Replace with hard links": after a question, on the deletion's thread,
// with its progress and its one report.
TEST(DuplicateForm, MovesToTheTrashAndReplacesWithHardLinks)
{
    TDataHome home;
    TTestTree t;
    PairAndTriple(t);
    ASSERT_EQ(::chmod((t.NativeRoot() + "b3").constData(), 0600), 0);
    TWindow w;
    ASSERT_TRUE(w.Search(t.Root()));
    ASSERT_EQ(w.Dup()->Model().rowCount(), 5);
    const auto act = [&](QAction* command) {
        command->trigger();
        return RunUntil([&] { return !w.Dup()->Deleting(); });
    };

    // No: nothing moves.
    w.ConfirmAnswer = false;
    w.SelectRows({w.RowOf(t.Path("a2"))});
    ASSERT_TRUE(act(w.Dup()->TrashBt));
    EXPECT_EQ(w.Questions.last(), "1 file(s) will be moved to the Trash, continue?");
    EXPECT_TRUE(QFile::exists(t.Path("a2")));

    w.ConfirmAnswer = true;
    w.Dup()->TrashBt->trigger();
    EXPECT_TRUE(w.Dup()->StatusBar->text().startsWith("Moving to Trash: ")) << "progress";
    ASSERT_TRUE(RunUntil([&] { return !w.Dup()->Deleting(); }));
    EXPECT_FALSE(QFile::exists(t.Path("a2")));
    EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(home.Trash() + "files/a2")));
    EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(home.Trash() + "info/a2.trashinfo")));
    EXPECT_EQ(w.RowOf(t.Path("a2")), -1);
    EXPECT_EQ(w.Infos.last(), "Process completed.");

    // b1 stays; b2 becomes a link to it; b3's permission bits differ, so it is named and kept.
    w.SelectRows({w.RowOf(t.Path("b2")), w.RowOf(t.Path("b3"))});
    const int errors = int(w.Errors.size());
    ASSERT_TRUE(act(w.Dup()->LinkBt));
    EXPECT_EQ(w.Questions.last(),
              "2 file(s) will be replaced with hard links to their copies, continue?");
    struct stat one {
    }, two{};
    ASSERT_EQ(::stat((t.NativeRoot() + "b1").constData(), &one), 0);
    ASSERT_EQ(::stat((t.NativeRoot() + "b2").constData(), &two), 0);
    EXPECT_EQ(one.st_ino, two.st_ino);
    ASSERT_EQ(int(w.Errors.size()), errors + 1);
    EXPECT_EQ(w.Errors.last(), "1 file(s) could not be replaced with hard links:\n\n" +
                                   t.Path("b3") + ": owner or permissions differ");
    EXPECT_EQ(w.RowOf(t.Path("b2")), -1);
    EXPECT_EQ(SelectedPaths(w, t), QStringList{"b3"});
    EXPECT_EQ(w.Dup()->StatusBar->text(), "1 file selected, 11 bytes");
}
