#include "engine/sync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>

#include <chrono>
#include <deque>
#include <linux/futex.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace sifterra {

namespace {

// Static initialisation runs on the thread that runs main().
const std::thread::id gMainThreadId = std::this_thread::get_id();

// Guards the queue of hand-offs waiting for the main thread, and the posts from workers. Taken
// around the queueing and the taking, it also makes the hand-over of the object's data visible
// to race checkers, which cannot see into Qt's queue.
std::mutex gSyncMutex;
// Hand-offs waiting, in the order made, and whether an event that serves them is on its way:
// the main thread is woken once for all that arrive before it turns to them, not once each.
std::deque<TIdSync*> gWaiting;
bool gServePosted = false;

const QEvent::Type kSyncEventType = QEvent::Type(QEvent::registerEventType());
constexpr std::chrono::milliseconds kServeTurn{4};

// Asks the main thread to serve the hand-offs waiting.
class TSyncEvent : public QEvent {
public:
    TSyncEvent() : QEvent(kSyncEventType) {}
};

// The waiting of a hand-off: straight to the kernel, without the spinning and yielding a
// portable wait does first, which on two busy cores only takes time from the main thread.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
              nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
}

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
        // Serves those waiting now; one that arrives meanwhile posts the next event, so a
        // delivery that lets events run (a modal box) cannot leave a hand-off unserved.
        size_t count;
        {
            std::lock_guard lock(gSyncMutex);
            gServePosted = false;
            count = gWaiting.size();
        }
        // A turn takes in hand-offs for a few milliseconds at most; the rest are served in the
        // next turn, after the window has had its events.
        const auto until = std::chrono::steady_clock::now() + kServeTurn;
        for (size_t i = 0; i < count; ++i) {
            TIdSync* sync;
            {
                std::lock_guard lock(gSyncMutex);
                if (gWaiting.empty())
                    break;
                if (i > 0 && std::chrono::steady_clock::now() > until) {
                    if (!gServePosted) {
                        gServePosted = true;
                        QCoreApplication::postEvent(this, new TSyncEvent);
                    }
                    break;
                }
                sync = gWaiting.front();
                gWaiting.pop_front();
            }
            sync->DeliverAndRelease();
        }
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
        if (TSyncWaiter* waiter = FWaiter) {
            // The waiter outlives this call (see TSyncWaiter); this object may not.
            waiter->FServed.fetch_add(1, std::memory_order_release);
            FutexWake(waiter->FServed);
        } else {
            // Notify under the lock: once the worker sees FDone it may free this object.
            std::lock_guard lock(FOwnMutex);
            FDone = true;
            FOwnSignal.notify_one();
        }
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
    const auto queue = [&] {
        std::lock_guard lock(gSyncMutex);
        gWaiting.push_back(this);
        if (!gServePosted) {
            gServePosted = true;
            QCoreApplication::postEvent(receiver, new TSyncEvent);
        }
    };
    if (TSyncWaiter* waiter = FWaiter) {
        const uint32_t served = waiter->FServed.load(std::memory_order_relaxed);
        queue();
        while (waiter->FServed.load(std::memory_order_acquire) == served)
            FutexWait(waiter->FServed, served);
        return;
    }
    std::unique_lock done(FOwnMutex);
    FDone = false;
    queue();
    FOwnSignal.wait(done, [this] { return FDone; });
}

}  // namespace sifterra
