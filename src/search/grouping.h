#pragma once
// Groups the result records with equal MD5 texts (and equal content numbers, where their bytes
// were compared) into numbered duplicate sets.

#include "search/fileinfo.h"

#include <QList>
#include <functional>

namespace sifterra {

struct TGroupResult {
    // False when no two digested records share a hash.
    bool HasCandidates = false;
    // The members of every set, set 1 first; each member's Hash now holds its set number.
    QList<TFileInfo*> Members;
    uint32_t SetCount = 0;
};

// The same sets, numbers and member order as comparing every pair of hashes and then every
// pair of candidates' texts, but in O(n log n): records are sorted by (Hash, position) once,
// runs of equal hashes are the candidates, and the runs are split by text. Records without a
// digest (empty MD5) are never candidates.
// `progress` is called now and then so the caller can keep its window alive.
TGroupResult GroupDuplicates(const QList<TFileInfo*>& files,
                             const std::function<void()>& progress = {});

// Gives grouped sets an order that does not depend on the order of arrival: members of each
// set in the order of their full paths' bytes, sets renumbered from 1 in the order of their
// first members. `members` is set by set, as GroupDuplicates leaves it; each Hash is set anew.
void OrderSetsByPath(QList<TFileInfo*>& members);

}  // namespace sifterra
