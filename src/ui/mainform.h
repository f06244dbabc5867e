#pragma once
// The main window: the virtual result list above, the search inputs, buttons, counters and
// progress bar in a panel below. The search itself is the coordinator's; the handlers here
// serve input and navigation and forward the rest.

#include "search/coordinator.h"
#include "search/searchview.h"
#include "ui/formservices.h"
#include "ui/resultmodel.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QUrl;

namespace sifterra {

class TDuplicateForm;
class TPopupMenu;
class TProductsPanel;
class TStatusForm;

class TMainForm : public QWidget, public TSearchView {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The status window that the search fills; created after this window, as at start-up.
    void SetStatusForm(TStatusForm* form) { FStatusForm = form; }
    TStatusForm* StatusForm() const { return FStatusForm; }

    TSearchCoordinator& Coordinator() { return *FCoordinator; }

    // Where the window keeps the user's last search and its own place:
    // $XDG_CONFIG_HOME/sifterra/sifterra.conf.
    static QString SettingsFile();
    // The folder named on the command line, in the edit, not searched yet.
    void SetStartFolder(const QString& folder);
    // The edit's text for a folder argument: relative to the current folder, bytes kept.
    static QString FolderArgument(const QByteArray& argument);
    TResultModel& ResultModel() { return *FModel; }

    TFormServices Services = TFormServices::Defaults();

    // Handlers.
    void FormShow();
    void ListViewResize();
    void ListViewSelectionChanged();
    void ListViewDblClick();
    void OptionPopupPopup();
    void SelectFolBtClick();
    void FolderEditChange();
    void WithinCheckClick();
    void CaseSensCheckClick();
    void ClearBtClick();
    void AboutBtClick();
    void StartBtClick();
    void MaxThreadsLabelClick() { FCoordinator->MaxThreadsLabelClick(); }
    void ThreadsLabelClick() { FCoordinator->ThreadsLabelClick(); }
    void ListViewColumnClick(int column);
    // Enter starts a search, Escape empties the edit; true when the key was taken.
    bool EditKeyDown(QLineEdit* edit, int key);

    // Commands of OptionPopup.
    void ShellexecuteBtClick();
    void OpenlocationBtClick();
    void CopyclipboardBtClick();
    void SumFileSizesBtClick();
    void SaveListBtClick();

    // TSearchView.
    QString FolderText() override;
    void SetFolderText(const QString& text) override;
    QString MaskText() override;
    void SetMaskText(const QString& text) override;
    QString WordText() override;
    bool IsChecked(TControl box) override;
    void SetChecked(TControl box, bool checked) override;
    void SetEnabled(TControl control, bool enabled) override;
    void SetStartButton(const QString& caption, TRgb colour) override;
    void SetCounter(TCounterLabel label, const QString& text) override;
    void SetProgress(int position) override;
    void SetResultCount(int rows) override;
    void RepaintResults() override;
    void FocusResults() override;
    void SelectFileInList(TFileInfo* record) override;
    void ClearStatus() override;
    void AppendStatus(const QString& line) override;
    int StatusLineCount() override;
    void ShowStatus() override;
    std::optional<QString> AskText(const QString& title, const QString& prompt,
                                   const QString& text) override;
    void SetBusyCursor(bool busy) override;
    void ShowInformation(const QString& text) override;
    bool DuplicateFormCreated() override;
    void ClearDuplicates() override;
    void ShowDuplicates(const QList<TFileInfo*>& members) override;
    void CloseDuplicates() override;
    // Files the duplicates window deleted or moved to the Trash leave this list too.
    void DuplicateFilesGone(const QSet<const TFileInfo*>& records);

    // Controls, named by role and kind.
    TResultListView* ListView = nullptr;
    QWidget* Panel = nullptr;
    TProductsPanel* AdvPanel = nullptr;
    TPopupMenu* OptionPopup = nullptr;
    QAction* ShellexecuteBt = nullptr;
    QAction* OpenlocationBt = nullptr;
    QAction* CopyclipboardBt = nullptr;
    QAction* N1 = nullptr;
    QAction* SumFileSizesBt = nullptr;
    QAction* SaveListBt = nullptr;
    QToolButton* SelectFolBt = nullptr;
    QLineEdit* FolderEdit = nullptr;
    QAction* FolderMark = nullptr;  // shown while the text names no folder
    QCheckBox* InclSubCheck = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* KeywordEdit = nullptr;
    QCheckBox* WithinCheck = nullptr;
    QLineEdit* WithinEdit = nullptr;
    QCheckBox* CaseSensCheck = nullptr;
    QToolButton* AboutBt = nullptr;
    QToolButton* StartBt = nullptr;
    QToolButton* ClearBt = nullptr;
    QCheckBox* FindDuplicatesCheck = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* FoldersLabel = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* FilesLabel = nullptr;
    QLabel* MaxThreadsLabel = nullptr;
    QLabel* ThreadsLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;

    // The single duplicates window while it exists; it clears this when it closes.
    TDuplicateForm* DuplicateForm = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateControls();
    void CreateResultList();
    void CreateOptionPopup();
    // The panel below the list, row by row, and its counters.
    void CreatePanel();
    void CreateFolderRow();
    void CreateWordRow();
    void CreateStartRow();
    void CreateCounters();
    void OrderTabStops();
    void NameControls();
    // Opens an address through the services as they are at the call.
    TOpenWebPage WebPageOpener();
    void PlaceChildren();
    // What was saved and still makes sense; the rest keeps the first start's defaults.
    void RestoreSettings();
    void SaveSettings();
    TFileInfo* SelectedRecord() const;
    // The header's arrow on the column the list is ordered by; none in the order of arrival.
    void ShowSortOrder();
    // Selects that record's row, or none when the list does not hold it.
    void SelectRecord(const TFileInfo* record);
    QWidget* Control(TControl control) const;

    std::unique_ptr<TSearchCoordinator> FCoordinator;
    TResultModel* FModel = nullptr;
    TStatusForm* FStatusForm = nullptr;
    QList<TColumnDetail> ColDet;
    bool FCentred = false;
    std::optional<QRect> FSavedPlace;
    QList<int> FSavedWidths;
    bool FSavedMaximized = false;
    bool FBusy = false;
    bool FClosing = false;
    // The save dialog offers the last name and filter entry again.
    QString FSaveName;
    int FSaveFilter = 1;
};

// Removes the key events still waiting in the queue, so that the Enter or Escape that started
// an action never reaches an edit afterwards.
void FlushKeyboardMessages();

}  // namespace sifterra
