#include "engine/sync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>

#include <mutex>
#include <thread>

namespace sifterra {

namespace {

// Static initialisation runs on the thread that runs main().
const std::thread::id gMainThreadId = std::this_thread::get_id();

// Guards every TIdSync's done flag. Taken around the post and the delivery, it also makes the
// hand-over of the object's data visible to race checkers, which cannot see into Qt's queue.
std::mutex gSyncMutex;

const QEvent::Type kSyncEventType = QEvent::Type(QEvent::registerEventType());

class TSyncEvent : public QEvent {
public:
    explicit TSyncEvent(TIdSync* sync) : QEvent(kSyncEventType), Sync(sync) {}
    TIdSync* const Sync;
};

}  // namespace

// Lives on the main thread and runs the deliveries posted to it.
class TSyncReceiver : public TPostedEventReceiver {
public:
    explicit TSyncReceiver(QObject* parent) : TPostedEventReceiver(parent) {}

protected:
    bool PostedEvent(QEvent* e) override
    {
        if (e->type() != kSyncEventType)
            return QObject::event(e);
        static_cast<TSyncEvent*>(e)->Sync->DeliverAndRelease();
        return true;
    }
};

namespace {
// Created on the main thread; owned by the application object.
QPointer<TSyncReceiver> gReceiver;
}  // namespace

void PostFromWorker(QObject* receiver, QEvent* event)
{
    // Held across the post: workers posting at once change Qt's queue under a lock that race
    // checkers cannot see, as Synchronize's post does.
    std::lock_guard lock(gSyncMutex);
    QCoreApplication::postEvent(receiver, event);
}

void AcceptPostedEvent() { std::lock_guard lock(gSyncMutex); }

void TIdSync::PrepareMainThread()
{
    if (!gReceiver && QCoreApplication::instance())
        gReceiver = new TSyncReceiver(QCoreApplication::instance());
}

void TIdSync::DeliverAndRelease()
{
    const auto release = qScopeGuard([this] {
        // Notify under the lock: once the worker sees FDone it may free this object.
        std::lock_guard lock(gSyncMutex);
        FDone = true;
        FDoneSignal.notify_one();
    });
    Deliver();
}

void TIdSync::Synchronize()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || std::this_thread::get_id() == gMainThreadId) {
        Deliver();
        return;
    }
    TSyncReceiver* receiver = gReceiver.data();
    if (!receiver)
        qFatal("TIdSync: a worker handed over before PrepareMainThread ran");
    auto* event = new TSyncEvent(this);
    std::unique_lock lock(gSyncMutex);
    FDone = false;
    QCoreApplication::postEvent(receiver, event);
    FDoneSignal.wait(lock, [this] { return FDone; });
}

}  // namespace sifterra
