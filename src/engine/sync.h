#pragma once
// Runs a piece of work on the main thread and waits for it.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

// Where a thread waits for its hand-offs to be served, one at a time. Kept by an object that
// outlives every hand-off of that thread and is freed on the main thread (the worker), so the
// main thread can wake the waiter without a lock: one sleep and one wake per hand-off.
class TSyncWaiter {
    friend class TIdSync;
    std::atomic<uint32_t> FServed{0};  // hand-offs served so far
};

class TIdSync {
public:
    // `waiter`: where the calling thread waits; none: this object's own, which must then be
    // woken under its lock (the waiter may free it as soon as it sees the hand-off done).
    explicit TIdSync(TSyncWaiter* waiter = nullptr) : FWaiter(waiter) {}
    virtual ~TIdSync() = default;
    TIdSync(const TIdSync&) = delete;
    TIdSync& operator=(const TIdSync&) = delete;

    // The work; runs on the main thread.
    virtual void Deliver() = 0;

    // From a worker: queues Deliver for the main thread and returns when it has run. Calls
    // are served one at a time, in the order made, whenever the main thread processes events;
    // the main thread is woken once for all the calls that wait when it turns to them. From
    // the main thread, or with no application object, Deliver runs at once.
    void Synchronize();

    // Prepares the main thread's side of the hand-off. Call on the main thread, with the
    // application object in place, before any worker hands over; calling again is harmless.
    static void PrepareMainThread();

private:
    friend class TSyncReceiver;
    void DeliverAndRelease();

    std::mutex FOwnMutex;
    std::condition_variable FOwnSignal;
    TSyncWaiter* FWaiter;
    bool FDone = false;
};

}  // namespace sifterra
