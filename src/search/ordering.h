#pragma once
// The orders of the result list: by file name, by size, by relative path.

#include "search/fileinfo.h"

#include <QList>

namespace sifterra {

enum TSortColumn : int { kSortByName = 0, kSortBySize = 1, kSortByPath = 2 };

// Sorts ascending by the column's key: names and paths by the user's locale with case ignored,
// sizes as signed numbers (-1, a file not found, first). Records with equal keys keep the order
// they had, so a click never reshuffles them. A column without a key leaves the order as it is.
// The records must be filled.
// Cost: O(n log n) comparisons; names and paths build one collation key per record first.
void SortFileList(QList<TFileInfo*>& files, int column);

// How records with equal keys are ordered: as they were (a click in the window), or by full
// path as bytes, which no thread timing changes (the console's lists).
enum class TTieOrder { Keep, FullPath };
void SortFileList(QList<TFileInfo*>& files, int column, TTieOrder ties);

// The comparisons the sort makes, one pair at a time (negative, zero, positive): the same keys,
// compared by the same code. Names and paths compare alike.
int CompareNames(QStringView a, QStringView b);
int CompareSizes(int64_t a, int64_t b);
// Two paths in the order of the bytes they are written as (EncodeText8), without making them.
int ComparePathBytes(QStringView a, QStringView b);

}  // namespace sifterra
