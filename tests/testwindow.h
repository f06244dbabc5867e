#pragma once
// The main window as the window tests drive it: its settings in a folder of their own, the
// status window beside it, and the desktop's boxes and dialogs replaced by recorders that give
// the answers a test sets.

#include "testtree.h"
#include "ui/mainform.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QAction;
class QMenu;

namespace sifterra {
class TStatusForm;
}

namespace sifterra::test {

struct TTestWindow {
    TConfigHome Config;       // before the window, which reads its settings when made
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

    // Settings from `configHome` when given, else as on a first start.
    explicit TTestWindow(const QString& configHome = QString());
    TTestWindow(const TTestWindow&) = delete;
    TTestWindow& operator=(const TTestWindow&) = delete;

    // Types the folder, clicks Start and waits for the end of the search.
    bool Search(const QString& folder);
};

// The items of a popup menu that it would show now, separators left out.
QList<QAction*> ShownItems(const QMenu& menu);

}  // namespace sifterra::test
