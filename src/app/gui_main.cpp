// sifterra [FOLDER]: the window program, with FOLDER in its folder edit. Qt's options pass
// through.
#include "platform/heaptuning.h"
#include "ui/mainform.h"
#include "ui/pictures.h"
#include "ui/statusform.h"

#include <QApplication>
#include <QIcon>

using namespace sifterra;

int main(int argc, char** argv)
{
    TuneHeapForWindow();
    QApplication app(argc, argv);
    // The application's name, not a display name: Qt would append that to every title.
    QCoreApplication::setApplicationName(QStringLiteral("Sifterra"));
    // Ties the windows to the installed menu entry (Wayland's app id), and gives every window
    // the installed icon, which the theme has sharp at each size; the picture the program
    // carries stands in when Sifterra runs from its build folder.
    QGuiApplication::setDesktopFileName(QStringLiteral(SIFTERRA_APP_ID));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(SIFTERRA_APP_ID), QIcon(Picture("product.png"))));

    TMainForm mainForm;
    // Qt has taken its own options out of argv; what is left is the folder.
    if (argc > 1)
        mainForm.SetStartFolder(TMainForm::FolderArgument(QByteArray(argv[1])));
    mainForm.show();
    // Created after the main window, hidden until a search ends with failures to report.
    auto* statusForm = new TStatusForm(&mainForm);
    mainForm.SetStatusForm(statusForm);
    return app.exec();
}
