#include "ui/mainform.h"

#include "platform/fileops.h"
#include "platform/text8.h"
#include "search/listexport.h"
#include "ui/aboutform.h"
#include "ui/duplicateform.h"
#include "ui/productspanel.h"
#include "ui/savelist.h"
#include "ui/statusform.h"
#include "ui/uilook.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <csignal>

namespace sifterra {

namespace {

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 450;
constexpr int kPanelHeight = 110;
const QRect kAdvPanelPlace(100, 74, 400, 200);
constexpr QSize kIconSize(16, 16);

}  // namespace

void FlushKeyboardMessages()
{
    // Qt hands a key's text over with the key press itself, which the caller swallows; what
    // may still wait are key events posted by the program.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease, QEvent::ShortcutOverride})
        QCoreApplication::removePostedEvents(nullptr, type);
}

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), FCoordinator(std::make_unique<TSearchCoordinator>(*this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Sifterra - Multithread engine"));
    setFont(UiFont(kTahoma));
    SetBackground(this, kFormColour);
    resize(kClientWidth, kClientHeight);
    // It may grow but never shrink below its designed size.
    setMinimumSize(kClientWidth, kClientHeight);
    // A list saved into a pipe whose reader has gone fails with EPIPE and says so; the signal
    // would end the program instead.
    ::signal(SIGPIPE, SIG_IGN);
    CreateControls();
    PlaceChildren();
    RestoreSettings();
}

TMainForm::~TMainForm()
{
    // The coordinator stops and waits for its workers, and still reports to the controls and
    // serves paints meanwhile; the list lets go of its records before they go.
    FCoordinator->FormClose();
    ListView->DataHint = nullptr;
    FModel->SetRowCount(0);
    FCoordinator.reset();
}

void TMainForm::CreateControls()
{
    // The products panel comes first in the tab order, so it is made first: Qt keeps the focus
    // chain in the order of creation.
    AdvPanel = new TProductsPanel(this, WebPageOpener());
    AdvPanel->resize(kAdvPanelPlace.size());
    CreateResultList();
    CreateOptionPopup();
    CreatePanel();
    // Over the list; hidden until shown.
    AdvPanel->raise();
    OrderTabStops();
    ListView->setFocus();
    NameControls();
}

TOpenWebPage TMainForm::WebPageOpener()
{
    // The services are read at each call, not when the products panel or the About window is
    // made: tests replace them after the main window exists.
    return [this](const QString& address) { return Services.OpenWebPage(address); };
}

void TMainForm::CreateResultList()
{
    ListView = new TResultListView(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    FModel = new TResultModel(FCoordinator->Files(), this);
    ListView->setModel(FModel);
    SetBase(ListView, kListColour);
    ListView->DataHint = [this](int first, int last) {
        FCoordinator->ListViewDataHint(first, last);
    };
    connect(ListView->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { ListViewColumnClick(column); });
    connect(ListView, &TResultListView::Resized, this, [this] { ListViewResize(); });
    connect(ListView, &TResultListView::DoubleClicked, this, [this] { ListViewDblClick(); });
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ListViewSelectionChanged(); });
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (FCoordinator->Grouping())
            return;  // grouping works on the records the commands would touch
        OptionPopupPopup();
        OptionPopup->PopupIfAny(ListView->viewport()->mapToGlobal(pos));
    });
}

