#include "ui/savelist.h"

#include "platform/fileops.h"
#include "ui/formservices.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace sifterra {

QStringList SaveFilters()
{
    const QStringList parts = QString::fromLatin1(kSaveFilter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i];
    return filters;
}

void SaveListToFile(QWidget* owner, TFormServices& services, QString& lastName, int& lastFilter,
                    const std::function<bool()>& canSave,
                    const std::function<QByteArray(TListFormat)>& build)
{
    if (!canSave())
        return;
    QString name = lastName;
    int filter = lastFilter;
    if (!services.SaveFileName(owner, SaveFilters(), name, filter))
        return;
    const TListFormat format = filter == 2 ? TListFormat::Txt : TListFormat::Csv;
    const QString target = CompleteExtension(name, format);
    lastName = target;
    lastFilter = filter;
    // The dialog confirmed only the name as typed: a file that exists under the completed
    // name is replaced only when the user agrees.
    if (target != name && (FileExists(target) || FileIsLink(target)) &&
        !services.Confirm(
            owner, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target)))
        return;

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();  // the closed dialog is repainted away
    QString error;
    bool written = true;
    if (canSave())
        written = WriteListFile(target, build(format), error);
    QGuiApplication::restoreOverrideCursor();
    if (!written)
        services.Error(owner, error);
}

}  // namespace sifterra
