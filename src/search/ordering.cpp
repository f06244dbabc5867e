#include "search/ordering.h"

#include "platform/text8.h"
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

// The C locale's order: code points of the case-folded texts (negative, zero, positive).
// Compared in place, with no collation key allocated per record, which is what a sort of a
// million names mostly costs otherwise.
inline int CompareFoldedTexts(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = NextFolded(a, i);
        const char32_t y = NextFolded(b, j);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return int(i < a.size()) - int(j < b.size());
}

// The C locale's key of a text: its first twelve folded characters packed in three words,
// which decide most comparisons without touching the text; only equal prefixes of longer
// texts compare the whole texts. (Equal keys are common: a folder's files share its path.)
struct TFoldedKey {
    uint64_t Prefix[3];
    bool Whole;  // the prefix holds the whole text
};

TFoldedKey MakeFoldedKey(QStringView text)
{
    TFoldedKey key{{0, 0, 0}, false};
    qsizetype i = 0;
    for (int k = 0; k < 12 && i < text.size(); ++k) {
        // Characters from U+FFFF up share the top value, and the prefix ends there: such
        // texts are told apart in full.
        const uint64_t c = std::min<char32_t>(NextFolded(text, i), 0xFFFF);
        key.Prefix[k / 4] |= c << (48 - 16 * (k % 4));
        if (c == 0xFFFF)
            break;
        key.Whole = i == text.size();
    }
    key.Whole = key.Whole || text.isEmpty();
    return key;
}

// Two texts by their keys; `textA` and `textB` give the texts, asked for only when the
// prefixes cannot tell them apart, so that a sort reaches a record only then.
template <class TextA, class TextB>
inline int CompareFoldedKeys(const TFoldedKey& a, const TextA& textA, const TFoldedKey& b,
                             const TextB& textB)
{
    for (int k = 0; k < 3; ++k) {
        if (a.Prefix[k] != b.Prefix[k])
            return a.Prefix[k] < b.Prefix[k] ? -1 : 1;
    }
    return a.Whole && b.Whole ? 0 : CompareFoldedTexts(textA(), textB());
}

// In the C locale Qt's sort keys are the plain UTF-8 bytes, case included (only compare()
// honours the case setting there); the same order is the code points of the folded texts.
bool IsCLocale(const QCollator& collator) { return collator.locale().language() == QLocale::C; }

// Any other locale's key of a text, and the comparison of two.
QCollatorSortKey MakeSortKey(const QCollator& collator, QStringView text)
{
    return collator.sortKey(QString::fromRawData(text.data(), text.size()));
}

inline int CompareSortKeys(const QCollatorSortKey& a, const QCollatorSortKey& b)
{
    return a.compare(b);
}

template <class KeyOf>
void SortByCollation(QList<TFileInfo*>& files, KeyOf keyOf)
{
    const QCollator collator = MakeCollator();
    if (IsCLocale(collator)) {
        struct TEntry {
            TFoldedKey Key;
            TFileInfo* Record;
        };
        std::vector<TEntry> entries;
        entries.reserve(size_t(files.size()));
        for (TFileInfo* f : std::as_const(files))
            entries.push_back({MakeFoldedKey(keyOf(*f)), f});
        std::stable_sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
            return CompareFoldedKeys(
                       a.Key, [&] { return keyOf(*a.Record); }, b.Key,
                       [&] { return keyOf(*b.Record); }) < 0;
        });
        for (size_t i = 0; i < entries.size(); ++i)
            files[qsizetype(i)] = entries[i].Record;
        return;
    }
    std::vector<std::pair<QCollatorSortKey, TFileInfo*>> keyed;
    keyed.reserve(size_t(files.size()));
    for (TFileInfo* f : std::as_const(files))
        keyed.emplace_back(MakeSortKey(collator, keyOf(*f)), f);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return CompareSortKeys(a.first, b.first) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        files[qsizetype(i)] = keyed[i].second;
}

}  // namespace

int CompareNames(QStringView a, QStringView b)
{
    // The keys the sort makes, compared as the sort compares them.
    static const QCollator collator = MakeCollator();
    if (IsCLocale(collator))
        return CompareFoldedKeys(
            MakeFoldedKey(a), [a] { return a; }, MakeFoldedKey(b), [b] { return b; });
    return CompareSortKeys(MakeSortKey(collator, a), MakeSortKey(collator, b));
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
        std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
            return CompareSizes(a.first, b.first) < 0;
        });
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

void SortByPathBytes(QList<TFileInfo*>& files)
{
    std::vector<std::pair<QByteArray, TFileInfo*>> keyed;
    keyed.reserve(size_t(files.size()));
    for (TFileInfo* f : std::as_const(files))
        keyed.emplace_back(EncodeText8(f->PathName), f);
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i)
        files[qsizetype(i)] = keyed[i].second;
}

}  // namespace sifterra
