#pragma once
// A file descriptor closed when its owner goes: a folder kept open for *at calls, a file being
// checked.

#include <unistd.h>

namespace sifterra {

class TOwnedFd {
public:
    explicit TOwnedFd(int fd = -1) : FFd(fd) {}
    ~TOwnedFd() { Reset(); }
    TOwnedFd(const TOwnedFd&) = delete;
    TOwnedFd& operator=(const TOwnedFd&) = delete;

    int Get() const { return FFd; }
    // Closes the one held, then holds `fd`.
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }
    // Hands the descriptor over: no longer closed by this owner.
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Where a function that opens a descriptor for the caller puts it (held from then on).
    int* Receive()
    {
        Reset();
        return &FFd;
    }

private:
    int FFd;
};

}  // namespace sifterra
