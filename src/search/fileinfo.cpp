#include "search/fileinfo.h"

#include "platform/text8.h"

#include <QLocale>

#include <algorithm>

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
    const QByteArray native = ToNativePath(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

QString FormatFileSize(bool WithBytes, int64_t Size, QStringView decimalPoint)
{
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
    const __int128 divisor = __int128(1) << shift;
    const __int128 hundredths = (__int128(Size) * 100 + divisor / 2) / divisor;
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
    static const QString point = QLocale::system().decimalPoint();
    return FormatFileSize(WithBytes, Size, point);
}

void FillFileInfo(TFileInfo* info, const QString& searchRoot)
{
    if (!info)
        return;
    info->Size = GetFileSizeByName(info->PathName);
    const int length = int(info->PathName.size());
    const int folderEnd = int(info->PathName.lastIndexOf(QLatin1Char('/'))) + 1;
    info->FNameStart = folderEnd;
    info->FNameLen = length - folderEnd;
    // The folder part less as many characters as the root has, dropped by count.
    info->FRelStart = std::min(int(searchRoot.size()), folderEnd);
    info->FRelLen = folderEnd - info->FRelStart;
    info->Empty = false;
}

void FillFileInfo(TFileInfo* info) { FillFileInfo(info, SearchRoot()); }

QString TFileInfo::SizeStr() const
{
    if (Empty)
        return QString();
    return Size >= 0 ? FormatFileSize(false, Size) : QStringLiteral("?");
}

uint32_t HashText(QStringView text)
{
    uint32_t h = 0;
    for (const QChar c : text) {
        h = (h << 4) + c.unicode();
        const uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

}  // namespace sifterra
