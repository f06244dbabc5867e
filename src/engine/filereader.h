#pragma once
// Read-only file handle with 64-bit positions. Reports failures only through return values.

#include <QString>
#include <cstdint>

namespace sifterra {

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
};

}  // namespace sifterra
