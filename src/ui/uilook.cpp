/*
 * Gives the windows one light look that does not follow the desktop's theme, through fonts,
 * palettes, scroll bar styling and small factories for controls, and adds a clickable label and a
 * popup menu. The palette helpers read the widget's current palette, change their own roles and
 * set it back, so they can be applied in turn, and the later call wins where two touch the same
 * role. The factories depend on that order. The label and the menu handle their own mouse and
 * paint events.
 */
#include "ui/uilook.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace sifterra {

namespace {

// Width in pixels of the darker strip under the menu's icons. The left padding of 30 in the menu's
// style sheet keeps the captions clear of it.
constexpr int kIconColumn = 24;

void AddSubstitutes()
{
    // The initialiser of a function-local static runs once, so later calls cost only a check.
    static const bool done = [] {
        const QStringList narrow = {QStringLiteral("DejaVu Sans Condensed"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
        for (const char* face : {kTahoma, kVerdana}) {
            // Substitutes already registered for the face are left as they are.
            if (QFont::substitutes(QLatin1String(face)).isEmpty())
                QFont::insertSubstitutions(QLatin1String(face), narrow);
        }
        return true;
    }();
    (void)done;
}

// Text in `colour` where it is active, grey where it is disabled.
void SetRole(QPalette& pal, QPalette::ColorRole role, const QColor& colour)
{
    pal.setColor(QPalette::Active, role, colour);
    pal.setColor(QPalette::Inactive, role, colour);
    pal.setColor(QPalette::Disabled, role, kGrey);
}

}  // namespace

QFont UiFont(const char* family, bool bold)
{
    AddSubstitutes();
    QFont font{QLatin1String(family)};
    // Pixels and not points: the controls have fixed pixel rectangles, and the text must not grow
    // with the desktop's font resolution.
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

void SetBackground(QWidget* widget, const QColor& colour)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, colour);
    // A fixed background takes a fixed text colour too: a dark desktop's light text would be
    // lost on it.
    SetRole(pal, QPalette::WindowText, Qt::black);
    widget->setPalette(pal);
    // Without this a child widget does not paint its Window colour, and the parent shows through.
    widget->setAutoFillBackground(true);
}

void SetBase(QWidget* widget, const QColor& colour)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Base, colour);
    // The same colour again, so that a list with alternating rows looks uniform.
    pal.setColor(QPalette::AlternateBase, colour);
    SetRole(pal, QPalette::Text, Qt::black);
    widget->setPalette(pal);
    SetLightScrollBars(widget);
}

void SetLightControls(QWidget* region)
{
    // The roles the style draws boxes, edits and bars from; the children take them from here.
    QPalette pal = region->palette();
    pal.setColor(QPalette::Base, kListColour);
    // Must follow the line above, which sets the colour for all groups, the disabled one included.
    pal.setColor(QPalette::Disabled, QPalette::Base, kDisabledBase);
    SetRole(pal, QPalette::Text, Qt::black);
    pal.setColor(QPalette::Button, kFaceColour);
    SetRole(pal, QPalette::ButtonText, Qt::black);
    for (QPalette::ColorRole role : {QPalette::Light, QPalette::Midlight})
        pal.setColor(role, Qt::white);
    pal.setColor(QPalette::Mid, QColor(160, 160, 160));
    pal.setColor(QPalette::Dark, QColor(105, 105, 105));
    pal.setColor(QPalette::Shadow, QColor(64, 64, 64));
    region->setPalette(pal);
}

void SetLightScrollBars(QWidget* area)
{
    // SetBase passes in line edits as well as lists; a widget without scroll bars is left alone.
    auto* scrolled = qobject_cast<QAbstractScrollArea*>(area);
    if (!scrolled)
        return;
    // Set on the bars themselves, so the list keeps the style's own drawing.
    static const QString sheet = QStringLiteral(
        "QScrollBar { background: rgb(232,234,238); border: none; margin: 0; }"
        "QScrollBar:vertical { width: 14px; }"
        "QScrollBar:horizontal { height: 14px; }"
        "QScrollBar::handle { background: rgb(160,164,172); border-radius: 3px; margin: 2px; }"
        "QScrollBar::handle:hover { background: rgb(120,124,132); }"
        "QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::handle:horizontal { min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    // A scroll area has both bars even while they are hidden, so one that appears later is already
    // styled.
    for (QScrollBar* bar : {scrolled->verticalScrollBar(), scrolled->horizontalScrollBar()})
        bar->setStyleSheet(sheet);
}

void SetFace(QWidget* widget)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Button, kFaceColour);
    for (QPalette::ColorRole role : {QPalette::Light, QPalette::Midlight})
        pal.setColor(role, Qt::white);
    pal.setColor(QPalette::Mid, QColor(160, 160, 160));
    pal.setColor(QPalette::Dark, QColor(105, 105, 105));
    SetRole(pal, QPalette::ButtonText, Qt::black);
    widget->setPalette(pal);
}

