#pragma once
// Read-only file handle with 64-bit positions. Reports failures only through return values.

#include "engine/filestamp.h"
#include "engine/jobcontrol.h"
#include "platform/longpath.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace sifterra {

// Where a file is: its full path and, when the caller has its folder open, that folder and the
// file's name in it, which spares the system walking the whole path again for every file.
struct TFileRef {
    const QString& Path;
    int DirFd = -1;                    // an open folder, or -1: use Path
    const QByteArray* Name = nullptr;  // native name inside DirFd
    // The folder's listing has just seen a regular file under Name: it is opened without a look
    // first (the look after the open still refuses anything else).
    bool ListedRegular = false;
    // The folder is on a file system where a regular file's read comes back short only at its
    // end (ShortReadIsEnd): a small file is then read whole without a look at its size.
    bool ShortReadIsEnd = false;
    // The folder is on a file system whose sizes say nothing of the bytes (/proc, /sys): a read
    // that comes back short there is the file's end, not a failure.
    bool SizeSaysNothing = false;
};

class TFileReader {
public:
    static constexpr intptr_t kInvalidHandle = -1;

    TFileReader() = default;
    ~TFileReader() { CloseFile(); }
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // Opens an existing regular file for reading. Anything else (a folder, FIFO, socket or
    // device) fails at once: the open never blocks, so a FIFO cannot hang a worker.
    bool OpenFile(const QString& fileName);

    using TOpenResult = sifterra::TOpenResult;
    // The same open, telling a path that names no existing file (missing, a broken link, a
    // folder) from a file that exists but cannot be read. Costs no extra system call when the
    // open succeeds, so the per-file searches need no separate existence test.
    TOpenResult OpenExisting(const QString& fileName);
    TOpenResult OpenExisting(const TFileRef& file);
    // Opens the file the listing stamped, never through a link: the name must still lead to a
    // regular file of the same device, inode, size and modification time, or the answer is
    // Changed (gone: NotFound). Used wherever what is read must be what was listed.
    TOpenResult OpenListed(const TFileRef& file, const TFileStamp& listed);
    // Opens the file as OpenExisting does and reads its first bytes into `buffer`, at most
    // `count` and never more than the size the open saw; `got` receives how many. A file the
    // listing has just seen as regular, in a folder on a file system where only a file's end
    // cuts a read short, takes one open and one read and no look: the read is positioned, which a
    // FIFO, socket or terminal put in its place refuses without giving up a byte, and only a
    // read that fills the buffer is followed by the look (so nothing more is read from a
    // device). SizeAtOpen() is then `got` when the read came back short, and StampAtOpen() is
    // not known. The failure, if any: a read that fails is CannotRead.
    std::optional<TFileResult> OpenAndRead(const TFileRef& file, void* buffer, int32_t count,
                                           int32_t& got);
    // Opens the file the listing stamped and reads its first `count` bytes (no more than its
    // listed size) into `buffer`, then looks at the descriptor: Opened only when it is that
    // file, as listed, after the read, so the bytes are the listed file's and StampAtOpen() is
    // what it was once read. The name is opened at once, as a name listed as a regular file is
    // for the word search: never through a link, never waiting, and a FIFO or socket put in its
    // place since refuses the positioned read without giving up a byte. That spares the look
    // before the open and the one between the open and the read: 4 system calls, not 6, for a
    // file read whole. The file is closed again in every case (Opened: it was read). A read that
    // fails on the listed file sets `readFailed` (CannotRead).
    TOpenResult OpenListedAndRead(const TFileRef& file, const TFileStamp& listed, void* buffer,
                                  int32_t count, bool& readFailed);
    // The file as the open found it: size, identity and times.
    const TFileStamp& StampAtOpen() const { return FStamp; }
    // The file's length as the open found it.
    int64_t SizeAtOpen() const { return FSizeAtOpen; }
    void CloseFile();

    // Bytes read at the current position (0 at the end of the file or on failure).
    int32_t Read(void* buffer, int32_t count);
    // Origin 0: from the beginning, 1: from the current position, 2: from the end.
    // Returns the new position, or -1 when the move fails (the position is then unchanged).
    int64_t Seek(int64_t offset, int origin);

    int64_t Position() { return Seek(0, 1); }
    void SetPosition(int64_t value) { Seek(value, 0); }
    int64_t Size();

    intptr_t HFileRes = kInvalidHandle;

private:
    TOpenResult Open(const TFileRef& file, const TFileStamp* listed);
    // The folder and name a file is opened through; a long path's folder is opened for it.
    struct TNamePlace {
        std::optional<TParentDir> Parent;
        int DirFd = -1;
        const char* Name = nullptr;
    };
    // Closes what was open and finds where `file` is.
    std::optional<TOpenResult> Place(const TFileRef& file, TNamePlace& at);
    // Takes the open `fd` after a look at it (fstat): only a regular file, and when `listed`
    // is given, only that file.
    TOpenResult Adopt(int fd, const TFileStamp* listed);
    int64_t FSizeAtOpen = -1;
    TFileStamp FStamp;
    // Where the next read starts. Reads are positioned, so the position is this reader's alone
    // and a move costs no system call (save one to the end).
    int64_t FPosition = 0;
};

}  // namespace sifterra
