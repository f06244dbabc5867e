#pragma once
// The look shared by the windows: colours, fonts, the controls at fixed places and the popup
// menus.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMenu>

#include <functional>

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace sifterra {

inline const QColor kFormColour(220, 227, 241);
inline const QColor kPanelColour(224, 231, 241);
inline const QColor kListColour(248, 249, 252);  // lists, edits, the memo
inline const QColor kNavy(0, 0, 128);
inline const QColor kGrey(128, 128, 128);
inline const QColor kTeal(64, 128, 128);
inline const QColor kThreadsColour(0, 64, 128);
inline const QColor kFaceColour(240, 240, 240);    // the buttons' face
inline const QColor kDisabledBase(222, 222, 222);  // a disabled box or edit on a light panel

inline constexpr const char* kTahoma = "Tahoma";
inline constexpr const char* kVerdana = "Verdana";

// An 8-point face at 11 pixels, whatever the screen's DPI. Where the face is missing, Qt's
// substitutes are tried first: narrow faces, so that captions fit their fixed places.
QFont UiFont(const char* family, bool bold = false);

// Paints the widget's background in `colour`, with black text on it (grey where disabled), so
// that it reads the same under a dark or high-contrast desktop palette.
void SetBackground(QWidget* widget, const QColor& colour);
// The background of an edit, a list or a memo, with black text on it; a list's or a memo's
// scroll bars are drawn light to fit it (SetLightScrollBars).
void SetBase(QWidget* widget, const QColor& colour);
// The controls on a fixed light background (check boxes, edits, progress bars) in a light
// palette that fits it, a disabled one visibly greyed, whatever the desktop's theme.
void SetLightControls(QWidget* region);
// Scroll bars of the program's own light look: a light groove, a darker handle.
void SetLightScrollBars(QWidget* area);
// The light button face with black text, whatever the desktop's palette.
void SetFace(QWidget* widget);
// Makes the busy cursor's shape once, on a window never shown: under X the first use of a
// cursor loads it from the desktop's cursor theme, 10 to 20 ms that a search's grouping would
// otherwise spend with the window unanswered. Call it while nothing waits.
void PrepareBusyCursor();
// The colour of a label's or a button's text.
void SetTextColour(QWidget* widget, const QColor& colour);

// The windows place their controls at fixed places, as designed. Each control gets its object
// name (the tests find it by that) and its place in its parent; the tab order is the order in
// which they are made.
template <class T>
T* PlaceControl(T* control, const char* name, const QRect& place)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(place);
    return control;
}

// A speed button: it never takes the focus; the icon goes beside the caption, or alone without
// one. An invalid `iconSize` leaves the style's.
QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QRect& place,
                             const QString& caption, const QIcon& icon,
                             const QSize& iconSize = QSize());
// A check box with the hand cursor.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QRect& place,
                        const QString& caption);
// An edit in Verdana on the lists' colour; a bold one writes in navy.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& place, bool bold);
// A one-line caption in `colour` at `at`. With a `width`, right-aligned in it, keeping its right
// edge: a wider fallback face grows it to the left rather than cutting it. Without, sized to
// its text.
QLabel* PlaceCaption(QLabel* label, const char* name, const QPoint& at, int width,
                     const QString& text, const QColor& colour);
// A caption of a fixed place that shows "&" as it is and has no size of its own.
QLabel* PlacePlainCaption(QLabel* label, const char* name, const QRect& place, const QFont& font,
                          const QColor& colour);

// A label that runs OnClick when the left button, pressed on it, is released over it, as a
// link: once per click, so a double click is one click and the second press is not another.
// It takes the mouse events itself, so they never reach the widget behind it.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FPressed = false;
};

// A popup menu in the program's own look rather than the system's: light grey gradient,
// a silver column for the 16-pixel icons, the item under the mouse on grey with a blue frame.
class TPopupMenu : public QMenu {
    Q_OBJECT

public:
    explicit TPopupMenu(QWidget* parent = nullptr);
    // The item a double click runs, drawn in bold.
    void SetDefaultItem(QAction* item);
    // Opens at `at` unless no command is visible: an empty menu would only swallow a click.
    bool PopupIfAny(const QPoint& at);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace sifterra
