#include "search/ordering.h"

#include "platform/textfold.h"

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

// The next code point of `s` from `i`, case-folded; a lone surrogate stands for itself.
inline char32_t NextFolded(QStringView s, qsizetype& i)
{
    char32_t c = s[i++].unicode();
    if (QChar::isHighSurrogate(c) && i < s.size() && s[i].isLowSurrogate())
        c = QChar::surrogateToUcs4(char16_t(c), s[i++].unicode());
    return FoldCodePoint(c);
}

// The C locale's order: code points of the case-folded texts. Compared in place, with no key
// made per record, which is what a sort of a million names mostly costs otherwise.
inline bool FoldedLess(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = NextFolded(a, i);
        const char32_t y = NextFolded(b, j);
        if (x != y)
            return x < y;
    }
    return i == a.size() && j < b.size();
}

template <class KeyOf>
void SortByCollation(QList<TFileInfo*>& files, KeyOf keyOf)
{
    const QCollator collator = MakeCollator();
    // In the C locale Qt's sort keys are the plain UTF-8 bytes, case included (only compare()
    // honours the case setting there); the same order is the code points of the folded texts.
    if (collator.locale().language() == QLocale::C) {
        // The first twelve folded characters packed in three words decide most comparisons
        // without touching the records; only equal prefixes of longer texts compare the whole
        // texts. (Equal keys are common: a folder's files share its path.)
        struct TEntry {
            uint64_t Prefix[3];
            TFileInfo* Record;
            bool Whole;  // the prefix holds the whole text
        };
        std::vector<TEntry> entries;
        entries.reserve(size_t(files.size()));
        for (TFileInfo* f : std::as_const(files)) {
            TEntry e{{0, 0, 0}, f, false};
            const QStringView key = keyOf(*f);
            qsizetype i = 0;
            for (int k = 0; k < 12 && i < key.size(); ++k) {
                // Characters from U+FFFF up share the top value, and the prefix ends there:
                // such texts are told apart in full.
                const uint64_t c = std::min<char32_t>(NextFolded(key, i), 0xFFFF);
                e.Prefix[k / 4] |= c << (48 - 16 * (k % 4));
                if (c == 0xFFFF)
                    break;
                e.Whole = i == key.size();
            }
            e.Whole = e.Whole || key.isEmpty();
            entries.push_back(e);
        }
        std::stable_sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
            for (int k = 0; k < 3; ++k) {
                if (a.Prefix[k] != b.Prefix[k])
                    return a.Prefix[k] < b.Prefix[k];
            }
            return !(a.Whole && b.Whole) && FoldedLess(keyOf(*a.Record), keyOf(*b.Record));
        });
        for (size_t i = 0; i < entries.size(); ++i)
            files[qsizetype(i)] = entries[i].Record;
        return;
    }
    std::vector<std::pair<QCollatorSortKey, TFileInfo*>> keyed;
    keyed.reserve(size_t(files.size()));
    for (TFileInfo* f : std::as_const(files)) {
        const QStringView key = keyOf(*f);
        keyed.emplace_back(collator.sortKey(QString::fromRawData(key.data(), key.size())), f);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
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
    case kSortBySize: {
        // The sizes beside the records, so that comparing touches no record.
        std::vector<std::pair<int64_t, TFileInfo*>> sized;
        sized.reserve(size_t(files.size()));
        for (TFileInfo* f : std::as_const(files))
            sized.emplace_back(f->Size, f);
        std::stable_sort(sized.begin(), sized.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < sized.size(); ++i)
            files[qsizetype(i)] = sized[i].second;
        break;
    }
    case kSortByPath:
        SortByCollation(files, [](const TFileInfo& f) { return f.RelPath(); });
        break;
    default:
        break;
    }
}

}  // namespace sifterra
