#include "platform/dirsearch.h"

#include "platform/longpath.h"
#include "platform/text8.h"
#include "platform/textfold.h"

#include <QScopeGuard>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace sifterra {

namespace {

char32_t FoldCase(char32_t c) { return FoldCodePoint(c); }

// Appends the folded code points of `text` to `out`. Lone surrogates (the escaped bytes of
// names that are not UTF-8) stay single characters.
void FoldInto(QStringView text, std::u32string& out)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        }
        out.push_back(FoldCase(c));
    }
}

bool WildcardMatch(const std::u32string& pat, const std::u32string& name)
{
    size_t p = 0, s = 0, starP = std::u32string::npos, starS = 0;
    const size_t m = pat.size(), n = name.size();
    while (s < n) {
        if (p < m && pat[p] == U'*') {
            starP = p++;
            starS = s;
        } else if (p < m && (pat[p] == U'?' || pat[p] == name[s])) {
            ++p;
            ++s;
        } else if (starP != std::u32string::npos) {
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < m && pat[p] == U'*')
        ++p;
    return p == m;
}

// What an entry is to the listing: a folder, a link to one (neither listed nor entered), or a
// file of the type handed on with it.
struct TKind {
    enum { Folder, LinkToFolder, File } What = File;
    TEntryType Type = TEntryType::Other;
};

// Bytes of entries read at once: most folders take one read, and one more that says the end.
constexpr size_t kEntryBuffer = 64 * 1024;

// Looks at the entry itself only when its type is unknown, or when it is a link whose name the
// mask takes (`followLink`): where it leads decides whether it is a file.
TKind KindOf(int dirFd, const char* name, unsigned char dtype, bool followLink)
{
    struct stat st {};
    if (dtype == DT_UNKNOWN) {
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};  // vanished: reported as a file, which later reads as "not found"
        if (S_ISDIR(st.st_mode))
            return {TKind::Folder};
        if (S_ISREG(st.st_mode))
            return {TKind::File, TEntryType::Regular};
        if (!S_ISLNK(st.st_mode))
            return {};
        dtype = DT_LNK;
    }
    if (dtype == DT_DIR)
        return {TKind::Folder};
    if (dtype == DT_LNK) {
        if (followLink && ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode))
            return {TKind::LinkToFolder};
        return {TKind::File, TEntryType::Link};  // to a file, or broken
    }
    return {TKind::File, dtype == DT_REG ? TEntryType::Regular : TEntryType::Other};
}

}  // namespace

TFileMask::TFileMask(const QString& mask)
{
    const QStringList masks = mask.split(QLatin1Char(';'));
    for (const QString& each : masks) {
        // One mask alone is taken as typed: only a list is trimmed and has its gaps skipped.
        const QString one = masks.size() > 1 ? each.trimmed() : each;
        if (masks.size() > 1 && one.isEmpty())
            continue;
        FMatchesAll = FMatchesAll || one == QLatin1String("*.*") || one == QLatin1String("*");
        FPatterns.emplace_back();
        FoldInto(one, FPatterns.back());
    }
}

bool TFileMask::Matches(QStringView name) const
{
    if (FMatchesAll)
        return true;
    thread_local std::u32string folded;
    folded.clear();
    FoldInto(name, folded);
    return std::any_of(FPatterns.cbegin(), FPatterns.cend(), [](const std::u32string& pattern) {
        return WildcardMatch(pattern, folded);
    });
}

bool SearchDirectory(const QString& folder, const TFileMask& mask, bool wantFolders,
                     TDirVisitor& visitor)
{
    return SearchDirectory(folder, QString(), mask, wantFolders, visitor);
}

bool SearchDirectory(const QString& folder, const QString& prefix, const TFileMask& mask,
                     bool wantFolders, TDirVisitor& visitor, int* keepOpen)
{
    if (keepOpen)
        *keepOpen = -1;
    const QByteArray native = ToNativePath(folder);
    // Reached from an open ancestor when the path is too long for the system to take whole.
    // Opened with every flag it needs at once, and read in large pieces without a directory
    // stream: per folder, one open, the reads, one close.
    const int fd = OpenLong(native.isEmpty() ? QByteArrayLiteral(".") : native,
                            O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const auto closeFolder = qScopeGuard([fd, keepOpen] {
        if (keepOpen)
            *keepOpen = fd;
        else
            ::close(fd);
    });
    thread_local std::unique_ptr<char[]> buffer(new char[kEntryBuffer]);
    bool readFailed = false;
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer.get(), kEntryBuffer);
        if (got <= 0) {
            readFailed = got < 0;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += e->d_reclen;
            const char* raw = e->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            // The name comes with the prefix in front in one allocation: most callers want the
            // full path, and the mask sees only the name part.
            QString path;
            const size_t rawLength = std::strlen(raw);
            path.reserve(prefix.size() + qsizetype(rawLength));
            path += prefix;
            AppendDecodedText8(path, std::string_view(raw, rawLength));
            const QStringView name = QStringView(path).mid(prefix.size());
            // Links are resolved only when the name matches: a link whose name the mask rejects
            // is not listed whatever it points at, and it is never descended into.
            const bool matches = mask.Matches(name);
            const TKind kind = KindOf(fd, raw, e->d_type, matches);
            if (kind.What == TKind::Folder) {
                if (wantFolders)
                    visitor.OnFolder(path);
            } else if (kind.What == TKind::File && matches) {
                visitor.OnFile(path, raw, kind.Type);
            }
            visitor.OnEntry();
        }
    }
    // The entries read before an error were visited and stay; the caller still hears of it.
    return !readFailed;
}

}  // namespace sifterra
