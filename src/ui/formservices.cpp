#include "ui/formservices.h"

#include "web/extensioninfo.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>

namespace sifterra {

namespace {

QString DialogTitle() { return QCoreApplication::applicationName(); }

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
    s.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    s.OpenWebPage = DefaultOpenWebPage();
    return s;
}

}  // namespace sifterra
