#pragma once
// The desktop services the windows use: dialogs, message boxes, opening files and web pages.
// Replaceable, so that tests record what a window asked instead of waiting for a person.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;
class QUrl;
class QWidget;

namespace sifterra {

// Opens a web address; the windows take it so that tests can record the address instead.
using TOpenWebPage = std::function<bool(const QString& address)>;
// sifterra::OpenWebPage: the desktop's default browser.
TOpenWebPage DefaultOpenWebPage();

// What the window asks of the desktop. The defaults use Qt's dialogs and services; tests
// replace them so that no modal dialog waits for a person.
struct TFormServices {
    // The folder picker: returns the folder chosen, or an empty text when cancelled.
    std::function<QString(QWidget* owner, const QString& title, const QString& start)> PickFolder;
    // The save dialog: starts with `name` and the 1-based filter entry `filter`, which it
    // updates when the user confirms. Asks itself before replacing the name it returns.
    std::function<bool(QWidget* owner, const QStringList& filters, QString& name, int& filter)>
        SaveFileName;
    std::function<void(QWidget* owner, const QString& text)> Information;
    std::function<void(QWidget* owner, const QString& text)> Error;
    std::function<bool(QWidget* owner, const QString& text)> Confirm;  // Yes / No
    std::function<std::optional<QString>(QWidget* owner, const QString& title,
                                         const QString& prompt, const QString& text)>
        AskText;
    // Starts the desktop's program for a file or folder and returns at once; `failed` runs
    // later, on the main thread and while `owner` lives, when none could be started.
    std::function<void(QObject* owner, const QUrl& url, std::function<void()> failed)> OpenUrl;
    // Web pages: the desktop's default browser.
    std::function<bool(const QString& address)> OpenWebPage;
    // A save that the reader stops taking for this long is given up.
    int SaveStallMs = 5000;

    static TFormServices Defaults();
};

// A file's own program (or "File not found." when it has gone), and the folder a file is in,
// through `services`; an error names the file when the desktop has no program for it.
void OpenFileWithDesktop(TFormServices& services, QWidget* owner, const QString& path);
void OpenFileLocation(TFormServices& services, QWidget* owner, const QString& path);

}  // namespace sifterra