void TMainForm::CreateOptionPopup()
{
    OptionPopup = new TPopupMenu(this);
    OptionPopup->setObjectName(QStringLiteral("OptionPopup"));
    auto item = [this](const char* name, const char* caption, QStyle::StandardPixmap icon,
                       void (TMainForm::*handler)()) {
        QAction* a = OptionPopup->addAction(style()->standardIcon(icon), QLatin1String(caption));
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    ShellexecuteBt = item("ShellexecuteBt", "Shell execute...", QStyle::SP_FileIcon,
                          &TMainForm::ShellexecuteBtClick);
    OptionPopup->SetDefaultItem(ShellexecuteBt);
    OpenlocationBt = item("OpenlocationBt", "Open file location...", QStyle::SP_DirOpenIcon,
                          &TMainForm::OpenlocationBtClick);
    CopyclipboardBt = item("CopyclipboardBt", "Copy path\\name to clipboard",
                           QStyle::SP_FileDialogDetailedView, &TMainForm::CopyclipboardBtClick);
    N1 = OptionPopup->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    SumFileSizesBt = item("SumFileSizesBt", "Sum of file sizes", QStyle::SP_FileDialogInfoView,
                          &TMainForm::SumFileSizesBtClick);
    SaveListBt = item("SaveListBt", "Save list to file...", QStyle::SP_DialogSaveButton,
                      &TMainForm::SaveListBtClick);
}

void TMainForm::CreatePanel()
{
    Panel = new QWidget(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    SetBackground(Panel, kPanelColour);
    SetLightControls(Panel);
    CreateFolderRow();
    CreateWordRow();
    CreateStartRow();
    CreateCounters();
}

void TMainForm::CreateFolderRow()
{
    SelectFolBt = MakeSpeedButton(Panel, "SelectFolBt", QRect(16, 10, 100, 23),
                                  QStringLiteral("Select folder"),
                                  style()->standardIcon(QStyle::SP_DirOpenIcon), kIconSize);
    connect(SelectFolBt, &QToolButton::clicked, this, [this] { SelectFolBtClick(); });
    FolderEdit = MakeEdit(Panel, "FolderEdit", QRect(122, 10, 278, 21), false);
    FolderEdit->installEventFilter(this);  // Return and Escape in the edits: EditKeyDown
    connect(FolderEdit, &QLineEdit::textChanged, this, [this] { FolderEditChange(); });
    // Why Start stays off: a small mark at the edit's end, its hint saying what is wrong.
    FolderMark = FolderEdit->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                       QLineEdit::TrailingPosition);
    FolderMark->setObjectName(QStringLiteral("FolderMark"));
    FolderMark->setVisible(false);
    InclSubCheck = MakeCheckBox(Panel, "InclSubCheck", QRect(406, 12, 17, 17), QString());
    InclSubCheck->setToolTip(QStringLiteral("Include sub-folders"));
    InclSubCheck->setChecked(true);
    Label1 = PlaceCaption(new QLabel(Panel), "Label1", {436, 13}, 42, QStringLiteral("Keyword"),
                          Qt::black);
    KeywordEdit = MakeEdit(Panel, "KeywordEdit", QRect(484, 10, 100, 21), true);
    KeywordEdit->installEventFilter(this);
    KeywordEdit->setText(QStringLiteral("*.*"));
}

void TMainForm::CreateWordRow()
{
    WithinCheck = MakeCheckBox(Panel, "WithinCheck", QRect(64, 47, 125, 17),
                               QStringLiteral("Find word within files"));
    connect(WithinCheck, &QCheckBox::toggled, this, [this] { WithinCheckClick(); });
    WithinEdit = MakeEdit(Panel, "WithinEdit", QRect(195, 45, 165, 21), true);
    WithinEdit->installEventFilter(this);
    WithinEdit->setEnabled(false);
    CaseSensCheck = MakeCheckBox(Panel, "CaseSensCheck", QRect(372, 47, 165, 17),
                                 QStringLiteral("Case-insensitive (ASCII only)"));
    CaseSensCheck->setEnabled(false);
    connect(CaseSensCheck, &QCheckBox::clicked, this, [this] { CaseSensCheckClick(); });
    AboutBt = MakeSpeedButton(Panel, "AboutBt", QRect(569, 44, 23, 23), QString(),
                              style()->standardIcon(QStyle::SP_MessageBoxInformation), kIconSize);
    AboutBt->setAutoRaise(true);
    AboutBt->setToolTip(QStringLiteral("About..."));
    AboutBt->setCursor(Qt::PointingHandCursor);
    connect(AboutBt, &QToolButton::clicked, this, [this] { AboutBtClick(); });
}

void TMainForm::CreateStartRow()
{
    StartBt = MakeSpeedButton(Panel, "StartBt", QRect(16, 77, 85, 23), QStringLiteral("Start"),
                              style()->standardIcon(QStyle::SP_MediaPlay), kIconSize);
    StartBt->setEnabled(false);
    SetTextColour(StartBt, QColor::fromRgba(kStartColour));
    connect(StartBt, &QToolButton::clicked, this, [this] { StartBtClick(); });
    ClearBt = MakeSpeedButton(Panel, "ClearBt", QRect(107, 77, 23, 23), QString(),
                              style()->standardIcon(QStyle::SP_DialogResetButton), kIconSize);
    ClearBt->setToolTip(QStringLiteral("Clear results"));
    ClearBt->setEnabled(false);
    connect(ClearBt, &QToolButton::clicked, this, [this] { ClearBtClick(); });
    FindDuplicatesCheck = MakeCheckBox(Panel, "FindDuplicatesCheck", QRect(155, 80, 120, 17),
                                       QStringLiteral("Find duplicate files"));
    FindDuplicatesCheck->setToolTip(QStringLiteral("Using MD5 method"));
}

void TMainForm::CreateCounters()
{
    Label2 = PlaceCaption(new QLabel(Panel), "Label2", {305, 72}, 81,
                          QStringLiteral("Scanned folders:"), kGrey);
    FoldersLabel = PlaceCaption(new QLabel(Panel), "FoldersLabel", {392, 72}, 0, QString(), kGrey);
    Label4 = PlaceCaption(new QLabel(Panel), "Label4", {330, 89}, 56,
                          QStringLiteral("Files found:"), kTeal);
    FilesLabel = PlaceCaption(new QLabel(Panel), "FilesLabel", {392, 89}, 0, QString(), kTeal);
    FilesLabel->setFont(UiFont(kTahoma, true));
    auto* maxThreads = new TClickLabel(Panel);
    MaxThreadsLabel = PlaceCaption(maxThreads, "MaxThreadsLabel", {472, 72}, 74,
                                   QStringLiteral("Active threads:"), kThreadsColour);
    MaxThreadsLabel->setToolTip(QStringLiteral("Click to change the maximum number of threads"));
    MaxThreadsLabel->setCursor(Qt::PointingHandCursor);
    maxThreads->OnClick = [this] { MaxThreadsLabelClick(); };
    auto* threads = new TClickLabel(Panel);
    ThreadsLabel = PlaceCaption(threads, "ThreadsLabel", {552, 72}, 0, QString(), kThreadsColour);
    ThreadsLabel->setToolTip(QStringLiteral("Stop all threads"));
    ThreadsLabel->setCursor(Qt::PointingHandCursor);
    threads->OnClick = [this] { ThreadsLabelClick(); };

    ProgressBar = PlaceControl(new QProgressBar(Panel), "ProgressBar", QRect(472, 92, 120, 10));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
}

void TMainForm::OrderTabStops()
{
    // The products list, the result list, then the panel's inputs.
    QWidget* order[] = {AdvPanel->ProdList, ListView,      FolderEdit,
                        InclSubCheck,       KeywordEdit,   WithinCheck,
                        WithinEdit,         CaseSensCheck, FindDuplicatesCheck};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TMainForm::NameControls()
{
    // Screen readers and automation find a control by its caption; the controls without one
    // go by their hint, and the few with neither by what they hold.
    const std::pair<QWidget*, const char*> names[] = {
        {ListView, "Search results"},
        {FolderEdit, "Start folder"},
        {InclSubCheck, "Include sub-folders"},
        {KeywordEdit, "Keyword"},
        {WithinEdit, "Word within files"},
        {AboutBt, "About..."},
        {ClearBt, "Clear results"},
        {ThreadsLabel, "Stop all threads"},
        {ProgressBar, "Progress"},
    };
    for (const auto& [widget, name] : names)
        widget->setAccessibleName(QLatin1String(name));
}

void TMainForm::PlaceChildren()
{
    const int w = width(), h = height();
    Panel->setGeometry(0, h - kPanelHeight, w, kPanelHeight);
    ListView->setGeometry(0, 0, w, h - kPanelHeight);
    // The products panel keeps its centre at the same relative place in the window, rounded
    // to the nearest pixel. (QRect::center() would be a pixel short of the true centre.)
    const QSize half = kAdvPanelPlace.size() / 2;
    const int cx = kAdvPanelPlace.left() + half.width(), cy = kAdvPanelPlace.top() + half.height();
    const QPoint centre((2 * cx * w + kClientWidth) / (2 * kClientWidth),
                        (2 * cy * h + kClientHeight) / (2 * kClientHeight));
    AdvPanel->move(centre - QPoint(half.width(), half.height()));
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceChildren();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;  // a window restored by the desktop is not shown anew
    if (!FCentred) {
        FCentred = true;
        if (FSavedPlace) {
            // The client area where it was: a frame's place would put the client lower by
            // the title bar's height, and the window would climb by it on every start.
            setGeometry(*FSavedPlace);
        } else if (const QScreen* s = screen()) {
            const QRect area = s->availableGeometry();
            const QRect frame = frameGeometry();
            move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
        if (FSavedMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
        QTimer::singleShot(0, this, [] { PrepareBusyCursor(); });
    }
    FormShow();
    // The user's column widths once, on the first showing; later showings rebuild the columns.
    if (!FSavedWidths.isEmpty()) {
        for (int i = 0; i < FSavedWidths.size(); ++i)
            ListView->horizontalHeader()->resizeSection(i, FSavedWidths[i]);
        FSavedWidths.clear();
    }
}

void TMainForm::FormShow()
{
    ColDet = {
        {QStringLiteral("Filename"), TListField::Name, 200, 200},
        {QStringLiteral("Size"), TListField::Size, 80, 80},
        {QStringLiteral("Relative path"), TListField::Path, 280, 280},
    };
    ListView->CreateColumns(*FModel, ColDet);
    ShowSortOrder();
    ListViewResize();
    AdvPanel->show();
}

void TMainForm::ListViewResize()
{
    if (FModel->columnCount() < 3)
        return;
    const int minimum = FModel->Columns()[2].MinWidth;
    ListView->horizontalHeader()->resizeSection(2, std::max(ListView->width() - 320, minimum));
}

void TMainForm::ListViewColumnClick(int column)
{
    FCoordinator->ListViewColumnClick(column);
    ShowSortOrder();
}

void TMainForm::ShowSortOrder()
{
    QHeaderView* header = ListView->horizontalHeader();
    const int column = FCoordinator->SortColumn();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, FCoordinator->SortDescending() ? Qt::DescendingOrder
                                                                        : Qt::AscendingOrder);
}

void TMainForm::ListViewSelectionChanged()
{
    // A row lost its selection and none took it: no row keeps the focus mark either.
    if (!ListView->selectionModel()->hasSelection())
        ListView->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void TMainForm::ListViewDblClick() { ShellexecuteBtClick(); }

void TMainForm::OptionPopupPopup()
{
    // Commands that do not apply are hidden, never disabled.
    const bool selected = SelectedRecord() != nullptr;
    const bool rows = FModel->rowCount() > 0;
    ShellexecuteBt->setVisible(selected);
    OpenlocationBt->setVisible(selected);
    CopyclipboardBt->setVisible(selected);
    SumFileSizesBt->setVisible(rows);
    SaveListBt->setVisible(rows);
}

void TMainForm::SelectFolBtClick()
{
    QCoreApplication::processEvents();
    if (FCoordinator->Finding())
        return;
    QString start;
    if (!SearchRoot().isEmpty()) {
        if (DirectoryExists(SearchRoot()))
            start = SearchRoot();
    } else if (!FolderEdit->text().isEmpty()) {
        FolderEdit->setText(IncludeTrailingPathDelimiter(FolderEdit->text()));
        if (DirectoryExists(FolderText()))
            start = FolderText();
    }
    const QString picked = Services.PickFolder(this, QStringLiteral("Select folder"), start);
    if (picked.isEmpty())
        return;
    FolderEdit->setText(IncludeTrailingPathDelimiter(picked));
    // Selected whole, so that a mask typed next replaces "*.*" instead of joining it.
    KeywordEdit->setFocus();
    KeywordEdit->selectAll();
}

void TMainForm::StartBtClick()
{
    const bool starting = !FCoordinator->Finding();
    FCoordinator->StartBtClick();
    ShowSortOrder();  // a new search lists in the order of arrival
    // Kept as soon as it runs, not only at a close: a session that ends takes the window down
    // without one.
    if (starting && FCoordinator->Finding())
        SaveSettings();
}

void TMainForm::FolderEditChange()
{
    const QString folder = FolderText();
    const bool exists = DirectoryExists(folder);
    StartBt->setEnabled(exists && !FCoordinator->Finding());
    // Nothing typed needs no word; a name that is no folder says why Start is off.
    QString why;
    if (!exists && !folder.isEmpty())
        why = (FileExists(folder) ? QStringLiteral("Not a folder: %1")
                                  : QStringLiteral("No such folder: %1"))
                  .arg(folder) +
              QStringLiteral("\nStart is enabled once the text names an existing folder.");
    FolderEdit->setToolTip(why);
    FolderEdit->setAccessibleDescription(why);
    FolderMark->setToolTip(why);
    FolderMark->setVisible(!why.isEmpty());
}

void TMainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The folder may have been made, or removed, while the user was in another window.
    if (event->type() == QEvent::ActivationChange)
        FolderEditChange();
}

void TMainForm::WithinCheckClick()
{
    const bool on = WithinCheck->isChecked();
    WithinEdit->setEnabled(on);
    CaseSensCheck->setEnabled(on);
    if (WithinEdit->isEnabled())
        WithinEdit->setFocus();
    else
        WithinEdit->clear();
}

void TMainForm::CaseSensCheckClick()
{
    if (WithinEdit->isEnabled())
        WithinEdit->setFocus();
}

void TMainForm::ClearBtClick()
{
    // Grouping works on the records and the duplicates window: the Clear waits for it.
    if (FCoordinator->DeferWhileGrouping([this] { ClearBtClick(); }))
        return;
    if (DuplicateFormCreated())
        CloseDuplicates();
    SetResultCount(0);
    FCoordinator->ClearResults();
    ShowSortOrder();
    FoldersLabel->clear();
    FilesLabel->clear();
    ClearBt->setEnabled(false);
    ClearStatus();
    if (KeywordEdit->isEnabled())
        KeywordEdit->setFocus();
}

void TMainForm::AboutBtClick()
{
    // A window of its own for each showing, freed however the showing ends.
    const std::unique_ptr<TAboutForm> about = std::make_unique<TAboutForm>(this, WebPageOpener());
    about->exec();
}

bool TMainForm::EditKeyDown(QLineEdit* edit, int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        FlushKeyboardMessages();
        // As a click from the program: the handler runs whether or not Start is enabled and
        // checks the folder itself.
        StartBtClick();
        return true;
    }
    if (key == Qt::Key_Escape) {
        FlushKeyboardMessages();
        edit->setText(QString());
        return true;
    }
    return false;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress &&
        (watched == FolderEdit || watched == KeywordEdit || watched == WithinEdit))
        return EditKeyDown(static_cast<QLineEdit*>(watched), static_cast<QKeyEvent*>(event)->key());
    return QWidget::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (FCoordinator->Grouping()) {
        // Grouping works on the records the close would free: close once it has finished.
        event->ignore();
        if (!FClosing) {
            FClosing = true;
            FCoordinator->RunAfterGrouping([this] {
                FClosing = false;
                QTimer::singleShot(0, this, &QWidget::close);
            });
        }
        return;
    }
    if (FClosing) {
        event->ignore();  // a second close while the first still waits for the workers
        return;
    }
    FClosing = true;
    FCoordinator->FormClose();
    SetResultCount(0);
    FClosing = false;
    SaveSettings();
    event->accept();
}

namespace {

// Keys of the settings file.
constexpr char kFolderKey[] = "Search/Folder";
constexpr char kMaskKey[] = "Search/Mask";
constexpr char kSubFoldersKey[] = "Search/SubFolders";
constexpr char kWithinKey[] = "Search/WordWithinFiles";
constexpr char kCaseKey[] = "Search/CaseInsensitive";
constexpr char kDuplicatesKey[] = "Search/DuplicateFiles";
constexpr char kPlaceKey[] = "Window/Place";
constexpr char kMaximizedKey[] = "Window/Maximized";
constexpr char kColumnsKey[] = "Window/ColumnWidths";

constexpr int kMaxColumnWidth = 5000;

// A value of the file, or nothing where it is missing or not of the kind written.
std::optional<bool> ReadBool(const QSettings& settings, const char* key)
{
    const QString text = settings.value(QLatin1String(key)).toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<QString> ReadText(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Whole numbers separated by commas; nothing when any part is not one.
std::optional<QList<int>> ReadNumbers(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    const QStringList parts = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList()
                                  : value.toString().split(QLatin1Char(','));
    QList<int> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
        numbers << n;
    }
    return numbers;
}

QString Numbers(const QList<int>& numbers)
{
    QStringList parts;
    for (const int n : numbers)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

}  // namespace

QString TMainForm::SettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sifterra/sifterra.conf");
}

void TMainForm::RestoreSettings()
{
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.allKeys();  // reads the file, so that its status is known
    if (settings.status() != QSettings::NoError)
        return;  // unreadable or not a settings file: the first start's look

    // The folder as native bytes, so that a name that is not UTF-8 comes back whole.
    const QVariant folder = settings.value(QLatin1String(kFolderKey));
    const QString text = folder.typeId() == QMetaType::QByteArray
                             ? DecodeText8(folder.toByteArray())
                         : folder.typeId() == QMetaType::QString ? folder.toString()
                                                                 : QString();
    // A folder that has gone since leaves the edit empty.
    if (!text.isEmpty() && DirectoryExists(ExpandHomeFolder(text)))
        FolderEdit->setText(text);
    if (const std::optional<QString> mask = ReadText(settings, kMaskKey))
        KeywordEdit->setText(*mask);
    const std::pair<const char*, QCheckBox*> boxes[] = {
        {kSubFoldersKey, InclSubCheck},
        {kWithinKey, WithinCheck},  // before its case box, which it enables
        {kCaseKey, CaseSensCheck},
        {kDuplicatesKey, FindDuplicatesCheck},
    };
    for (const auto& [key, box] : boxes) {
        if (const std::optional<bool> on = ReadBool(settings, key))
            box->setChecked(*on);
    }
    ListView->setFocus();  // the word edit took it when its box was checked

    // A place that fits on one of today's screens whole; a size no smaller than the designed.
    const std::optional<QList<int>> place = ReadNumbers(settings, kPlaceKey);
    if (place && place->size() == 4) {
        const QRect rect((*place)[0], (*place)[1], (*place)[2], (*place)[3]);
        const QList<QScreen*> screens = QGuiApplication::screens();
        const bool fits = rect.width() >= minimumWidth() && rect.height() >= minimumHeight() &&
                          std::any_of(screens.cbegin(), screens.cend(), [&](const QScreen* s) {
                              return s->availableGeometry().contains(rect);
                          });
        if (fits)
            FSavedPlace = rect;
    }
    FSavedMaximized = ReadBool(settings, kMaximizedKey).value_or(false);
    const std::optional<QList<int>> widths = ReadNumbers(settings, kColumnsKey);
    constexpr int kMinimum[] = {200, 80, 280};
    if (widths && widths->size() == int(std::size(kMinimum))) {
        bool sane = true;
        for (int i = 0; i < widths->size(); ++i)
            sane = sane && (*widths)[i] >= kMinimum[i] && (*widths)[i] <= kMaxColumnWidth;
        if (sane)
            FSavedWidths = *widths;
    }
}

void TMainForm::SaveSettings()
{
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return;  // a file it cannot read is not overwritten either
    settings.setValue(QLatin1String(kFolderKey), ToNativePath(FolderEdit->text()));
    settings.setValue(QLatin1String(kMaskKey), KeywordEdit->text());
    settings.setValue(QLatin1String(kSubFoldersKey), InclSubCheck->isChecked());
    settings.setValue(QLatin1String(kWithinKey), WithinCheck->isChecked());
    settings.setValue(QLatin1String(kCaseKey), CaseSensCheck->isChecked());
    settings.setValue(QLatin1String(kDuplicatesKey), FindDuplicatesCheck->isChecked());
    // The client area's place and size, as the desktop tells them (the frame is the window
    // manager's and may differ from start to start). A maximised window keeps the place it
    // had before, to return to.
    settings.setValue(QLatin1String(kMaximizedKey), isMaximized());
    if (!isMaximized()) {
        const QRect place = geometry();
        settings.setValue(QLatin1String(kPlaceKey),
                          Numbers({place.x(), place.y(), place.width(), place.height()}));
    }
    QList<int> widths;
    for (int i = 0; i < FModel->columnCount(); ++i)
        widths << ListView->columnWidth(i);
    if (widths.size() == 3)
        settings.setValue(QLatin1String(kColumnsKey), Numbers(widths));
    settings.sync();  // a file that cannot be written leaves the next start at the defaults
}

void TMainForm::SetStartFolder(const QString& folder) { FolderEdit->setText(folder); }

QString TMainForm::FolderArgument(const QByteArray& argument)
{
    const QString folder = DecodeText8(argument);
    // "~" is left for the edit, which reads it as the home folder, as when typed.
    if (folder.isEmpty() || folder.startsWith(QLatin1Char('/')) ||
        folder.startsWith(QLatin1Char('~')))
        return folder;
    const QString current = DecodeText8(QFile::encodeName(QDir::currentPath()));
    return IncludeTrailingPathDelimiter(current) + folder;
}

TFileInfo* TMainForm::SelectedRecord() const { return FModel->Record(ListView->SelectedRow()); }

void TMainForm::ShellexecuteBtClick()
{
    if (const TFileInfo* f = SelectedRecord())
        OpenFileWithDesktop(Services, this, f->PathName);
}

void TMainForm::OpenlocationBtClick()
{
    if (const TFileInfo* f = SelectedRecord())
        OpenFileLocation(Services, this, f->PathName);
}

void TMainForm::CopyclipboardBtClick()
{
    if (const TFileInfo* f = SelectedRecord())
        QGuiApplication::clipboard()->setText(f->PathName);
}

void TMainForm::SumFileSizesBtClick()
{
    if (FCoordinator->Files().isEmpty() || FCoordinator->Grouping())
        return;
    SetBusyCursor(true);
    // Results waiting to be taken in arrive before the total is made.
    QCoreApplication::processEvents();
    FCoordinator->FillAllRecords();
    int64_t total = 0;
    for (const TFileInfo* f : std::as_const(FCoordinator->Files())) {
        if (f->Size >= 0)
            total += f->Size;
    }
    SetBusyCursor(false);
    Services.Information(this,
                         QStringLiteral("The size of all files is ") + FormatFileSize(true, total));
}

void TMainForm::SaveListBtClick()
{
    // Results are still being added during a search; grouping works on the records.
    SaveListToFile(
        this, Services, FSaveName, FSaveFilter,
        [this] {
            return !FCoordinator->Finding() && !FCoordinator->Grouping() &&
                   !FCoordinator->Files().isEmpty();
        },
        [this](TListFormat format) {
            FCoordinator->FillAllRecords();
            return BuildMainList(FCoordinator->Files(), format, SearchRoot());
        });
}

QWidget* TMainForm::Control(TControl control) const
{
    switch (control) {
    case TControl::FolderEdit:
        return FolderEdit;
    case TControl::InclSubCheck:
        return InclSubCheck;
    case TControl::KeywordEdit:
        return KeywordEdit;
    case TControl::WithinCheck:
        return WithinCheck;
    case TControl::WithinEdit:
        return WithinEdit;
    case TControl::CaseSensCheck:
        return CaseSensCheck;
    case TControl::FindDuplicatesCheck:
        return FindDuplicatesCheck;
    case TControl::StartBt:
        return StartBt;
    case TControl::ClearBt:
        return ClearBt;
    case TControl::SelectFolBt:
        return SelectFolBt;
    }
    return nullptr;
}

QString TMainForm::FolderText() { return ExpandHomeFolder(FolderEdit->text()); }
void TMainForm::SetFolderText(const QString& text) { FolderEdit->setText(text); }
QString TMainForm::MaskText() { return KeywordEdit->text(); }
void TMainForm::SetMaskText(const QString& text) { KeywordEdit->setText(text); }
QString TMainForm::WordText() { return WithinEdit->text(); }

bool TMainForm::IsChecked(TControl box)
{
    auto* c = qobject_cast<QCheckBox*>(Control(box));
    return c && c->isChecked();
}

void TMainForm::SetChecked(TControl box, bool checked)
{
    // WithinCheck's toggle runs its click handler, as a click by the user would.
    if (auto* c = qobject_cast<QCheckBox*>(Control(box)))
        c->setChecked(checked);
}

void TMainForm::SetEnabled(TControl control, bool enabled)
{
    if (QWidget* w = Control(control))
        w->setEnabled(enabled);
}

void TMainForm::SetStartButton(const QString& caption, TRgb colour)
{
    StartBt->setText(caption);
    SetTextColour(StartBt, QColor::fromRgba(colour));
}

void TMainForm::SetCounter(TCounterLabel label, const QString& text)
{
    QLabel* l = label == TCounterLabel::Folders ? FoldersLabel
                : label == TCounterLabel::Files ? FilesLabel
                                                : ThreadsLabel;
    l->setText(text);
    l->adjustSize();
}

void TMainForm::SetProgress(int position) { ProgressBar->setValue(position); }

void TMainForm::SetResultCount(int rows) { FModel->SetRowCount(rows); }

void TMainForm::RepaintResults() { FModel->RefreshAll(); }

void TMainForm::FocusResults() { ListView->setFocus(); }

void TMainForm::SelectRecord(const TFileInfo* record)
{
    ListView->clearSelection();
    // By identity, row by row, as the list shows them.
    const int rows = FModel->rowCount();
    for (int i = 0; i < rows; ++i) {
        if (FModel->Record(i) == record) {
            ListView->SelectRow(i);
            break;
        }
    }
}

void TMainForm::SelectFileInList(TFileInfo* record)
{
    SelectRecord(record);
    raise();
    activateWindow();
}

void TMainForm::ClearStatus()
{
    if (FStatusForm)
        FStatusForm->Clear();
}

void TMainForm::AppendStatus(const QString& line)
{
    if (FStatusForm)
        FStatusForm->AppendLine(line);
}

int TMainForm::StatusLineCount() { return FStatusForm ? FStatusForm->LineCount() : 0; }

void TMainForm::ShowStatus()
{
    if (FStatusForm)
        FStatusForm->ShowStatus();
}

std::optional<QString> TMainForm::AskText(const QString& title, const QString& prompt,
                                          const QString& text)
{
    return Services.AskText(this, title, prompt, text);
}

void TMainForm::SetBusyCursor(bool busy)
{
    if (busy == FBusy)
        return;
    FBusy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainForm::ShowInformation(const QString& text) { Services.Information(this, text); }

bool TMainForm::DuplicateFormCreated() { return DuplicateForm != nullptr; }

void TMainForm::ClearDuplicates()
{
    if (DuplicateForm)
        DuplicateForm->ClearFiles();
}

void TMainForm::ShowDuplicates(const QList<TFileInfo*>& members)
{
    if (!DuplicateForm) {
        DuplicateForm = new TDuplicateForm(this, *FCoordinator, Services);
        connect(DuplicateForm, &TDuplicateForm::Closed, this, [this] { DuplicateForm = nullptr; });
        connect(DuplicateForm, &TDuplicateForm::FilesGone, this, &TMainForm::DuplicateFilesGone);
    }
    DuplicateForm->SetFiles(members);
    DuplicateForm->show();
    DuplicateForm->raise();
}

void TMainForm::DuplicateFilesGone(const QSet<const TFileInfo*>& records)
{
    // The selected row stays on its record, or goes with it.
    const TFileInfo* selected = SelectedRecord();
    ListView->clearSelection();
    FCoordinator->ForgetFiles(records);
    if (selected && !records.contains(selected))
        SelectRecord(selected);
}

void TMainForm::CloseDuplicates()
{
    if (DuplicateForm)
        DuplicateForm->close();
}

}  // namespace sifterra
