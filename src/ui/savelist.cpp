#include "ui/savelist.h"

#include "platform/fileops.h"
#include "platform/wholefile.h"
#include "ui/formservices.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>

namespace sifterra {

namespace {

// While a save waits for its reader, no window closes: the save works on what the windows
// hold. Input is held back too (the busy cursor shows why); paints and the desktop's pings
// are served.
class TCloseHold : public QObject {
public:
    TCloseHold() { QCoreApplication::instance()->installEventFilter(this); }
    ~TCloseHold() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched->isWidgetType()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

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
    QString reason;
    bool written = true;
    if (canSave()) {
        const QByteArray bytes = build(format);
        TWholeFileWriter writer;
        // A pipe's reader may be slow or stop reading: the windows keep painting and answering
        // the desktop meanwhile, and one that takes nothing for a while is given up.
        writer.StallLimitMs = services.SaveStallMs;
        TCloseHold hold;
        writer.Waiting = [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        written =
            writer.Open(target, reason) && writer.Write(bytes, reason) && writer.Commit(reason);
    }
    QGuiApplication::restoreOverrideCursor();
    if (!written)
        services.Error(owner, CannotCreateMessage(target, reason));
}

}  // namespace sifterra
