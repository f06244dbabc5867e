#pragma once
// The whole comparison of the duplicates digest: files of one size whose first blocks agree are
// read side by side and split by their bytes. Files share a content only when their bytes are
// equal as read, whatever their digests; each content is digested once.

#include "engine/filedigest.h"
#include "engine/jobcontrol.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace sifterra {

using TFirstBlockKey = std::array<uint8_t, 16>;

// Files of one size whose first blocks agree.
struct TCompareGroup {
    std::vector<TDigestItem> Items;
    // Strong comparisons: a content held by one file of the group gets its MD5 too (it may be
    // one with files whose digests were kept).
    bool Md5OfEvery = false;
    // With a digest cache, by item: the first block's digest where it is known, kept with what
    // the comparison finds.
    std::vector<std::optional<TFirstBlockKey>> FirstBlocks;
};

// The digests a comparison makes of each content. Strong: its SHA-256 too, in the same pass,
// and a content held by one file is digested and answered as well (its digests are kept for the
// next search), by its SHA-256 alone (NoMd5) where it is read in memory, unless its group asks
// for Md5OfEvery. Without Md5 (nobody will see one), contents are told apart by their bytes
// alone and answered NoMd5 with no digest, save in groups that ask for Md5OfEvery and groups
// compared in rounds, where the MD5 says which earlier content a new one could be.
struct TCompareDigests {
    bool Strong = false;
    bool Md5 = true;
};

// Compares the files of each group and answers each item once: Done with Content, the
// number of its content in its group (equal bytes, equal number; from 1), the MD5 of that
// content and the stamp the file had after it was read; or a failure. Files are read in
// large blocks, at most `maxOpen` at once over all groups (at least 2); a group with more files
// than that is compared in rounds, and each round reads again the first file of every content
// found so far (as many as half the round), so that a file of a later round joins the content it
// equals. Rounds of several groups are read side by side, as many as `lanes` has lanes, and each
// content being read is digested in a lane of its own while one is free.
// Adds the bytes read to `bytesDone`. When stopped, the files being read are answered
// Nothing and the files not yet begun are not answered.
void CompareGroups(const std::vector<TCompareGroup>& groups, TLaneDigest& lanes, size_t maxOpen,
                   TJobControl& control, std::atomic<int64_t>* bytesDone,
                   const TDigestAnswer& answer, TCompareDigests digests = {});

// Groups of files no larger than this are compared holding one file of each content in memory,
// one file open at a time, unless the whole group is larger than the second limit: every file
// could be a content of its own, and a worker holds no more than that at once.
inline constexpr int64_t kCompareInMemory = 256 * 1024;
inline constexpr int64_t kInMemoryGroupBytes = 32 << 20;

}  // namespace sifterra
