#pragma once
// Runs a piece of work on the main thread and waits for it.

namespace sifterra {

class TIdSync {
public:
    TIdSync() = default;
    virtual ~TIdSync() = default;
    TIdSync(const TIdSync&) = delete;
    TIdSync& operator=(const TIdSync&) = delete;

    // The work; runs on the main thread.
    virtual void Deliver() = 0;

    // From a worker: queues Deliver on the main thread's event loop and returns when it has run.
    // Calls are served one at a time in the order made, whenever the main thread processes
    // events. From the main thread (or with no application object) Deliver runs at once.
    void Synchronize();
};

}  // namespace sifterra
