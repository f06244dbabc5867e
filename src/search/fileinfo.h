#pragma once
// One found file, and the helpers that fill its display fields lazily.

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace sifterra {

// An MD5 text as a worker makes it: 32 capital hexadecimal digits, or empty for no digest.
// Such a text is kept as its 16 bytes (a million digests cost 16 MB rather than 100 MB);
// any other text is kept as it is.
class TMd5Text {
public:
    TMd5Text() = default;
    TMd5Text(const QString& text) { Assign(text); }
    TMd5Text(const TMd5Text& other) { *this = other; }
    TMd5Text& operator=(const TMd5Text& other);
    TMd5Text& operator=(const QString& text)
    {
        Assign(text);
        return *this;
    }
    ~TMd5Text() { delete FOther; }

    bool isEmpty() const { return FKind == kNone; }
    QString toString() const;
    operator QString() const { return toString(); }
    // The text's 8-bit bytes, as saved lists hold them.
    QByteArray toBytes() const;
    bool operator==(const TMd5Text& other) const;
    bool operator!=(const TMd5Text& other) const { return !(*this == other); }

private:
    void Assign(const QString& text);
    enum : uint8_t { kNone, kDigest, kOther };
    uint8_t FBytes[16] = {};
    uint8_t FKind = kNone;
    QString* FOther = nullptr;  // only for a text that is not a digest text
};

// The display fields (name, relative folder, size text) are parts of the path or follow from
// the size, so a record keeps only where they start: a million records cost little more than
// their paths, and filling one allocates nothing.
struct TFileInfo {
    QString PathName;   // full path: scanned folder with its '/', then the name
    int64_t Size = -1;  // -1 until filled, or when the file is gone at fill time
    TMd5Text MD5;       // 32 capital hex digits, or empty without a digest
    uint32_t Hash = 0;  // HashText(MD5); the set number once grouped as a duplicate
    // Records with equal bytes, as compared when read, have the same number; 0: not compared
    // (then the digest text alone decides).
    uint32_t Content = 0;
    bool Empty = true;  // the display fields are not filled yet

    // Empty until filled. FileName: the part after the last '/'.
    QStringView FileName() const
    {
        return Empty ? QStringView() : QStringView(PathName).mid(FNameStart);
    }
    // Empty until filled. The folder part (with its '/') less as many characters as the root.
    QStringView RelPath() const
    {
        return Empty ? QStringView() : QStringView(PathName).mid(FRelStart, FNameStart - FRelStart);
    }
    // Empty until filled; "?" for a file that was not found then.
    QString SizeStr() const;

private:
    friend void FillFileInfo(TFileInfo* info, const QString& searchRoot);
    int FNameStart = 0;  // where the name starts in PathName
    int FRelStart = 0;   // where the relative folder starts in PathName
};

// The start folder of the current search, with its trailing '/'. Main thread only.
QString& SearchRoot();

// Size of the regular file (or other non-folder) at exactly this path, links followed; -1 when
// it is missing, a folder, or cannot be looked up. Cost: one stat().
int64_t GetFileSizeByName(const QString& path);

// "999 Bytes", "0.98 KB", "953.67 MB", "1024.00 GB": powers of ten less one as thresholds,
// powers of two as divisors, two decimals with halves rounded away from zero, the locale's
// decimal separator. WithBytes appends " (N Bytes)" to the KB, MB and GB forms.
QString FormatFileSize(bool WithBytes, int64_t Size);
// The same with an explicit decimal separator, for tests and callers that know theirs.
QString FormatFileSize(bool WithBytes, int64_t Size, QStringView decimalPoint);

// Fills Size, FileName, SizeStr and RelPath from the file system and the path; clears Empty.
// Cost: one stat(). A null record is ignored.
void FillFileInfo(TFileInfo* info);
// The range hint of a result list: fills the records of rows first..last that are still empty;
// a range that reaches past the list, or runs backwards, fills nothing. Cost: one stat() per
// record filled.
void FillFileRange(const QList<TFileInfo*>& files, int first, int last);
// Fills every record of the list still empty, in list order (before a sum, a sort or a save).
// Cost: one stat() per record filled.
void FillEmptyRecords(const QList<TFileInfo*>& files);
void FillFileInfo(TFileInfo* info, const QString& searchRoot);

// Owns the records of one search. Records are made in blocks of a few thousand and never
// move, so pointers to them stay valid until Clear; making one costs no allocation of its own.
class TRecordStore {
public:
    TFileInfo& Add()
    {
        if (FUsed == kBlock || FBlocks.empty()) {
            FBlocks.push_back(std::make_unique<TFileInfo[]>(kBlock));
            FUsed = 0;
        }
        return FBlocks.back()[FUsed++];
    }
    void Clear()
    {
        FBlocks.clear();
        FUsed = 0;
    }

private:
    static constexpr size_t kBlock = 4096;
    std::vector<std::unique_ptr<TFileInfo[]>> FBlocks;
    size_t FUsed = 0;
};

// The ELF hash over the UTF-16 code units; 0 for an empty text.
uint32_t HashText(QStringView text);
inline uint32_t HashText(const QString& text) { return HashText(QStringView(text)); }
uint32_t HashText(const TMd5Text& text);

}  // namespace sifterra
