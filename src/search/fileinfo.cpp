/*
 * Looks up file sizes, marks where the name and relative folder start in a record's path, and
 * keeps digest texts in packed form. The list fillers hand records still marked Empty to
 * FillFileInfo, which does one lookup and clears the mark, so they do not look a record up twice.
 * The one-argument FillFileInfo reads the shared start folder, which must therefore be set before
 * records are filled.
 */
#include "search/fileinfo.h"

#include "platform/longpath.h"
#include "platform/text8.h"

#include <QLocale>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace sifterra {

QString& SearchRoot()
{
    static QString root;
    return root;
}

int64_t GetFileSizeByName(const QString& path)
{
    if (path.isEmpty())
        return -1;
    const TParentDir parent(ToNativePath(path));
    struct stat st {};
    if (!parent.Ok() || ::fstatat(parent.Fd(), parent.Name(), &st, 0) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

QString FormatFileSize(bool WithBytes, int64_t Size, QStringView decimalPoint)
{
    // The unit is chosen by powers of ten but divided by powers of two, so 1000 bytes already
    // count as KB and print as 0.98 KB. A negative size falls through to the Bytes form.
    int shift;
    const char* unit;
    if (Size > 999999999) {
        shift = 30;
        unit = " GB";
    } else if (Size > 999999) {
        shift = 20;
        unit = " MB";
    } else if (Size > 999) {
        shift = 10;
        unit = " KB";
    } else {
        return QString::number(Size) + QLatin1String(" Bytes");
    }
    // Hundredths, rounded half away from zero, in exact integer arithmetic: the quotient is a
    // binary fraction, so printf's half-to-even would print 1152 bytes as 1.12 KB, not 1.13.
    __extension__ typedef __int128 TWide;  // a compiler extension, named as one for -Wpedantic
    const TWide divisor = TWide(1) << shift;
    // Adding half the divisor before dividing rounds halves up: for 1152 bytes, (115200 + 512) /
    // 1024 is 113, printed as 1.13. The product with 100 can exceed 64 bits for very large sizes,
    // hence the wide type.
    const TWide hundredths = (TWide(Size) * 100 + divisor / 2) / divisor;
    const int64_t whole = int64_t(hundredths / 100);
    const int cents = int(hundredths % 100);
    QString text = QString::number(whole) + decimalPoint.toString() +
                   QString::number(cents).rightJustified(2, QLatin1Char('0')) + QLatin1String(unit);
    if (WithBytes)
        text += QLatin1String(" (") + QString::number(Size) + QLatin1String(" Bytes)");
    return text;
}

QString FormatFileSize(bool WithBytes, int64_t Size)
{
    // Read once, at the first call; a later change of the system locale is not seen.
    static const QString point = QLocale::system().decimalPoint();
    return FormatFileSize(WithBytes, Size, point);
}

void FillFileInfo(TFileInfo* info, const QString& searchRoot)
{
    if (!info)
        return;
    info->Size = GetFileSizeByName(info->PathName);
    // With no '/' in the path this is 0 and the whole path is the name. For "/a/b/c.txt" under
    // root "/a/" the name starts at 5 and the relative folder at 3, giving "c.txt" and "b/".
    const int folderEnd = int(info->PathName.lastIndexOf(QLatin1Char('/'))) + 1;
    info->FNameStart = folderEnd;
    // The folder part less as many characters as the root has, dropped by count.
    info->FRelStart = std::min(int(searchRoot.size()), folderEnd);
    // Cleared even when the lookup gave -1, so a missing file shows "?" and is not looked up again
    // by the fillers.
    info->Empty = false;
}

void FillFileInfo(TFileInfo* info) { FillFileInfo(info, SearchRoot()); }

void FillFileRange(const QList<TFileInfo*>& files, int first, int last)
{
    const int count = int(files.size());
    if (first < 0 || first >= count || last >= count || last < first)
        return;
    for (int i = first; i <= last; ++i) {
        if (files[i] && files[i]->Empty)
            FillFileInfo(files[i]);
    }
}

void FillEmptyRecords(const QList<TFileInfo*>& files)
{
    for (TFileInfo* f : files) {
        if (f && f->Empty)
            FillFileInfo(f);
    }
}

QString TFileInfo::SizeStr() const
{
    if (Empty)
        return QString();
    return Size >= 0 ? FormatFileSize(false, Size) : QStringLiteral("?");
}

uint32_t HashText(const TMd5Text& text) { return HashText(text.toString()); }

namespace {

int HexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // small letters too: such a text would not come back as it was
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void TMd5Text::Assign(const QString& text)
{
    delete FOther;
    FOther = nullptr;
    if (text.isEmpty()) {
        FKind = kNone;
        return;
    }
    if (text.size() == 32) {
        bool hex = true;
        for (int i = 0; i < 16 && hex; ++i) {
            const int hi = HexValue(text[2 * i].unicode());
            const int lo = HexValue(text[2 * i + 1].unicode());
            hex = hi >= 0 && lo >= 0;
            // A non-digit leaves a meaningless byte here, which does no harm: FBytes is read only
            // for kDigest, and the text then becomes kOther.
            FBytes[i] = uint8_t(hi << 4 | lo);
        }
        if (hex) {
            FKind = kDigest;
            return;
        }
    }
    FKind = kOther;
    FOther = new QString(text);
}

TMd5Text& TMd5Text::operator=(const TMd5Text& other)
{
    // Assigning an object to itself would otherwise delete FOther before copying from it. The copy
    // constructor comes here too, with FOther still null.
    if (this != &other) {
        delete FOther;
        FOther = other.FOther ? new QString(*other.FOther) : nullptr;
        std::copy(std::begin(other.FBytes), std::end(other.FBytes), std::begin(FBytes));
        FKind = other.FKind;
    }
    return *this;
}

QByteArray TMd5Text::toBytes() const
{
    switch (FKind) {
    case kDigest: {
        QByteArray out(32, Qt::Uninitialized);
        for (int i = 0; i < 16; ++i) {
            out[2 * i] = kHexDigits[FBytes[i] >> 4];
            out[2 * i + 1] = kHexDigits[FBytes[i] & 15];
        }
        return out;
    }
    case kOther:
        return EncodeText8(*FOther);
    default:
        return QByteArray();
    }
}

QString TMd5Text::toString() const
{
    return FKind == kOther ? *FOther : QString::fromLatin1(toBytes());
}

bool TMd5Text::operator==(const TMd5Text& other) const
{
    // Assign gives equal texts the same kind, so different kinds mean different texts.
    if (FKind != other.FKind)
        return false;
    if (FKind == kDigest)
        return std::equal(std::begin(FBytes), std::end(FBytes), std::begin(other.FBytes));
    return FKind == kNone || *FOther == *other.FOther;
}

uint32_t HashText(QStringView text)
{
    uint32_t h = 0;
    for (const QChar c : text) {
        h = (h << 4) + c.unicode();
        // The top four bits are folded into bits 4 to 7 and then cleared, so the result stays
        // below 2^28 and the next shift loses nothing.
        const uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

}  // namespace sifterra
