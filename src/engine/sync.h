#pragma once
// Runs a piece of work on the main thread and waits for it.

#include <QObject>

#include <condition_variable>

class QEvent;

namespace sifterra {

// Posts an event made on a worker thread to an object on the main thread. The receiver calls
// AcceptPostedEvent first thing in its event handler: together they order the event's
// construction before its use in a way race checkers can see (they cannot see into Qt's queue).
void PostFromWorker(QObject* receiver, QEvent* event);
void AcceptPostedEvent();

// A main-thread object that receives events posted from workers. Every event reaches
// PostedEvent after AcceptPostedEvent, so no handler can forget it.
class TPostedEventReceiver : public QObject {
public:
    explicit TPostedEventReceiver(QObject* parent = nullptr) : QObject(parent) {}

protected:
    bool event(QEvent* e) final
    {
        AcceptPostedEvent();
        return PostedEvent(e);
    }
    // Handles one event; what a receiver does not handle goes to QObject::event.
    virtual bool PostedEvent(QEvent* e) { return QObject::event(e); }
};

class TIdSync {
public:
    TIdSync() = default;
    virtual ~TIdSync() = default;
    TIdSync(const TIdSync&) = delete;
    TIdSync& operator=(const TIdSync&) = delete;

    // The work; runs on the main thread.
    virtual void Deliver() = 0;

    // From a worker: queues Deliver on the main thread's event queue and returns when it has
    // run. Calls are served one at a time, in the order made and in order with posted events,
    // whenever the main thread processes events. From the main thread, or with no application
    // object, Deliver runs at once.
    void Synchronize();

    // Prepares the main thread's side of the hand-off. Call on the main thread, with the
    // application object in place, before any worker hands over; calling again is harmless.
    static void PrepareMainThread();

private:
    friend class TSyncReceiver;
    void DeliverAndRelease();

    std::condition_variable FDoneSignal;
    bool FDone = false;
};

}  // namespace sifterra
