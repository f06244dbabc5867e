/*
 * Turns lists of records into the bytes of four formats and passes them to a sink about a megabyte
 * at a time. The writers append whole records to a TChunker, which calls the sink when enough has
 * gathered; a sink that returns false ends the writing, and the writer returns false. The Build
 * functions run the same writers with a sink that gathers everything in one array. Duplicate lists
 * must arrive set by set with the set number in Hash, since a change of that number is what marks
 * a new set.
 */
#include "search/listexport.h"

#include "platform/text8.h"
#include "platform/wholefile.h"

#include <QByteArrayView>

namespace sifterra {

namespace {

const char kTab = '\t';
const char kCrLf[] = "\r\n";
constexpr qsizetype kChunk = 1 << 20;

// Collects records and hands them on a chunk at a time, so a list of a million files never
// sits whole in memory twice.
class TChunker {
public:
    // The sink is held by reference and must outlive this object. The extra 4096 bytes leave room
    // for the record that carries the first buffer past a full chunk.
    explicit TChunker(const TChunkSink& sink) : FSink(sink) { FBuffer.reserve(kChunk + 4096); }
    QByteArray& Buffer() { return FBuffer; }
    // After each whole record: passes the buffer on once it holds a chunk.
    bool EndRecord() { return FBuffer.size() < kChunk || Flush(); }
    // An empty buffer counts as success without a call to the sink. The buffer is cleared even
    // when the sink fails, so those bytes are gone and the caller has to stop.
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
    // Name and folder are empty until the record is filled, so that must happen first. The root
    // comes already escaped from RootBytes; escaping it again would double its backslashes.
    AppendListText(line, f.FileName());
    line += kTab;
    line += QByteArray::number(qlonglong(f.Size));
    line += kTab;
    line += root;
    AppendListText(line, f.RelPath());
}

// The bytes of a valid UTF-8 text as a JSON string's contents.
void AppendJsonEscaped(QByteArray& out, QByteArrayView text)
{
    static const char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // As a signed char, a byte of a multi-byte UTF-8 character would be negative and look like
        // a control byte; unsigned, it is copied unchanged.
        const auto u = uchar(c);
        if (u >= 0x20 && c != '"' && c != '\\') {
            out += c;
            continue;
        }
        out += '\\';
        switch (c) {
        case '"':
        case '\\':
            out += c;
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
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

// The search root as Txt and Csv lists write it, or its plain bytes for the exact formats.
QByteArray RootBytes(const QString& searchRoot, TListFormat format)
{
    QByteArray root;
    if (format == TListFormat::Csv || format == TListFormat::Txt)
        AppendListText(root, searchRoot);
    else
        root = EncodeText8(searchRoot);
    return root;
}

}  // namespace

void AppendListText(QByteArray& out, QStringView text)
{
    // An offset rather than a pointer, because appending may move the array. Only the text added
    // here is escaped; what the caller had already written, separators included, stays as it is.
    const qsizetype start = out.size();
    AppendEncodedText8(out, text);
    // Read through a const pointer: the array's own index operator checks for sharing each time.
    const char* bytes = out.constData();
    const qsizetype end = out.size();
    qsizetype i = start;
    while (i < end && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n' &&
           bytes[i] != '\\')
        ++i;
    if (i == end)
        return;  // the usual case: nothing to write differently
    // The tail is copied out before the array is cut, since each escape is longer than the byte it
    // replaces and would overwrite bytes not yet read.
    const QByteArray rest = out.mid(i);
    out.truncate(i);
    for (const char c : rest) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";  // one-to-one: a name holding a backslash and "n" reads back as such
        else
            out += c;
    }
}

void AppendJsonPath(QByteArray& out, QStringView path)
{
    const QByteArray bytes = EncodeText8(path);
    // A path need not be valid UTF-8, which a JSON string cannot carry, so such a path goes out as
    // Base64 under another key. The two bytes 2F FF become {"bytes": "L/8="}. Base64 has no
    // character that needs escaping.
    if (QByteArrayView(bytes).isValidUtf8()) {
        out += "{\"text\": \"";
        AppendJsonEscaped(out, bytes);
        out += "\"}";
    } else {
        out += "{\"bytes\": \"";
        out += bytes.toBase64();
        out += "\"}";
    }
}

TMainListLines::TMainListLines(TListFormat format, const QString& searchRoot)
    : FFormat(format), FRoot(RootBytes(searchRoot, format))
{
}

bool TMainListLines::NeedsFilledRecords() const
{
    // Csv and Json print the size, and Csv the name and folder as well, all of which come from
    // filling. The other two use only the full path, so their records need no file lookup.
    return FFormat == TListFormat::Csv || FFormat == TListFormat::Json;
}

void TMainListLines::Append(QByteArray& out, const TFileInfo& f) const
{
    switch (FFormat) {
    case TListFormat::Csv:
        AppendNameSizeFolder(out, f, FRoot);
        out += kCrLf;
        break;
    case TListFormat::Txt:
        AppendListText(out, f.PathName);
        out += kCrLf;
        break;
    case TListFormat::Json:
        out += "{\"path\": ";
        AppendJsonPath(out, f.PathName);
        out += ", \"size\": ";
        out += QByteArray::number(qlonglong(f.Size));
        out += "}\n";
        break;
    case TListFormat::Print0:
        // Written unescaped: a zero byte cannot occur in a path, so it ends the record
        // unambiguously even when the name holds line breaks.
        AppendEncodedText8(out, f.PathName);
        out += '\0';
        break;
    }
}

bool WriteMainList(const QList<TFileInfo*>& files, TListFormat format, const QString& searchRoot,
                   const TChunkSink& sink)
{
    TChunker out(sink);
    const TMainListLines lines(format, searchRoot);
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        lines.Append(out.Buffer(), *f);
        if (!out.EndRecord())
            return false;
    }
    // Passes on what is left below a full chunk; without this the end of the list would be lost.
    // An empty list never calls the sink and still succeeds.
    return out.Flush();
}

namespace {

// One JSON line per set: the members are gathered until the set number changes.
bool WriteJsonSets(const QList<TFileInfo*>& files, TChunker& out)
{
    QList<const TFileInfo*> set;
    // Writes the gathered set as one line, taking number, digest and size from its first member.
    // The chunk is checked only here, so a line is never split between two sink calls, however
    // many files the set has.
    auto endSet = [&] {
        if (set.isEmpty())
            return true;
        QByteArray& line = out.Buffer();
        line += "{\"set\": ";
        line += QByteArray::number(set.first()->Hash);
        line += ", \"md5\": \"";
        line += set.first()->MD5.toBytes();
        line += "\", \"size\": ";
        line += QByteArray::number(qlonglong(set.first()->Size));
        line += ", \"files\": [";
        for (qsizetype i = 0; i < set.size(); ++i) {
            if (i > 0)
                line += ", ";
            AppendJsonPath(line, set[i]->PathName);
        }
        line += "]}\n";
        set.clear();
        return out.EndRecord();
    };
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        // Set numbers 1, 1, 2 write the first line when the third record arrives; the set still
        // open after the loop is written by the last endSet call.
        if (!set.isEmpty() && f->Hash != set.first()->Hash && !endSet())
            return false;
        set.append(f);
    }
    return endSet() && out.Flush();
}

}  // namespace

