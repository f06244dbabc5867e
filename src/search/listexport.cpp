#include "search/listexport.h"

#include "platform/text8.h"
#include "platform/wholefile.h"

namespace sifterra {

namespace {

const char kTab = '\t';
const char kCrLf[] = "\r\n";

}  // namespace

QByteArray BuildMainList(const QList<TFileInfo*>& files, TListFormat format,
                         const QString& searchRoot)
{
    QByteArray out;
    const QByteArray root = EncodeText8(searchRoot);
    // One allocation for the whole list: UTF-16 code units bound the UTF-8 bytes of most names.
    qsizetype estimate = 0;
    for (const TFileInfo* f : files) {
        if (f)
            estimate += (format == TListFormat::Csv ? f->FileName().size() + f->RelPath().size() + root.size() + 24
                                                    : f->PathName.size()) + 2;
    }
    out.reserve(estimate + estimate / 8);
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        if (format == TListFormat::Csv) {
            out += EncodeText8(f->FileName());
            out += kTab;
            out += QByteArray::number(qlonglong(f->Size));
            out += kTab;
            out += root;
            out += EncodeText8(f->RelPath());
        } else {
            out += EncodeText8(f->PathName);
        }
        out += kCrLf;
    }
    return out;
}

QByteArray BuildDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                              const QString& searchRoot)
{
    QByteArray out;
    const QByteArray root = EncodeText8(searchRoot);
    uint32_t previousSet = 1;
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        if (format == TListFormat::Csv) {
            out += QByteArray::number(f->Hash);
            out += kTab;
            out += EncodeText8(f->FileName());
            out += kTab;
            out += QByteArray::number(qlonglong(f->Size));
            out += kTab;
            out += root;
            out += EncodeText8(f->RelPath());
            out += kTab;
            out += EncodeText8(f->MD5);
        } else {
            if (f->Hash != previousSet)
                out += kCrLf;
            out += EncodeText8(f->PathName);
            previousSet = f->Hash;
        }
        out += kCrLf;
    }
    return out;
}

QString CompleteExtension(const QString& fileName, TListFormat format)
{
    const QLatin1String wanted(format == TListFormat::Csv ? ".csv" : ".txt");
    const QString last = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : last.mid(dot);
    if (ext.compare(wanted, Qt::CaseInsensitive) == 0)
        return fileName;
    return fileName + wanted;
}

bool WriteListFile(const QString& fileName, const QByteArray& bytes, QString& error)
{
    QString reason;
    if (WriteWholeFile(fileName, bytes, reason))
        return true;
    error = QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason);
    return false;
}

}  // namespace sifterra
