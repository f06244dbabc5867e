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
    for (TFileInfo* f : std::as_const(files))
        keyed.emplace_back(collator.sortKey(QString::fromRawData(keyOf(*f).data(), keyOf(*f).size())), f);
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