void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette pal = widget->palette();
    // The disabled group is left out, so that a disabled control keeps its grey. Three roles are
    // set because labels, buttons and edits take their text colour from different ones.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, colour);
        pal.setColor(group, QPalette::ButtonText, colour);
        pal.setColor(group, QPalette::Text, colour);
    }
    widget->setPalette(pal);
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QRect& place,
                             const QString& caption, const QIcon& icon, const QSize& iconSize)
{
    auto* b = PlaceControl(new QToolButton(parent), name, place);
    b->setIcon(icon);
    // An invalid size, such as a default-made QSize, leaves the icon size to the style.
    if (iconSize.isValid())
        b->setIconSize(iconSize);
    b->setText(caption);
    b->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly
                                            : Qt::ToolButtonTextBesideIcon);
    // A click on the button leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    // The buttons sit on fixed light panels, and the Start caption has a fixed colour.
    SetFace(b);
    return b;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QRect& place,
                        const QString& caption)
{
    auto* c = PlaceControl(new QCheckBox(caption, parent), name, place);
    c->setCursor(Qt::PointingHandCursor);
    return c;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& place, bool bold)
{
    auto* e = PlaceControl(new QLineEdit(parent), name, place);
    e->setFont(UiFont(kVerdana, bold));
    SetBase(e, kListColour);
    // Comes after SetBase, which sets the text to black; the other way round the navy would be
    // lost.
    if (bold)
        SetTextColour(e, kNavy);
    return e;
}

QLabel* PlaceCaption(QLabel* label, const char* name, const QPoint& at, int width,
                     const QString& text, const QColor& colour)
{
    label->setObjectName(QLatin1String(name));
    label->setText(text);
    SetTextColour(label, colour);
    // A positive width fixes the right edge, and a longer text grows to the left. At x 100 with
    // width 50, a text 70 wide starts at 80 and still ends at 150. With a width of 0 the caption
    // starts at the point given and takes the size of its text.
    if (width > 0) {
        const int w = std::max(width, label->sizeHint().width());
        label->setGeometry(at.x() + width - w, at.y(), w, 13);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else {
        label->move(at);
        label->adjustSize();
    }
    return label;
}

QLabel* PlacePlainCaption(QLabel* label, const char* name, const QRect& place, const QFont& font,
                          const QColor& colour)
{
    PlaceControl(label, name, place);
    // A text with "<" or "&" in it is shown as it stands and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    SetTextColour(label, colour);
    return label;
}

// The press only arms the label; the release decides. Accepting the event keeps it from the
// parent, which may have mouse handling of its own.
void TClickLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        FPressed = true;
    event->accept();
}

void TClickLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click: the click it belongs to has already run.
    FPressed = false;
    event->accept();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // The last release of a double-click finds FPressed already cleared, so a double-click runs
    // OnClick once.
    if (event->button() != Qt::LeftButton || !FPressed)
        return;
    // Cleared before OnClick runs, so a handler that serves events itself finds the label at rest.
    FPressed = false;
    // The label gets the release even when the mouse was dragged off it; letting go outside
    // cancels the click.
    if (rect().contains(event->position().toPoint()) && OnClick)
        OnClick();
}

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent)
{
    setFont(UiFont(kTahoma));
    // The menu's own panel is transparent: paintEvent lays the gradient and the icon column
    // under the items that the style draws.
    setStyleSheet(QStringLiteral(
        "QMenu { background: transparent; color: black; border: 1px solid rgb(150,150,150);"
        "  padding: 1px; }"
        "QMenu::item { padding: 3px 18px 3px 30px; border: 1px solid transparent; }"
        "QMenu::item:selected { background: rgb(200,200,200); border: 1px solid rgb(0,0,255);"
        "  color: black; }"
        "QMenu::item:disabled { color: rgb(128,128,128); }"
        "QMenu::icon { padding-left: 4px; }"
        "QMenu::separator { height: 1px; background: rgb(234,234,234);"
        "  margin: 2px 2px 2px 28px; }"));
}

void TPopupMenu::SetDefaultItem(QAction* item)
{
    setDefaultAction(item);
    // The style sheet draws every item in the menu's font, so the default item carries its
    // bold face itself.
    QFont bold = font();
    bold.setBold(true);
    item->setFont(bold);
}

bool TPopupMenu::PopupIfAny(const QPoint& at)
{
    const QList<QAction*> items = actions();
    // Separators and hidden items do not count, so a menu with nothing to choose does not open.
    // The result says whether it did; popup() returns at once, without waiting for a choice.
    const bool any = std::any_of(items.cbegin(), items.cend(), [](const QAction* a) {
        return a->isVisible() && !a->isSeparator();
    });
    if (any)
        popup(at);
    return any;
}

void TPopupMenu::paintEvent(QPaintEvent* event)
{
    {
        // The block ends this painter before the base class paints, since a widget can have only
        // one active painter at a time.
        QPainter p(this);
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0.0, QColor(246, 246, 246));
        gradient.setColorAt(1.0, QColor(214, 214, 214));
        p.fillRect(rect(), gradient);
        // Starts one pixel in and stops one short of the bottom, leaving the border free: the
        // strip covers x 1 to 24.
        p.fillRect(QRect(1, 1, kIconColumn, height() - 2), QColor(192, 192, 192));
    }
    QMenu::paintEvent(event);
}

void PrepareBusyCursor()
{
    QWindow probe;
    // Makes the native window without showing it, so that the cursor set next reaches the
    // platform. The probe is gone when the function returns.
    probe.create();
    // The platform keeps the shape once made, for every window after.
    probe.setCursor(Qt::WaitCursor);
}

}  // namespace sifterra
