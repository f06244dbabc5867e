#include "ui/formservices.h"

#include "platform/fileops.h"
#include "platform/text8.h"
#include "web/extensioninfo.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <memory>

namespace sifterra {

namespace {

QString DialogTitle() { return QCoreApplication::applicationName(); }

// The desktop's opener as a child whose exit status is watched: it answers only once it has
// found a program (or none), so its status is the one true report of failure.
void OpenWithDesktopOpener(QObject* owner, const QUrl& url, std::function<void()> failed)
{
    // A plain path where the URL says exactly that; a name that is not UTF-8 goes as its
    // percent-encoded URL, which keeps its bytes.
    const QString path = url.toLocalFile();
    const QString argument = url.isLocalFile() && QUrl::fromLocalFile(path) == url
                                 ? path
                                 : QString::fromLatin1(url.toEncoded());
    auto* opener = new QProcess(owner);
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({argument});
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    // The window ignores SIGPIPE; the programs it starts get the usual behaviour back.
    opener->setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
    auto done = std::make_shared<bool>(false);
    auto finish = [opener, done, failed = std::move(failed)](bool ok) {
        if (*done)
            return;
        *done = true;
        opener->deleteLater();
        if (!ok && failed)
            failed();
    };
    QObject::connect(opener, &QProcess::finished, opener,
                     [finish](int code, QProcess::ExitStatus status) {
                         finish(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish(false);
    });
    opener->start();
}

}  // namespace

TOpenWebPage DefaultOpenWebPage()
{
    return [](const QString& address) { return OpenWebPage(address); };
}

TFormServices TFormServices::Defaults()
{
    TFormServices s;
    s.PickFolder = [](QWidget* owner, const QString& title, const QString& start) {
        // Read-only: the picker offers no button that creates a folder.
        return QFileDialog::getExistingDirectory(owner, title, start,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    };
    s.SaveFileName = [](QWidget* owner, const QStringList& filters, QString& name, int& filter) {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(filters);
        if (filter >= 1 && filter <= filters.size())
            dialog.selectNameFilter(filters[filter - 1]);
        if (!name.isEmpty())
            dialog.selectFile(name);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        name = dialog.selectedFiles().first();
        filter = std::max(1, int(filters.indexOf(dialog.selectedNameFilter())) + 1);
        return !name.isEmpty();
    };
    s.Information = [](QWidget* owner, const QString& text) {
        QMessageBox::information(owner, DialogTitle(), text);
    };
    s.Error = [](QWidget* owner, const QString& text) {
        QMessageBox::critical(owner, DialogTitle(), text);
    };
    s.Confirm = [](QWidget* owner, const QString& text) {
        return QMessageBox::question(owner, DialogTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    s.AskText = [](QWidget* owner, const QString& title, const QString& prompt,
                   const QString& text) -> std::optional<QString> {
        bool ok = false;
        const QString answer =
            QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, text, &ok);
        if (!ok)
            return std::nullopt;
        return answer;
    };
    s.OpenUrl = OpenWithDesktopOpener;
    s.OpenWebPage = DefaultOpenWebPage();
    return s;
}

namespace {

// A file URL for any name: names that are not UTF-8 go as their percent-encoded bytes.
QUrl LocalFileUrl(const QString& path)
{
    for (const QChar c : path) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            return QUrl::fromEncoded("file://" + ToNativePath(path).toPercentEncoding("/"));
    }
    return QUrl::fromLocalFile(path);
}

// Opens a file or folder with its program; says so when the desktop has none.
void OpenWithDesktop(TFormServices& services, QWidget* owner, const QString& path)
{
    services.OpenUrl(owner, LocalFileUrl(path), [&services, owner, path] {
        services.Error(owner, QStringLiteral("Cannot open \"%1\": no program is associated with "
                                             "it, or it could not be started.")
                                  .arg(path));
    });
}

}  // namespace

void OpenFileWithDesktop(TFormServices& services, QWidget* owner, const QString& path)
{
    if (FileExists(path))
        OpenWithDesktop(services, owner, path);
    else
        services.Information(owner, QStringLiteral("File not found."));
}

void OpenFileLocation(TFormServices& services, QWidget* owner, const QString& path)
{
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (DirectoryExists(folder))
        OpenWithDesktop(services, owner, folder);
}

}  // namespace sifterra
