#pragma once
// Runs a piece of work on the main thread and waits for it.

#include <condition_variable>

class QEvent;
class QObject;

namespace sifterra {

// Posts an event made on a worker thread to an object on the main thread. The receiver calls
// AcceptPostedEvent first thing in its event handler: together they order the event's
// construction before its use in a way race checkers can see (they cannot see into Qt's queue).
void PostFromWorker(QObject* receiver, QEvent* event);
void AcceptPostedEvent();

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
