#include "engine/sync.h"

#include <QCoreApplication>
#include <QThread>

namespace sifterra {

void TIdSync::Synchronize()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        Deliver();
        return;
    }
    QMetaObject::invokeMethod(app, [this] { Deliver(); }, Qt::BlockingQueuedConnection);
}

}  // namespace sifterra
