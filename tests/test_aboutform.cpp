/*
 * Checks the About window in two settings: alone, with the browser replaced by a list of
 * addresses, and opened from the main window's own button. The standalone tests each build a fresh
 * fixture that shows the form and waits until it is on screen, then read its controls, sample its
 * painted background or click its links. The test through the main window has to act from inside
 * the modal window's event loop, because the click that opens it returns only after it closes.
 */
#include "ui/aboutform.h"
#include "ui/mainform.h"
#include "web/cc.h"
#include "web/machinetext.h"
#include "web/storedtexts.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace sifterra;

namespace {

// The window with the browser replaced by a list of the addresses it was asked to open.
struct TAbout {
    // Declared before the form, so the list exists before the callback can be called and is
    // destroyed after the form.
    QStringList Opened;
    // The callback holds this object's address, so a fixture must stay where it was built: a copy
    // or a move would leave the form writing to the old one.
    TAboutForm Form{nullptr, [this](const QString& address) {
                        Opened << address;
                        return true;
                    }};

    TAbout()
    {
        Form.show();
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Form));
    }
    QColor Pixel(int x, int y) { return Form.BakImage->pixmap().toImage().pixelColor(x, y); }
};

}  // namespace

TEST(AboutForm, ShowsTheProductTheVersionAndTheLinkTexts)
{
    TAbout w;
    EXPECT_EQ(w.Form.windowTitle(), QStringLiteral("About..."));
    EXPECT_EQ(w.Form.size(), QSize(400, 170));
    EXPECT_EQ(w.Form.minimumSize(), w.Form.maximumSize());  // not resizable
    EXPECT_EQ(w.Form.ProdNameLabel->text(), QStringLiteral("  Sifterra  "));
    // The home address without its first seven characters.
    EXPECT_EQ(DecodeStoredText(StoredHomeAddress), QStringLiteral("https://sifterra.example/"));
    EXPECT_EQ(w.Form.TolvaneLabel->text(), QStringLiteral("  sifterra.example/  "));
    EXPECT_EQ(w.Form.InfoLabel->text(),
              QStringLiteral(
                  "version 2.2 (build 022000)\r\n\r\nFinds file names, words and duplicates\r\n"
                  "Made by the Sifterra project"));
    EXPECT_EQ(w.Form.HomeBt->toolTip(), QStringLiteral("Visit our home page"));
    EXPECT_EQ(w.Form.DonateBt->toolTip(), QStringLiteral("Support Sifterra today!"));
    EXPECT_EQ(w.Form.ContactBt->toolTip(), QStringLiteral("Send us your comments or suggestions"));
    EXPECT_EQ(w.Form.HomeBt->text(), QStringLiteral("Home"));
    EXPECT_EQ(w.Form.DonateBt->text(), QStringLiteral("Donate"));
    EXPECT_TRUE(w.Form.ContactBt->text().isEmpty());
    EXPECT_FALSE(w.Form.IconImage->pixmap().isNull());
    EXPECT_FALSE(w.Form.TolvaneImage->pixmap().isNull());
}

TEST(AboutForm, WithoutTheBlurFunctionItTakesThePlainLook)
{
    // No library, and a library without the function.
    EXPECT_EQ(EnableBlurBehind(0, true, QRect(50, 0, 300, 50), 3, false), -1);
    // The C library loads but has no blur function, so this call gets past loading and fails at
    // the lookup.
    EXPECT_EQ(
        EnableBlurBehind(0, true, QRect(50, 0, 300, 50), 3, false, QStringLiteral("libc.so.6")),
        -1);

    TAbout w;
    EXPECT_EQ(w.Form.palette().color(QPalette::Window), QColor(240, 240, 240));
    EXPECT_FALSE(w.Form.GlassFrameEnabled());
    EXPECT_FALSE(w.Form.GoldPanel->isVisible());
    EXPECT_EQ(w.Form.BakImage->pixmap().size(), QSize(200, 100));  // painted all the same
}

