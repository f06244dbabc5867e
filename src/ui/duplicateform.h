#pragma once
// The duplicates window: the members of every duplicate set, set by set, rows tinted by set.
// At most one exists; it is owned by the main window and destroys itself when it closes.

#include "search/checkedaction.h"
#include "search/checkeddelete.h"
#include "search/fileinfo.h"
#include "ui/resultmodel.h"

#include <QItemSelection>
#include <QList>
#include <QSet>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace sifterra {

class TPopupMenu;
class TSearchCoordinator;
struct TFormServices;

inline const QColor kEvenSetColour(230, 234, 198);
inline constexpr QSize kMinimumOuterSize(440, 220);  // the whole window, frame included

// The result list's cells, with row colours that follow the set number kept in each record's
// Hash.
class TDuplicateModel : public TResultModel {
    Q_OBJECT

public:
    using TResultModel::TResultModel;
    // Cost: constant per cell, no file-system access.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class TDuplicateForm : public QWidget {
    Q_OBJECT

public:
    // Grouping makes it, owned by `owner`; `coordinator` receives the select-file requests and
    // tells whether grouping still runs; `services` are the owner's dialogs.
    TDuplicateForm(QWidget* owner, TSearchCoordinator& coordinator, TFormServices& services);
    ~TDuplicateForm() override;

    // The listed records in row order; the window owns none of them.
    QList<TFileInfo*> Files;

    // Takes the members of the sets and shows them, set 1 first.
    void SetFiles(const QList<TFileInfo*>& members);
    // Empties the rows and Files (a search starts: the records are about to be freed).
    void ClearFiles();
    // Orders Files by set number.
    void SortFiles();

    // Handlers.
    void FormShow();
    void ListViewResize();
    void ListViewSelectItem(const QItemSelection& selected, const QItemSelection& deselected);
    void ListViewDblClick();
    void PopupMenuPopup();
    void SelectFileBtClick();
    void DeleteFileBtClick();
    void SaveListBtClick();
    // "Select all but one in each set": the one kept by the rule, or every member under a
    // folder the user picks (sets with none there are left unselected).
    void SelectAllButOneClick(TKeepRule rule);
    void KeepFolderBtClick();
    // The selected files acted on after confirmation, through the deletion's thread, progress
    // and report.
    void TrashBtClick();
    void LinkBtClick();
    // The selected file with its program, and its folder, as the main window's popup does.
    void OpenFileBtClick();
    void OpenLocationBtClick();

    // Controls, named by role and kind.
    TResultListView* ListView = nullptr;
    QLabel* StatusBar = nullptr;
    QLabel* DoneLabel = nullptr;  // beside it: what the last command did
    QLabel* SetsLabel = nullptr;  // at the right: the sets and what their extra copies hold
    TPopupMenu* PopupMenu = nullptr;
    QAction* SelectFileBt = nullptr;
    QAction* DeleteFileBt = nullptr;
    QAction* N1 = nullptr;
    QAction* SaveListBt = nullptr;
    QAction* N2 = nullptr;
    QMenu* SelectButOneMenu = nullptr;
    QAction* SelectButOneBt = nullptr;  // the submenu's item
    QAction* KeepFirstBt = nullptr;
    QAction* KeepOldestBt = nullptr;
    QAction* KeepNewestBt = nullptr;
    QAction* KeepFolderBt = nullptr;
    QAction* TrashBt = nullptr;
    QAction* LinkBt = nullptr;
    QAction* N3 = nullptr;
    QAction* OpenFileBt = nullptr;
    QAction* OpenLocationBt = nullptr;

    TDuplicateModel& Model() { return *FModel; }

    // A deletion (or a move to the trash, or a replacement by links) is checking and changing
    // files on its own thread.
    bool Deleting() const { return FDeletion != nullptr || FAction != nullptr; }
    // Runs `action` now, or once the deletion under way has ended and been reported.
    void RunAfterDeletion(std::function<void()> action);

Q_SIGNALS:
    // The window is closing: its list is freed and it is about to be destroyed.
    void Closed();
    // These records' files were deleted or moved to the Trash: they are in no list any more.
    void FilesGone(const QSet<const TFileInfo*>& records);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The owner's close waits for a deletion, as this window's does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateStatus();
    // The sets' summary, after every change of the rows.
    void UpdateSets();
    // The set numbers and digests shown whole; the relative path takes the rest.
    void FitColumns();
    // A member's size: as its bytes were read, else as listed.
    int64_t BytesOf(TFileInfo* f) const;
    // Drops the rows of sets that have one member left: a file with no copy is no duplicate.
    void DropLoneMembers();
    void KeepMinimumOuterSize();
    // The confirmation before deleting these rows: it says so when a set would lose every copy.
    QString DeleteQuestion(const QList<int>& rows) const;
    QList<int> SelectedRows() const;  // ascending
    // Starts checking and deleting the selected rows on a thread of its own.
    void StartDeletion(const QList<int>& rows);
    // Every listed member of the sets of these rows, the rows' own selected; `records` gets
    // each member's record.
    std::vector<TActionMember> SetMembers(const QList<int>& rows, QList<TFileInfo*>& records) const;
    // Asks, then starts the action on the selected rows on a thread of its own.
    void ActOnSelection(TActionKind kind);
    // Selects exactly the rows of the members selected (`records` beside `members`).
    void SelectMembers(const std::vector<TActionMember>& members, const QList<TFileInfo*>& records);
    void PollDeletion();
    void ShowDeletionProgress();
    // Takes the outcomes: rows of files that went go, the others stay selected and are named.
    void FinishDeletion();
    // Empties the list at once (its records may be freed now), for a close that must wait.
    void DropRows();

    TSearchCoordinator& FCoordinator;
    TFormServices& FServices;
    TDuplicateModel* FModel = nullptr;
    QList<TColumnDetail> ColDet;
    bool FClosed = false;
    // The save dialog offers the last name and filter entry again while this window lives.
    QString FSaveName;
    int FSaveFilter = 1;
    // Changes whenever the rows are replaced or dropped: a deletion's outcomes then name files
    // but touch no row, as the records they came from may be gone.
    int FGeneration = 0;
    std::unique_ptr<TCheckedDeletion> FDeletion;
    std::unique_ptr<TCheckedAction> FAction;  // or this one, never both
    QList<TFileInfo*> FDeletionRecords;       // beside the deletion's members
    int FDeletionGeneration = 0;
    QString FDoneText;  // what the last command did, until the rows are replaced
    QTimer* FDeletionTimer = nullptr;
    std::vector<std::function<void()>> FAfterDeletion;
    bool FOwnerCloseWaits = false;
};

}  // namespace sifterra
