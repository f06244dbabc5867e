#pragma once
// What a command over listed files shares, the checked deletion and the actions on sets alike:
// it runs on a thread of its own (the window only starts it, polls its progress and takes the
// outcomes), counts the files it has handled, and stops before the next file or within the
// comparison under way.

#include "search/membercheck.h"

#include <atomic>
#include <thread>

namespace sifterra {

class TFileCommand {
public:
    TFileCommand(const TFileCommand&) = delete;
    TFileCommand& operator=(const TFileCommand&) = delete;

    // Runs the command on a thread of its own.
    void Start()
    {
        FThread = std::thread([this] { Run(); });
    }
    // Runs it on this thread (tests).
    virtual void Run() = 0;
    // Asks the command to stop before the next file, or within the comparison under way.
    void Stop() { FStop.store(true, std::memory_order_relaxed); }
    bool StopRequested() const { return FStop.load(std::memory_order_relaxed); }
    // Every file was handled; the outcomes may then be read (after Join() for a started
    // command).
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    void Join()
    {
        if (FThread.joinable())
            FThread.join();
    }
    int FilesDone() const { return FDone.load(std::memory_order_relaxed); }
    int FilesTotal() const { return FTotal; }

    // The size of one comparison read; the stop flag is looked at between reads.
    static constexpr int kChunk = TCopyCheck::kChunk;

protected:
    TFileCommand() = default;
    // The command's own destructor stops and joins first (StopAndJoin): the thread runs its Run.
    virtual ~TFileCommand() = default;
    void StopAndJoin()
    {
        Stop();
        Join();
    }
    void FileDone() { FDone.fetch_add(1, std::memory_order_relaxed); }
    // At the end of Run: the buffers go, and Finished() says so.
    void MarkFinished()
    {
        FCopies.Release();
        FFinished.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> FStop{false};  // before FCopies, which looks at it
    std::atomic<bool> FFinished{false};
    std::atomic<int> FDone{0};
    std::thread FThread;

protected:
    int FTotal = 0;
    TCopyCheck FCopies{FStop};
};

}  // namespace sifterra