TEST(AboutForm, GradientFadesFromTheCornerToThePanelColour)
{
    TAbout w;
    struct Case {
        int x, y;
        QColor colour;
    };
    // The corner colour's weight is the product of a cosine for each axis, falling from 1 to
    // almost 0 across the control. For red, from 241 to 172, halfway along one side gives 172 + 69
    // * 0.707 = 220.8, so 221. Halfway along both the weight is 0.5; 206.5 becomes 206 and green's
    // 203.5 becomes 204, so halves go to the even number.
    const Case cases[] = {
        {0, 0, QColor(241, 240, 239)},    {100, 0, QColor(221, 219, 216)},
        {0, 50, QColor(221, 219, 216)},   {100, 50, QColor(206, 204, 200)},
        {199, 99, QColor(172, 167, 162)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.Pixel(c.x, c.y), c.colour) << c.x << "," << c.y;

    // Any image takes the size of its control; a 2 x 1 image from black to white.
    QLabel small;
    small.resize(2, 1);
    PaintGradient(Qt::white, Qt::black, &small);
    const QImage image = small.pixmap().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    // Column 1 of 2 is halfway across, hence the angle pi/4; the last column stops short of the
    // end colour.
    EXPECT_EQ(image.pixelColor(1, 0), QColor(180, 180, 180));  // cos(pi/4) * 255 = 180.3
}

TEST(AboutForm, EachLinkOpensItsAddress)
{
    TAbout w;
    // Built by the program's own functions because it depends on the machine; the prefix check
    // keeps an empty or malformed address from matching itself.
    const QString contact = ContactAddress(GetMachineString());
    ASSERT_TRUE(contact.startsWith(QStringLiteral("https://sifterra.example/contact/?app=")));
    struct Case {
        QWidget* control;
        QString address;
    };
    const Case cases[] = {
        {w.Form.TolvaneLabel, QStringLiteral("https://sifterra.example/")},
        {w.Form.HomeBt, QStringLiteral("https://sifterra.example/home/")},
        {w.Form.DonateBt, QStringLiteral("https://sifterra.example/donate/")},
        {w.Form.ContactBt, contact},
    };
    for (const Case& c : cases) {
        // Emptied for each control, so the comparison also catches a click that opens nothing or
        // opens two addresses.
        w.Opened.clear();
        QTest::mouseClick(c.control, Qt::LeftButton);
        EXPECT_EQ(w.Opened, QStringList{c.address}) << c.control->objectName().toStdString();
    }
}

TEST(AboutForm, AboutButtonShowsAFreshModalWindowAndFreesItAfterwards)
{
    QStringList opened;
    TMainForm main;
    // Set before the click, so the About window's link reaches this list and no browser starts.
    main.Services.OpenWebPage = [&](const QString& address) {
        opened << address;
        return true;
    };
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The second round shows that the button still works after the first window has been closed
    // and freed.
    for (int showing = 0; showing < 2; ++showing) {
        QString title;
        bool modal = false;
        // Queued before the click, which blocks while the modal window is open; the window's own
        // event loop then runs it.
        QTimer::singleShot(0, &main, [&] {
            auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
            // With no About window active, the title stays empty and the checks after the click
            // fail.
            if (!about)
                return;
            title = about->windowTitle();
            modal = about->isModal();
            about->HomeBtClick();
            // Ends the modal loop; without it the click below would never return.
            about->close();
        });
        QTest::mouseClick(main.AboutBt, Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("About..."));
        EXPECT_TRUE(modal);
        // Closing alone would leave a hidden child of the main window behind after each showing.
        EXPECT_TRUE(main.findChildren<TAboutForm*>().isEmpty());
    }
    EXPECT_EQ(opened, QStringList(2, QStringLiteral("https://sifterra.example/home/")));
}

// Of all the program's speed buttons only the main window's About button is flat.
TEST(AboutForm, OnlyTheMainWindowsAboutButtonIsFlat)
{
    TAbout w;
    TMainForm main;
    QList<QToolButton*> buttons = w.Form.findChildren<QToolButton*>();
    // Fixes the number of buttons in the About window, so the loop cannot pass by finding none
    // there.
    ASSERT_EQ(buttons.size(), 3);
    buttons += main.findChildren<QToolButton*>();
    for (const QToolButton* b : std::as_const(buttons))
        EXPECT_EQ(b->autoRaise(), b->objectName() == QStringLiteral("AboutBt"))
            << b->objectName().toStdString();
}
