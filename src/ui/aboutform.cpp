/*
 * Builds a fixed-size About dialog and runs its four links, all of which go out through one
 * callback that receives the page address. The constructor makes the controls first and then fills
 * in texts decoded from stored strings, since the second step writes to labels the first one
 * creates. What depends on the native window waits for the show event: centring, the blur band and
 * the gradient behind the buttons. The result of the blur call decides between the glass look and
 * a plain one without the gold strip. The last two functions are free of the form's state and work
 * only on their arguments.
 */
#include "ui/aboutform.h"

#include "ui/pictures.h"
#include "ui/uilook.h"
#include "web/cc.h"
#include "web/extensioninfo.h"
#include "web/machinetext.h"
#include "web/storedtexts.h"

#include <QApplication>
#include <QLabel>
#include <QLibrary>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace sifterra {

namespace {

const QColor kAboutColour(73, 50, 35);
const QColor kPlainColour(240, 240, 240);
// Used twice, for the panel and as the gradient's fill, so that the picture fades into the panel
// around it without an edge.
const QColor kBakColour(172, 167, 162);
const QColor kGoldColour(45, 22, 0);
const QColor kCaptionColour(1, 1, 1);
const QColor kButtonTextColour(75, 75, 75);
const QColor kGradientCorner(241, 240, 239);

// The window manager's record of blur behind a window.
struct TBlurBehind {
    // Passed by pointer to a system function, so the order and width of the fields are fixed: its
    // Booleans are 32 bits wide, not a C++ bool.
    quint32 Flags;
    qint32 Enable;                 // Boolean
    void* Region;                  // region handle
    qint32 TransitionOnMaximized;  // Boolean
};
using TEnableBlurBehindWindow = qint32 (*)(void* window, const TBlurBehind* blur);
using TCreateRectRgn = void* (*)(int left, int top, int right, int bottom);
using TDeleteObject = int (*)(void* object);

// A panel with a lowered inner bevel on its right and bottom edges only.
class TBevelPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Draws in the palette's Light colour, which CreateControls sets to white. The last column and
    // row are one less than the size: a 250 by 110 panel gets its lines at x = 249 and y = 109.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(width() - 1, 0, width() - 1, height() - 1);
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
};

QString Decoded(const char* stored) { return DecodeStoredText(stored); }

}  // namespace

// CustomizeWindowHint drops the default title bar hints, so only the ones listed apply.
// openWebPage must be callable, because the click handlers call it without a test.
TAboutForm::TAboutForm(QWidget* owner, TOpenWebPage openWebPage)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FOpenWebPage(std::move(openWebPage))
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(400, 170);
    setFont(UiFont(kTahoma));
    SetColour(kAboutColour);
    CreateControls();
    FormCreate();
}

void TAboutForm::SetColour(const QColor& colour) { SetBackground(this, colour); }

