#include "search/ordering.h"

#include "platform/textfold.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cstring>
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

// The bytes a text is written as (AppendEncodedText8), one at a time from a position that
// starts a code point.
class TByteCursor {
public:
    TByteCursor(QStringView text, qsizetype from) : FText(text), FPos(from) {}
    // The next byte, or -1 at the end.
    int Next()
    {
        if (FAt == FLen && !Load())
            return -1;
        return FBytes[FAt++];
    }

private:
    bool Load()
    {
        if (FPos >= FText.size())
            return false;
        char32_t c = FText[FPos++].unicode();
        FAt = 0;
        FLen = 1;
        if (QChar::isHighSurrogate(c) && FPos < FText.size() && FText[FPos].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), FText[FPos++].unicode());
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            FBytes[0] = uint8_t(c - 0xDC00);  // a byte that was not UTF-8 is itself
            return true;
        } else if (QChar::isSurrogate(c)) {
            FBytes[0] = '?';
            return true;
        }
        if (c < 0x80) {
            FBytes[0] = uint8_t(c);
            return true;
        }
        static const uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};  // by sequence length
        FLen = c < 0x800 ? 2 : (c < 0x10000 ? 3 : 4);
        for (int k = FLen - 1; k > 0; --k, c >>= 6)
            FBytes[k] = uint8_t(0x80 | (c & 0x3F));
        FBytes[0] = uint8_t(kLead[FLen] | c);
        return true;
    }

    QStringView FText;
    qsizetype FPos;
    uint8_t FBytes[4] = {};
    int FLen = 0, FAt = 0;
};

// The comparison of a sort, with equal keys broken by full path when asked.
// The paths ride beside the keys, so that a tie reads the text without touching the record.
inline bool Before(int keyOrder, QStringView a, QStringView b, TTieOrder ties)
{
    if (keyOrder == 0 && ties == TTieOrder::FullPath)
        keyOrder = ComparePathBytes(a, b);
    return keyOrder < 0;
}

// Where two texts first differ, eight bytes at a time: paths of one folder share long starts.
qsizetype FirstDifference(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = a.utf16();
    const char16_t* y = b.utf16();
    qsizetype i = 0;
    for (uint64_t p, q; i + 4 <= n; i += 4) {
        std::memcpy(&p, x + i, 8);
        std::memcpy(&q, y + i, 8);
        if (p != q)
            break;
    }
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

template <class KeyOf>
void SortByCollation(QList<TFileInfo*>& files, KeyOf keyOf, TTieOrder ties)
{
    const QCollator collator = MakeCollator();
    if (IsCLocale(collator)) {
        struct TEntry {
            TFoldedKey Key;
            TFileInfo* Record;
            QStringView Path;
        };
        std::vector<TEntry> entries;
        entries.reserve(size_t(files.size()));
        for (TFileInfo* f : std::as_const(files))
            entries.push_back({MakeFoldedKey(keyOf(*f)), f, f->PathName});
        std::stable_sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
            return Before(CompareFoldedKeys(
                              a.Key, [&] { return keyOf(*a.Record); }, b.Key,
                              [&] { return keyOf(*b.Record); }),
                          a.Path, b.Path, ties);
        });
        for (size_t i = 0; i < entries.size(); ++i)
            files[qsizetype(i)] = entries[i].Record;
        return;
    }
    std::vector<std::pair<QCollatorSortKey, TFileInfo*>> keyed;
    keyed.reserve(size_t(files.size()));
    for (TFileInfo* f : std::as_const(files))
        keyed.emplace_back(MakeSortKey(collator, keyOf(*f)), f);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return Before(CompareSortKeys(a.first, b.first), a.second->PathName, b.second->PathName,
                      ties);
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

int ComparePathBytes(QStringView a, QStringView b)
{
    // Equal code units give equal bytes: the bytes are compared from the first unit that
    // differs, or from the pair it belongs to.
    qsizetype i = FirstDifference(a, b);
    if (i > 0 && a[i - 1].isHighSurrogate())
        --i;
    TByteCursor x(a, i), y(b, i);
    for (;;) {
        const int p = x.Next(), q = y.Next();
        if (p != q)
            return p < q ? -1 : 1;
        if (p < 0)
            return 0;
    }
}

void SortFileList(QList<TFileInfo*>& files, int column)
{
    SortFileList(files, column, TTieOrder::Keep);
}

void SortFileList(QList<TFileInfo*>& files, int column, TTieOrder ties)
{
    switch (column) {
    case kSortByName:
        SortByCollation(
            files, [](const TFileInfo& f) { return f.FileName(); }, ties);
        break;
    case kSortBySize: {
        // The sizes beside the records, so that comparing touches no record.
        struct TSized {
            int64_t Size;
            TFileInfo* Record;
            QStringView Path;
        };
        std::vector<TSized> sized;
        sized.reserve(size_t(files.size()));
        for (TFileInfo* f : std::as_const(files))
            sized.push_back({f->Size, f, f->PathName});
        std::stable_sort(sized.begin(), sized.end(), [&](const TSized& a, const TSized& b) {
            return Before(CompareSizes(a.Size, b.Size), a.Path, b.Path, ties);
        });
        for (size_t i = 0; i < sized.size(); ++i)
            files[qsizetype(i)] = sized[i].Record;
        break;
    }
    case kSortByPath:
        SortByCollation(
            files, [](const TFileInfo& f) { return f.RelPath(); }, ties);
        break;
    default:
        break;
    }
}

}  // namespace sifterra
