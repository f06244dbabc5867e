#include "search/listexport.h"

#include "platform/text8.h"
#include "platform/wholefile.h"

namespace sifterra {

namespace {

const char kTab = '\t';
const char kCrLf[] = "\r\n";
constexpr qsizetype kChunk = 1 << 20;

// Collects lines and hands them on a chunk at a time, so a list of a million files never sits
// whole in memory twice.
class TChunker {
public:
    explicit TChunker(const TChunkSink& sink) : FSink(sink) { FBuffer.reserve(kChunk + 4096); }
    QByteArray& Line() { return FBuffer; }
    bool EndLine()
    {
        FBuffer += kCrLf;
        return FBuffer.size() < kChunk || Flush();
    }
    bool Flush()
    {
        const bool ok = FBuffer.isEmpty() || FSink(FBuffer);
        FBuffer.clear();
        return ok;
    }

private:
    const TChunkSink& FSink;
    QByteArray FBuffer;
};

// "name TAB size TAB folder", the part both windows' tables share.
void AppendNameSizeFolder(QByteArray& line, const TFileInfo& f, const QByteArray& root)
{
    AppendEncodedText8(line, f.FileName());
    line += kTab;
    line += QByteArray::number(qlonglong(f.Size));
    line += kTab;
    line += root;
    AppendEncodedText8(line, f.RelPath());
}

QByteArray Collect(const std::function<bool(const TChunkSink&)>& write)
{
    QByteArray all;
    write([&all](const QByteArray& chunk) {
        all += chunk;
        return true;
    });
    return all;
}

}  // namespace

bool WriteMainList(const QList<TFileInfo*>& files, TListFormat format, const QString& searchRoot,
                   const TChunkSink& sink)
{
    TChunker out(sink);
    const QByteArray root = EncodeText8(searchRoot);
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        QByteArray& line = out.Line();
        if (format == TListFormat::Csv)
            AppendNameSizeFolder(line, *f, root);
        else
            AppendEncodedText8(line, f->PathName);
        if (!out.EndLine())
            return false;
    }
    return out.Flush();
}

bool WriteDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                        const QString& searchRoot, const TChunkSink& sink)
{
    TChunker out(sink);
    const QByteArray root = EncodeText8(searchRoot);
    uint32_t previousSet = 1;
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        QByteArray& line = out.Line();
        if (format == TListFormat::Csv) {
            line += QByteArray::number(f->Hash);
            line += kTab;
            AppendNameSizeFolder(line, *f, root);
            line += kTab;
            line += f->MD5.toBytes();
        } else {
            if (f->Hash != previousSet)
                line += kCrLf;
            AppendEncodedText8(line, f->PathName);
            previousSet = f->Hash;
        }
        if (!out.EndLine())
            return false;
    }
    return out.Flush();
}

QByteArray BuildMainList(const QList<TFileInfo*>& files, TListFormat format,
                         const QString& searchRoot)
{
    return Collect(
        [&](const TChunkSink& sink) { return WriteMainList(files, format, searchRoot, sink); });
}

QByteArray BuildDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                              const QString& searchRoot)
{
    return Collect([&](const TChunkSink& sink) {
        return WriteDuplicateList(files, format, searchRoot, sink);
    });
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
    error = CannotCreateMessage(fileName, reason);
    return false;
}

QString CannotCreateMessage(const QString& fileName, const QString& reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason);
}

}  // namespace sifterra
