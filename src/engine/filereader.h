#pragma once
// Read-only file handle with 64-bit positions. Reports failures only through return values.

#include "engine/filestamp.h"
#include "engine/jobcontrol.h"

#include <QString>
#include <cstdint>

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
    int64_t FSizeAtOpen = -1;
    TFileStamp FStamp;
    int64_t FPosition = 0;  // where the file's offset stands, kept without asking the system
};

}  // namespace sifterra
