#pragma once
// What a per-file operation of a worker needs of the worker: its stop flag and its progress rule.

namespace sifterra {

// Per-file result codes of the keyword search and the digest.
enum TFileResult : int {
    kFileDone = 1,
    kFileNothing = 0,  // not found, or stopped
    kFileNotFound = -1,
    kFileCannotOpen = -2,
    kFileCannotRead = -3,  // a read returned no bytes before the end
};

// The per-file result of an open that failed, or 0 when it succeeded (see TFileReader).
// Changed: the name no longer leads to the file that was listed (another file, a link, or the
// same file with another size or modification time).
enum class TOpenResult { Opened, NotFound, CannotOpen, Changed };
inline int OpenFailure(TOpenResult result)
{
    return result == TOpenResult::NotFound     ? kFileNotFound
           : result == TOpenResult::CannotOpen ? kFileCannotOpen
           : result == TOpenResult::Changed    ? kFileCannotRead
                                               : 0;
}

class TJobControl {
public:
    virtual ~TJobControl() = default;
    virtual bool Terminated() const = 0;
    // The worker's progress rule; wparam 1 listing, 2 keyword search, 3 digest.
    virtual void Progress(int wparam) = 0;
};

}  // namespace sifterra
