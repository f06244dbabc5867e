// The main window's place across starts, under a real X server and window manager
// (tests/xserver.sh starts both): off screen there is no frame to mix up with the client area.

#include "testtree.h"
#include "testwindow.h"
#include "ui/mainform.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// The window manager has taken the window in: it has told the frame it drew around it.
bool Framed(QWidget& window)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window.winId()), "_NET_FRAME_EXTENTS"});
    return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains(" = ");
}

QString SavedPlace()
{
    QSettings settings(TMainForm::SettingsFile(), QSettings::IniFormat);
    return settings.value("Window/Place").toString();
}

}  // namespace

// Started, closed and started again three times, the window comes back where it was put, and
// the place it saves stays the same.
TEST(WindowPlace, RestoredExactlyAcrossStarts)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server with a window manager: run through tests/xserver.sh";
    TConfigHome config;
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    {
        QSettings settings(TMainForm::SettingsFile(), QSettings::IniFormat);
        settings.setValue("Window/Place", "381,138,640,480");
    }
    const QRect place(381, 138, 640, 480);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        TTestWindow w(home);
        // Framed by the window manager, and placed.
        const bool placed =
            RunUntil([&] { return w.Form.geometry() == place && Framed(w.Form); }, 20000);
        EXPECT_TRUE(placed) << "client " << w.Form.geometry().x() << "," << w.Form.geometry().y()
                            << ", frame " << w.Form.frameGeometry().x() << ","
                            << w.Form.frameGeometry().y();
        w.Form.close();
        EXPECT_EQ(SavedPlace(), "381,138,640,480");
    }
}
