// sifterra: the window program. No options of its own; Qt's own pass through.
#include "ui/mainform.h"
#include "ui/statusform.h"

#include <QApplication>

using namespace sifterra;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The application's name, not a display name: Qt would append that to every title.
    QCoreApplication::setApplicationName(QStringLiteral("Sifterra"));

    TMainForm mainForm;
    mainForm.show();
    // Created after the main window, hidden until a search ends with failures to report.
    auto* statusForm = new TStatusForm(&mainForm);
    mainForm.SetStatusForm(statusForm);
    return app.exec();
}
