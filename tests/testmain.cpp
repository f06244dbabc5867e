#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef SIFTERRA_WIDGET_TESTS
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

// Hand-offs run on the main thread's event loop, so every test program has an application
// object; the window tests need one that can hold widgets.
int main(int argc, char** argv)
{
    // No display is needed: the windows are tested off screen unless the caller says otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and the digest cache go to folders of the test's own, never to the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    TTestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
