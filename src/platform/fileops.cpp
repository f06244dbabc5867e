/*
 * Reaches each path through TParentDir and the "at" calls, so paths of PATH_MAX bytes or more work
 * as well. StatPath follows links for the existence checks, while the link test makes its own call
 * that does not. The last two functions only rework text.
 */
#include "platform/fileops.h"

#include "platform/longpath.h"
#include "platform/text8.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

bool StatPath(const QString& path, struct stat& st)
{
    if (path.isEmpty())
        return false;
    const TParentDir parent(ToNativePath(path));
    // A broken link fails here, so both existence checks answer false for it.
    return parent.Ok() && ::fstatat(parent.Fd(), parent.Name(), &st, 0) == 0;
}

}  // namespace

bool FileExists(const QString& path)
{
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool FileIsLink(const QString& path)
{
    struct stat st {};
    if (path.isEmpty())
        return false;
    const TParentDir parent(ToNativePath(path));
    return parent.Ok() && ::fstatat(parent.Fd(), parent.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

bool DirectoryExists(const QString& path)
{
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

int DeleteFileNative(const QString& path)
{
    if (path.isEmpty())
        return ENOENT;
    const TParentDir parent(ToNativePath(path));
    if (!parent.Ok())
        return errno;
    // The result takes errno before the parent's destructor runs, whose close() could change it.
    return ::unlinkat(parent.Fd(), parent.Name(), 0) == 0 ? 0 : errno;
}

QString IncludeTrailingPathDelimiter(const QString& path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

QString ExpandHomeFolder(const QString& path)
{
    if (path != QLatin1String("~") && !path.startsWith(QLatin1String("~/")))
        return path;
    QString home = QDir::homePath();
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);  // a home of "/" must not make "~/a" into "//a"
    // Only the "~" is dropped: with the home "/home/u", "~/a" becomes "/home/u/a".
    return home + path.mid(1);
}

}  // namespace sifterra
