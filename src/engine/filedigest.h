#pragma once
// The MD5 text of one whole file, read in steps of DigestReadSize bytes.

#include "engine/filereader.h"
#include "engine/filestamp.h"
#include "engine/jobcontrol.h"

#include <QString>
#include <atomic>
#include <cstdint>

namespace sifterra {

// Sets `text` to the 32-character digest text and returns kFileDone, or leaves it empty and
// returns kFileNothing (stopped) or a failure code.
int CalcFileMd5(const QString& path, QString& text, TJobControl& control);
int CalcFileMd5(const TFileRef& file, QString& text, TJobControl& control);

// The digest of a file the listing stamped, for the duplicates digest: the same reads and
// result codes as CalcFileMd5, and kFileCannotRead when the file's size or modification time
// is not the listed one at the open or after the last read (it changed, and a digest of it
// would be a digest of no file that was ever there). Adds each step's bytes to `bytesDone`.
int CalcStampedFileMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                       TJobControl& control, std::atomic<int64_t>* bytesDone = nullptr);

// Bytes of a file's start compared before a whole digest.
inline constexpr int32_t FirstBlockSize = 4096;

// The MD5 of the first min(size, FirstBlockSize) bytes of a stamped file, checked as above.
// For a file no longer than FirstBlockSize this is the digest of the whole file.
int CalcStampedFirstBlockMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                             TJobControl& control);

}  // namespace sifterra