bool WriteDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                        const QString& searchRoot, const TChunkSink& sink)
{
    TChunker out(sink);
    if (format == TListFormat::Json)
        return WriteJsonSets(files, out);
    const QByteArray root = RootBytes(searchRoot, format);
    // Starting at 1 keeps the text format from putting a blank line before set 1. Print0 relies on
    // `any` instead, so no separator can precede its first record.
    uint32_t previousSet = 1;
    bool any = false;
    for (const TFileInfo* f : files) {
        if (!f)
            continue;
        QByteArray& line = out.Buffer();
        switch (format) {
        case TListFormat::Csv:
            line += QByteArray::number(f->Hash);
            line += kTab;
            AppendNameSizeFolder(line, *f, root);
            line += kTab;
            line += f->MD5.toBytes();
            line += kCrLf;
            break;
        case TListFormat::Print0:
            // An extra zero byte closes a set. Files a and b in set 1 and c in set 2 give a, 0, b,
            // 0, 0, c, 0, 0, where the final zero is added after the loop; an empty list gets
            // none.
            if (any && f->Hash != previousSet)
                line += '\0';
            AppendEncodedText8(line, f->PathName);
            line += '\0';
            break;
        default:
            // A blank line stands between sets, written when the number changes and not after the
            // last set.
            if (f->Hash != previousSet)
                line += kCrLf;
            AppendListText(line, f->PathName);
            line += kCrLf;
            break;
        }
        previousSet = f->Hash;
        any = true;
        if (!out.EndRecord())
            return false;
    }
    if (format == TListFormat::Print0 && any)
        out.Buffer() += '\0';  // the end of the last set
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
    // Every format but Csv gets ".txt".
    const QLatin1String wanted(format == TListFormat::Csv ? ".csv" : ".txt");
    // Only the last path component is searched, so a dot in a folder name does not count as an
    // extension. For Txt, "LIST.TXT" is kept and "list.csv" becomes "list.csv.txt".
    const QString last = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : last.mid(dot);
    if (ext.compare(wanted, Qt::CaseInsensitive) == 0)
        return fileName;
    return fileName + wanted;
}

bool WriteListFile(const QString& fileName, const QByteArray& bytes, QString& error)
{
    // `error` is set only on failure; after a success it keeps what the caller had in it.
    QString reason;
    if (WriteWholeFile(fileName, bytes, reason))
        return true;
    error = CannotCreateMessage(fileName, reason);
    return false;
}

QString CannotCreateMessage(const QString& fileName, const QString& reason)
{
    // Both values go in with one arg call, so a "%2" inside the file name is not taken for the
    // place of the reason.
    return QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason);
}

}  // namespace sifterra
