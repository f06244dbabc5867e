#pragma once
// The MD5 text of one whole file, read in steps of DigestReadSize bytes.

#include "engine/filereader.h"
#include "engine/filestamp.h"
#include "engine/jobcontrol.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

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

class TLaneDigest;

// One file of several digested at once.
struct TStampedFile {
    const QString* Path;
    TFileStamp Listed;
};
// Called once for each file as it ends: its index in the list, the result code and, for
// kFileDone, the digest.
using TDigestAnswer = std::function<void(size_t index, int code, const uint8_t digest[16])>;

// Digests the first min(size, limit) bytes of each file, as CalcStampedFileMd5 (limit: the whole
// file) or CalcStampedFirstBlockMd5 (limit FirstBlockSize) would, with the same reads, checks,
// result codes and digests, but several files at once in the lanes of `lanes`: each lane holds
// one open file, and a lane whose file ends takes the next file while the others go on. Answers
// come in the order files end. When stopped, the files being read are answered kFileNothing and
// the files not yet begun are not answered. With one lane, or one file, files go one by one
// through the scalar unit.
void CalcStampedFilesMd5(const std::vector<TStampedFile>& files, int64_t limit, TLaneDigest& lanes,
                         TJobControl& control, std::atomic<int64_t>* bytesDone,
                         const TDigestAnswer& answer);

}  // namespace sifterra
