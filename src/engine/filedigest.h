#pragma once
// What the duplicates digest reads of a file: the file with all its names (TDigestItem), opened
// only while it is the file the listing saw (OpenItem), its first block digested in lanes
// (DigestFirstBlocks), and the check after its last read (CheckReadUnchanged). Also the MD5 text
// of one whole file, read in steps of DigestReadSize bytes.

#include "engine/filereader.h"
#include "engine/filestamp.h"
#include "engine/handoff.h"
#include "engine/jobcontrol.h"
#include "platform/ownedfd.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace sifterra {

// Sets `text` to the 32-character digest text and returns Done, or leaves it empty and returns
// Nothing (stopped) or a failure.
TFileResult CalcFileMd5(const QString& path, QString& text, TJobControl& control);
TFileResult CalcFileMd5(const TFileRef& file, QString& text, TJobControl& control);

// Another name of a file (a hard link), and the index its answer carries when it is the one
// read.
struct TDigestName {
    QString Path;
    int32_t Index = -1;
};

// One file the duplicates digest reads: its first name, what the listing saw of it, and its
// other names, each tried in turn when the one before is gone or no longer leads to the file.
struct TDigestItem {
    QString Path;
    TFileStamp Stamp;
    int32_t Index = -1;
    std::vector<TDigestName> Others;
};

// Called once for each item as it ends: its position in the list and its answer (Index: the
// name that was read, or the first name when none could be).
using TDigestAnswer = std::function<void(size_t item, TDigestResult& result)>;

// Bytes of a file's start compared before files are compared whole.
inline constexpr int32_t FirstBlockSize = 4096;

class TLaneDigest;
class TFolderCache;

// Opens the first of the item's names that still leads to the listed file (same device,
// inode, size and modification time, not through a link); the failure of the last name tried
// otherwise. `index` tells which name was opened.
TFileResult OpenItem(TFileReader& reader, const TDigestItem& item, TFolderCache* folders,
                     int32_t& index);

// OpenItem and a read of the first `count` bytes (no more than its size) into `buffer` at once,
// by TFileReader::OpenListedAndRead, the file closed again: `result` gets the outcome (Code),
// the name tried last (Index) and the file as it was after the read (Read).
void ReadItem(const TDigestItem& item, TFolderCache* folders, void* buffer, int32_t count,
              TDigestResult& result);

// After the last read of a file opened as listed: Done when it is still the listed file
// (CannotRead when it was written meanwhile), with what it was then in `result.Read`.
TFileResult CheckReadUnchanged(const TFileReader& reader, const TFileStamp& listed,
                               TDigestResult& result);

// The MD5 of each item's first min(size, FirstBlockSize) bytes, read from a descriptor that is
// the listed file. An item of size 0 is looked at (still the same, still empty) and not opened.
// Several files are read at once, one in each lane of `lanes`, at most `maxOpen`. Answers come
// in the order items end, each with the stamp the file had when opened; when stopped,
// the items being read are answered Nothing and the items not yet begun are not answered.
void DigestFirstBlocks(const std::vector<TDigestItem>& items, TLaneDigest& lanes, size_t maxOpen,
                       TJobControl& control, const TDigestAnswer& answer);

// The folder of the file opened last, kept open: files of one folder are opened relative to
// it, so the system does not walk the whole path again for each of them.
class TFolderCache {
public:
    // `path` relative to its folder, kept open, where the folder opens (valid until the next
    // call).
    TFileRef Ref(const QString& path);

private:
    QString FFolder;
    TOwnedFd FFolderFd;
    QByteArray FName;
};

}  // namespace sifterra
