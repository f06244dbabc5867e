/*
 * Wires a shown main window to the fields of TTestWindow. Service calls that need an answer get it
 * at once from those fields, read at call time, so a test sets the answer before the action that
 * asks for it. The coordinator's ControlsReset signal adds to Resets, which Search watches to
 * learn that a run has ended.
 */
#include "testwindow.h"

#include "ui/statusform.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

namespace sifterra::test {

TTestWindow::TTestWindow(const QString& configHome) : Config(configHome)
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
    s.OpenUrl = [this](QObject*, const QUrl& u, const std::function<void()>& failed) {
        OpenedUrls << QString::fromLatin1(u.toEncoded());
        if (!OpenAnswer)
            failed();
    };
    s.SaveFileName = [this](QWidget*, const QStringList&, QString& name, int& filter) {
        // Recorded before the cancel check, so a test sees the offer even when SaveAnswer is
        // empty.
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

bool TTestWindow::Search(const QString& folder)
{
    Form.FolderEdit->setText(folder);
    // Counted before the click, so a reset raised during the click itself counts too: from 2
    // entries, the wait is for a third. False means the time limit passed.
    const size_t before = Resets.size();
    QTest::mouseClick(Form.StartBt, Qt::LeftButton);
    return RunUntil([&] { return Resets.size() > before; });
}

QList<QAction*> ShownItems(const QMenu& menu)
{
    QList<QAction*> shown;
    for (QAction* a : menu.actions()) {
        // Disabled items stay in the list, since only visibility is checked.
        if (a->isVisible() && !a->isSeparator())
            shown << a;
    }
    return shown;
}

}  // namespace sifterra::test
