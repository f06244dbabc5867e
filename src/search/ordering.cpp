#include "search/ordering.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace sifterra {

namespace {

QCollator MakeCollator()
{
    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

template <class KeyOf>
void SortByCollation(QList<TFileInfo*>& files, KeyOf keyOf)
{
    const QCollator collator = MakeCollator();
    std::vector<std::pair<QCollatorSortKey, TFileInfo*>> keyed;
    keyed.reserve(size_t(files.size()));
    // In the C locale Qt's sort keys are the plain UTF-8 bytes, case included (only compare()
    // honours the case setting there), so those keys are made from case-folded text.
    const bool foldCase = collator.locale().language() == QLocale::C;
    for (TFileInfo* f : std::as_const(files)) {
        const QStringView key = keyOf(*f);
        keyed.emplace_back(collator.sortKey(foldCase ? key.toString().toCaseFolded()
                                                     : QString::fromRawData(key.data(), key.size())),
                           f);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i)
        files[qsizetype(i)] = keyed[i].second;
}

}  // namespace

int CompareNames(QStringView a, QStringView b)
{
    static const QCollator collator = MakeCollator();
    return collator.compare(a, b);
}

int CompareSizes(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

void SortFileList(QList<TFileInfo*>& files, int column)
{
    switch (column) {
    case kSortByName:
        SortByCollation(files, [](const TFileInfo& f) { return f.FileName(); });
        break;
    case kSortBySize:
        std::sort(files.begin(), files.end(),
                  [](const TFileInfo* a, const TFileInfo* b) { return a->Size < b->Size; });
        break;
    case kSortByPath:
        SortByCollation(files, [](const TFileInfo& f) { return f.RelPath(); });
        break;
    default:
        break;
    }
}

}  // namespace sifterra