void TAboutForm::CreateControls()
{
    // The buttons' own face and colour, over the panel's.
    QFont buttonFont(QStringLiteral("Arial"));
    buttonFont.setPixelSize(10);
    // Parents each button to BakPanel, read when the lambda is called, so the panel must exist
    // before the first call. An icon without pictures has no sizes and counts as 16 by 16.
    auto button = [&](const char* n, const QRect& place, const char* text, const QIcon& icon) {
        QToolButton* b = MakeSpeedButton(BakPanel, n, place, QLatin1String(text), icon,
                                         icon.availableSizes().value(0, QSize(16, 16)));
        b->setFont(buttonFont);
        SetTextColour(b, kButtonTextColour);
        return b;
    };

    IconImage = PlaceControl(new QLabel(this), "IconImage", QRect(13, 15, 128, 128));
    IconImage->setPixmap(Picture("product.png"));
    TolvaneImage = PlaceControl(new QLabel(this), "TolvaneImage", QRect(354, 6, 48, 30));
    TolvaneImage->setPixmap(Picture("maker.png"));

    auto* tolvane = new TClickLabel(this);
    tolvane->OnClick = [this] { TolvaneLabelClick(); };
    TolvaneLabel = PlacePlainCaption(tolvane, "TolvaneLabel", QRect(14, 151, 130, 20),
                                     UiFont(kTahoma), kCaptionColour);
    TolvaneLabel->setAlignment(Qt::AlignCenter);
    TolvaneLabel->setCursor(Qt::PointingHandCursor);

    QFont nameFont(QStringLiteral("Arial"));
    nameFont.setPixelSize(17);
    nameFont.setBold(true);
    nameFont.setItalic(true);
    ProdNameLabel = PlacePlainCaption(new QLabel(this), "ProdNameLabel", QRect(131, 6, 225, 45),
                                      nameFont, kCaptionColour);
    ProdNameLabel->setAlignment(Qt::AlignCenter);

    BakPanel = PlaceControl(new TBevelPanel(this), "BakPanel", QRect(150, 60, 250, 110));
    BakPanel->setFont(UiFont(kTahoma));
    SetBackground(BakPanel, kBakColour);
    // The palette is copied after SetBackground, so that setting it again keeps any change that
    // call made to it.
    QPalette bevel = BakPanel->palette();
    bevel.setColor(QPalette::Light, Qt::white);
    BakPanel->setPalette(bevel);

    BakImage = PlaceControl(new QLabel(BakPanel), "BakImage", QRect(2, 2, 200, 100));
    BakImage->lower();  // behind the buttons and the information text

    ContactBt = button("ContactBt", QRect(201, 79, 40, 25), "", QIcon(Picture("contact.png")));
    connect(ContactBt, &QToolButton::clicked, this, [this] { ContactBtClick(); });
    HomeBt = button("HomeBt", QRect(9, 79, 90, 25), "Home", QIcon(Picture("home.png")));
    connect(HomeBt, &QToolButton::clicked, this, [this] { HomeBtClick(); });

    InfoLabel = PlacePlainCaption(new QLabel(BakPanel), "InfoLabel", QRect(15, 13, 220, 60),
                                  UiFont(kTahoma), Qt::black);
    InfoLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    InfoLabel->setWordWrap(true);

    const QList<QPixmap> heart = PictureStrip("donate.png", 16);
    QIcon donateIcon;
    // Only a strip of exactly two pictures is used, the first for the enabled and the second for
    // the disabled button; otherwise the button has an empty icon.
    if (heart.size() == 2) {
        donateIcon.addPixmap(heart[0], QIcon::Normal);
        donateIcon.addPixmap(heart[1], QIcon::Disabled);
    }
    DonateBt = button("DonateBt", QRect(105, 79, 90, 25), "Donate", donateIcon);
    connect(DonateBt, &QToolButton::clicked, this, [this] { DonateBtClick(); });

    // Made last, so it stacks above its siblings. height() is already the full 170, as the
    // constructor fixes the size before it creates the controls.
    GoldPanel = PlaceControl(new QWidget(this), "GoldPanel", QRect(0, 0, 12, height()));
    SetBackground(GoldPanel, kGoldColour);
}

void TAboutForm::FormCreate()
{
    const QString gap = QStringLiteral("  ");
    ProdNameLabel->setText(gap + Decoded(StoredProductName) + gap);
    // The home address without its scheme: cutting a fixed seven characters assumed "http://"
    // and left "/" in front of an "https://" address.
    const QString home = Decoded(StoredHomeAddress);
    // An index of 5, for "https", cuts 8 characters and an index of 4 cuts 7. Without "://" the
    // index is -1 and the text stays whole.
    const qsizetype scheme = home.indexOf(QLatin1String("://"));
    TolvaneLabel->setText(gap + (scheme >= 0 ? home.mid(scheme + 3) : home) + gap);
    InfoLabel->setText(
        QStringLiteral("version 2.2 (build %1)\r\n\r\n").arg(QLatin1String(kBuildText)) +
        Decoded(StoredInfoLine1) + QStringLiteral("\r\n") + Decoded(StoredInfoLine2));
    HomeBt->setToolTip(QStringLiteral("Visit our home page"));
    DonateBt->setToolTip(QStringLiteral("Support ") + Decoded(StoredDonationName) +
                         QStringLiteral(" today!"));
    ContactBt->setToolTip(QStringLiteral("Send us your comments or suggestions"));
}

void TAboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimising, and need
    // no new set-up.
    if (event->spontaneous())
        return;
    // Centred on the first show only, so a later show leaves the window where the user moved it.
    if (!FCentred) {
        FCentred = true;
        if (const QScreen* s = screen()) {
            const QRect frame = frameGeometry();
            move(s->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
    }
    FormShow();
}

void TAboutForm::FormShow()
{
    // A band 50 pixels high across the top, between the glass frame's side margins.
    const QRect band(QPoint(GlassFrame.left(), 0), QPoint(width() - GlassFrame.right(), 50));
    // 3: the enable and the region fields are set.
    const qint32 result = EnableBlurBehind(winId(), true, band, 3, false);
    // -1 means that the blur function was never reached, because its library or entry point is not
    // there.
    if (result == -1) {
        SetColour(kPlainColour);
        FGlassFrame = false;
        GoldPanel->hide();
    } else {
        FGlassFrame = true;  // an error of the window manager still keeps its frame
    }
    PaintGradient(kGradientCorner, kBakColour, BakImage);
}

void TAboutForm::TolvaneLabelClick()
{
    // Lets pending events, such as repaints, be handled before the callback runs.
    QCoreApplication::processEvents();
    FOpenWebPage(Decoded(StoredHomeAddress));
}

void TAboutForm::HomeBtClick()
{
    QCoreApplication::processEvents();
    FOpenWebPage(Decoded(StoredHomePageAddress));
}

void TAboutForm::DonateBtClick()
{
    QCoreApplication::processEvents();
    FOpenWebPage(Decoded(StoredDonationPageAddress));
}

void TAboutForm::ContactBtClick()
{
    QCoreApplication::processEvents();
    // The address is made anew at each click from the machine string.
    FOpenWebPage(ContactAddress(GetMachineString()));
}

// Returns -1 when the blur function cannot be called, otherwise that function's own result.
// Failing to make the region does not stop the call, which then gets a null region.
qint32 EnableBlurBehind(WId window, bool enable, const QRect& region, quint32 flags,
                        bool transitionOnMaximized, const QString& library)
{
    QLibrary dwm(library);
    if (!dwm.load())
        return -1;
    const auto enableBlur =
        reinterpret_cast<TEnableBlurBehindWindow>(dwm.resolve("DwmEnableBlurBehindWindow"));
    if (!enableBlur) {
        dwm.unload();
        return -1;
    }
    // The region is the window manager's own kind of object, made by its graphics library.
    QLibrary gdi(QStringLiteral("gdi32.dll"));
    void* rgn = nullptr;
    TDeleteObject deleteObject = nullptr;
    if (gdi.load()) {
        // QRect's right and bottom are the last pixels inside, while the region's are the first
        // outside, hence the + 1: a right() of 9 is passed as 10.
        if (const auto createRectRgn =
                reinterpret_cast<TCreateRectRgn>(gdi.resolve("CreateRectRgn")))
            rgn =
                createRectRgn(region.left(), region.top(), region.right() + 1, region.bottom() + 1);
        deleteObject = reinterpret_cast<TDeleteObject>(gdi.resolve("DeleteObject"));
    }
    const TBlurBehind blur{flags, enable ? 1 : 0, rgn, transitionOnMaximized ? 1 : 0};
    const qint32 result = enableBlur(reinterpret_cast<void*>(window), &blur);
    // The region stays the caller's after the call, and must be deleted while the library holding
    // deleteObject is still loaded.
    if (rgn && deleteObject)
        deleteObject(rgn);
    gdi.unload();
    dwm.unload();
    return result;
}

// Blends from `corner` at the top left to `fill` towards the right and bottom, weighting by a
// quarter cosine wave in each direction. The label must have its final size, which sets the
// picture's.
void PaintGradient(const QColor& corner, const QColor& fill, QLabel* image)
{
    const int w = image->width(), h = image->height();
    QImage work(w, h, QImage::Format_RGB888);
    work.fill(fill);
    // A null image, as from a label of zero width or height, has no pixel to read.
    const QColor start = work.isNull() ? fill : work.pixelColor(0, 0);
    const int from[3] = {start.red(), start.green(), start.blue()};
    const int to[3] = {corner.red(), corner.green(), corner.blue()};
    for (int y = 0; y < h; ++y) {
        const double cy = std::cos(std::numbers::pi * y / (2.0 * h));
        // Rows are fetched one by one because each is padded to a multiple of four bytes.
        uchar* line = work.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Falls from 1 at the left to nearly 0 at the right. With red going from 172 to 241 in
            // a picture 200 wide, the top row has 241 at x = 0 and, at x = 100, 0.7071 * 69 + 172
            // = 220.8, stored as 221. The weight stays within 0 and 1, so no clamping is needed.
            const double cx = std::cos(std::numbers::pi * x / (2.0 * w));
            // nearbyint rounds halves to even in the default rounding mode.
            for (int c = 0; c < 3; ++c)
                line[3 * x + c] = uchar(std::nearbyint(cx * cy * (to[c] - from[c]) + from[c]));
        }
    }
    image->setPixmap(QPixmap::fromImage(work));
}

}  // namespace sifterra
