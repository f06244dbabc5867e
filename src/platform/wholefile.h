#pragma once
#include <QByteArray>
#include <QString>

#include <functional>

namespace sifterra {

// Creates or replaces a file with the bytes written to it, all or nothing.
//
// A regular file (or one that does not exist yet) is replaced: the bytes go to a temporary file
// beside it (beside the file a link points to, so the link stays a link), are flushed to disk,
// and Commit renames the temporary file over it, with the old file's permission bits and owner.
// Where that cannot be done (no right to create a file in the folder; an owner that could not be
// kept; a file with other hard links) the file is written in place, but only at Commit: the new
// size is reserved first, the old bytes are kept in memory, and on any failure they are put back
// and the old size restored. A FIFO or device is opened without blocking and written directly;
// a FIFO that no program reads is refused at once, and one whose reader stops taking bytes
// can be given up (StallLimitMs). A name for an open descriptor of this program ("/dev/stdout",
// "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N") is written to as that descriptor, in the
// place it stands at: nothing is created, truncated or renamed. A file replaced keeps its
// permission bits, owner, extended attributes and ACLs. On failure the reason holds the
// system's message (Error() its number) and no temporary file is left.
class TWholeFileWriter {
public:
    TWholeFileWriter() = default;
    ~TWholeFileWriter();  // without Commit: the temporary file goes, the old file stays
    TWholeFileWriter(const TWholeFileWriter&) = delete;
    TWholeFileWriter& operator=(const TWholeFileWriter&) = delete;

    // Asked when a signal interrupts a write that waits (a FIFO whose reader does not read):
    // true gives up the writing as a failure, false waits on. Unset: waits on.
    std::function<bool()> Interrupted;
    // A FIFO or device that takes no byte for this many milliseconds is given up as a failure;
    // negative: waits on.
    int StallLimitMs = -1;
    // Runs every few milliseconds while a FIFO or device takes no bytes, so that a window can
    // answer meanwhile. Unset: the writing just waits.
    std::function<void()> Waiting;
    // A descriptor that turns readable when Interrupted should be asked again (the read end of
    // a signal's self-pipe; it is drained here): a signal that lands just before a wait still
    // ends it. -1: none.
    int WakeFd = -1;

    // Whether Open could succeed now, without creating anything: the folder that would hold the
    // file exists and takes a new file, or the file exists and may be written. Lets a caller
    // fail before long work whose result would have nowhere to go.
    static bool CanOpen(const QString& path, QString& reason);
    // Whether a name stands for an open descriptor of this program ("/dev/stdout", ...).
    static bool NamesDescriptor(const QString& path);

    bool Open(const QString& path, QString& reason);
    bool Write(const char* data, qsizetype size, QString& reason);
    bool Write(const QByteArray& bytes, QString& reason);  // shares the bytes where it keeps them
    bool Commit(QString& reason);
    // Ends the writing without Commit: a file stays as it was (bytes already handed to a FIFO or
    // a descriptor stay handed over).
    void Discard() { Abandon(); }
    // The temporary file the bytes go to until Commit, while there is one (else empty).
    const QByteArray& TemporaryPath() const { return FTemp; }
    // The system's error number of the last failure (EPIPE: the reader has gone).
    int Error() const { return FError; }

private:
    enum class TMode { Closed, Replace, InPlace, Direct };

    void Abandon();
    int WriteDirect(const char* data, qsizetype size, QString& reason);
    bool CommitInPlace(QString& reason);
    bool OpenDescriptor(int fd, QString& reason);
    bool Fail(int err, QString& reason);

    TMode FMode = TMode::Closed;
    QByteArray FTarget;     // the file itself, links followed
    QByteArray FTemp;       // Replace: the temporary file beside it
    QByteArray FPending;    // InPlace: what Commit writes
    bool FCreated = false;  // InPlace: the file did not exist; it goes again on failure
    int FFd = -1;
    int FError = 0;
};

// The whole file in one call.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString& reason);

}  // namespace sifterra
