#pragma once
// The outcome of a per-file operation of a worker, and what the operation needs of the worker:
// its stop flag and its progress rule.

#include <cerrno>
#include <optional>

namespace sifterra {

// The outcome of a per-file operation of the keyword search and the digest.
enum class TFileResult {
    Done,
    Nothing,  // not found, or stopped
    NotFound,
    CannotOpen,
    CannotRead,  // a read returned no bytes before the end, or the file changed
};

// The per-file result of an open that failed, or none when it succeeded (see TFileReader).
// Changed: the name no longer leads to the file that was listed (another file, a link, or the
// same file with another size or modification time). NotRegular: a FIFO, socket or device,
// which is never opened; the searches pass it by without a word, as `grep -r` does.
enum class TOpenResult { Opened, NotFound, CannotOpen, Changed, NotRegular };
inline std::optional<TFileResult> OpenFailure(TOpenResult result)
{
    switch (result) {
    case TOpenResult::NotFound:
        return TFileResult::NotFound;
    case TOpenResult::CannotOpen:
        return TFileResult::CannotOpen;
    case TOpenResult::Changed:
        return TFileResult::CannotRead;
    case TOpenResult::NotRegular:
        return TFileResult::Nothing;
    case TOpenResult::Opened:
        break;
    }
    return std::nullopt;
}

// A look at a name, or an open of it, that failed with `error`: gone, a broken link or a loop
// is no such file; anything else (no search right on a folder on the way, an I/O error) means
// the file is there but out of reach.
inline TOpenResult NameFailure(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? TOpenResult::NotFound
                                                                : TOpenResult::CannotOpen;
}

class TJobControl {
public:
    virtual ~TJobControl() = default;
    virtual bool Terminated() const = 0;
    // The worker's progress rule; wparam 1 listing, 2 keyword search, 3 digest.
    virtual void Progress(int wparam) = 0;
};

}  // namespace sifterra
