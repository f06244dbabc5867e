/*
 * Moves files into a trash on their own file system, so that a rename is enough and no data is
 * copied. Move and HasTrash resolve the folder's path and ask Find, which tries the home trash,
 * then the one under the mount point, and remembers the answer for each device. Move then reserves
 * a name by creating the .trashinfo, runs the caller's check and renames the file. The folders are
 * held as open descriptors, so these steps keep working on the same folders even if a path is
 * changed meanwhile.
 */
#include "platform/trash.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

// O_NOFOLLOW makes the open fail when the last part of the name is a link, so a trash folder
// cannot lead elsewhere.
constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kNameMax = 255;
constexpr char kInfoSuffix[] = ".trashinfo";

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

// The device of the path, or of its nearest ancestor that exists (a trash not made yet).
bool DeviceOfPathOrAncestor(QByteArray path, uint64_t& device)
{
    struct stat st {};
    while (!path.isEmpty()) {
        if (::stat(path.constData(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const qsizetype slash = path.lastIndexOf('/');
        // "/home/u" is cut to "/home", then to "/", which is tested right here because cutting it
        // again would not shorten it. A relative path without a slash becomes empty and ends the
        // loop.
        path = slash <= 0 ? QByteArray(slash == 0 ? "/" : "") : path.left(slash);
        if (path == "/") {
            if (::stat("/", &st) != 0)
                return false;
            device = st.st_dev;
            return true;
        }
    }
    return false;
}

// "mkdir -p" of an absolute path, 0700 for what it makes (the data home's own folders).
bool MakePath(const QByteArray& path)
{
    // Starts at 1 to skip the root slash; for "/a/b" it makes "/a", then "/a/b". The end of the
    // path counts as a separator, so the last folder is made too.
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const QByteArray part = path.left(at);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// A mount point field of mountinfo: space, TAB, LF and backslash are written as \ooo.
QByteArray UnescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            // Three octal digits give one byte: "\040" becomes 32, a space. Anything that does not
            // parse is copied as it stands.
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

QByteArray RealPathOfFd(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link, buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
    // shortened path and is refused.
    if (n <= 0 || size_t(n) >= sizeof buffer || buffer[0] != '/')
        return {};
    return QByteArray(buffer, n);
}

QByteArray TTrash::HomeTrashPath()
{
    // A relative XDG_DATA_HOME is invalid and ignored (the XDG base directory rules).
    QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    if (!dataHome.startsWith('/')) {
        QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/')) {
            const struct passwd* pw = ::getpwuid(::getuid());
            home = pw && pw->pw_dir ? QByteArray(pw->pw_dir) : QByteArray();
        }
        dataHome = home + "/.local/share";
    }
    while (dataHome.size() > 1 && dataHome.endsWith('/'))
        dataHome.chop(1);
    return dataHome + "/Trash";
}

QByteArray TTrash::InfoText(const QByteArray& path, const QDateTime& when)
{
    // RFC 2396 section 2: unreserved characters stay, every other byte is %XX; '/' separates.
    static const char kMarks[] = "-_.!~*'()/";
    QByteArray encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // The zero byte is ruled out first, because strchr would find it as the terminator of
        // kMarks. "a b%" becomes "a%20b%25".
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            (u != 0 && std::strchr(kMarks, c) != nullptr)) {
            encoded += c;
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 15];
        }
    }
    return "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" +
           when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
}

QByteArray TTrash::MountPointOf(const QByteArray& realPath)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return "/";
    QByteArray best = "/";
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray point = UnescapeMountField(fields[4]);
        // The slash is added before comparing, so "/mnt/us" does not claim "/mnt/usb/x". The
        // longest mount point that holds the path wins.
        const bool holds = point == "/" || realPath == point || realPath.startsWith(point + '/');
        // A later mount on the same point hides the earlier one.
        if (holds && point.size() >= best.size())
            best = point;
    }
    return best;
}

std::unique_ptr<TTrashDir> TTrash::OpenTrashDir(int parentFd, const char* name, bool mayCreate)
{
    auto dir = std::make_unique<TTrashDir>();
    TOwnedFd trash;
    if (parentFd >= 0) {
        // An existing entry is accepted here whatever it is; the open below then rejects a link or
        // a plain file.
        if (mayCreate && FCreate && ::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
            return nullptr;
        trash.Reset(::openat(parentFd, name, kOpenDir));
    }
    // errno still comes from the failed openat when parentFd is valid; a negative parentFd means
    // that the parent itself is missing. The result of a dry run then has no open folders, and
    // Move answers NoTrash for it.
    if (trash.Get() < 0) {
        // A dry run: one that does not exist yet would be made.
        const bool wouldBeMade = !FCreate && mayCreate && (parentFd < 0 || errno == ENOENT);
        return wouldBeMade ? std::move(dir) : nullptr;
    }
    struct stat st {};
    // Only a folder of the user's own: another user could have made one in a shared .Trash.
    if (::fstat(trash.Get(), &st) != 0 || st.st_uid != ::geteuid())
        return nullptr;
    for (const auto& [fd, part] :
         {std::pair{&dir->Files, "files"}, std::pair{&dir->Info, "info"}}) {
        if (FCreate && ::mkdirat(trash.Get(), part, 0700) != 0 && errno != EEXIST)
            return nullptr;
        fd->Reset(::openat(trash.Get(), part, kOpenDir));
        // A dry run tolerates a missing "files" or "info", since a real run would make it; any
        // other error rules the trash out.
        if (fd->Get() < 0 && (FCreate || errno != ENOENT))
            return nullptr;
    }
    return dir;
}

std::unique_ptr<TTrashDir> TTrash::OpenHome(uint64_t device)
{
    const QByteArray path = HomeTrashPath();
    uint64_t homeDevice = 0;
    // Compared before anything is made, so a file on another file system does not cause a home
    // trash to be created.
    if (!DeviceOfPathOrAncestor(path, homeDevice) || homeDevice != device)
        return nullptr;
    // Takes off "/Trash", six characters, leaving the data home as the parent to open.
    const QByteArray dataHome = path.left(path.size() - 6);
    if (FCreate && !MakePath(dataHome))
        return nullptr;
    // O_PATH needs no read permission on the folder; the descriptor serves just as a base for the
    // calls relative to it.
    const TOwnedFd parent(::open(dataHome.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0 && FCreate)
        return nullptr;
    return OpenTrashDir(parent.Get(), "Trash", true);
}

std::unique_ptr<TTrashDir> TTrash::OpenTop(uint64_t device, const QByteArray& realFolder)
{
    const QByteArray top = MountPointOf(realFolder);
    const TOwnedFd topFd(::open(top.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // The mount point was found by comparing text, so its device is checked against the file's
    // before it is used.
    if (topFd.Get() < 0 || ::fstat(topFd.Get(), &st) != 0 || uint64_t(st.st_dev) != device)
        return nullptr;
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    std::unique_ptr<TTrashDir> dir;
    // $topdir/.Trash, made by the administrator: used only while sticky and not a link.
    if (::fstatat(topFd.Get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        const TOwnedFd shared(::openat(topFd.Get(), ".Trash", kOpenDir));
        if (shared.Get() >= 0)
            dir = OpenTrashDir(shared.Get(), uid.constData(), true);
    }
    // Also reached when the shared .Trash exists but gives no usable folder for this user. For
    // user 1000 the names are ".Trash/1000", then ".Trash-1000".
    if (!dir)
        dir = OpenTrashDir(topFd.Get(), (".Trash-" + uid).constData(), true);
    // Setting TopDir is what makes Move write relative paths for this trash.
    if (dir)
        dir->TopDir = top;
    return dir;
}

const TTrashDir* TTrash::Find(uint64_t device, const QByteArray& realFolder)
{
    const auto found = FByDevice.find(device);
    // A stored null is an answer as well: a device found to have no trash is not tried again.
    if (found != FByDevice.end())
        return found->second.get();
    std::unique_ptr<TTrashDir> dir = OpenHome(device);
    if (!dir)
        dir = OpenTop(device, realFolder);
    // The files must be renamed into it: the "files" folder is on their file system.
    struct stat st {};
    if (dir && dir->Files.Get() >= 0 &&
        (::fstat(dir->Files.Get(), &st) != 0 || uint64_t(st.st_dev) != device))
        dir.reset();
    // The map owns the folder, so the returned pointer stays valid as long as this TTrash.
    return FByDevice.emplace(device, std::move(dir)).first->second.get();
}

bool TTrash::HasTrash(int dirFd, uint64_t device)
{
    const QByteArray folder = RealPathOfFd(dirFd);
    return !folder.isEmpty() && Find(device, folder) != nullptr;
}

TTrashOutcome TTrash::Move(int dirFd, const char* name, uint64_t device,
                           const std::function<bool()>& lastCheck, int* error)
{
    *error = 0;
    const QByteArray folder = RealPathOfFd(dirFd);
    if (folder.isEmpty()) {
        *error = ENAMETOOLONG;
        return TTrashOutcome::Failed;
    }
    const TTrashDir* trash = Find(device, folder);
    if (!trash || trash->Files.Get() < 0 || trash->Info.Get() < 0)
        return TTrashOutcome::NoTrash;

    const QByteArray original = (folder == "/" ? folder : folder + '/') + name;
    // With the top folder "/mnt/usb", "/mnt/usb/a/b" is stored as "a/b"; the root has no further
    // slash to skip, hence the 1.
    const QByteArray infoPath =
        trash->TopDir.isEmpty() ? original
                                : original.mid(trash->TopDir == "/" ? 1 : trash->TopDir.size() + 1);
    const QByteArray info = InfoText(infoPath, QDateTime::currentDateTime());

    // The name in the trash is the file's own, made unique; with room for ".trashinfo".
    QByteArray base(name);
    // ".trashinfo" takes 10 bytes and 8 are kept for a number, so names over 237 bytes are cut.
    // The longest number, ".99999", takes 6.
    if (size_t(base.size()) + sizeof kInfoSuffix - 1 + 8 > kNameMax)
        base.truncate(qsizetype(kNameMax - (sizeof kInfoSuffix - 1) - 8));
    for (int k = 1; k < 100000; ++k) {
        // The first try uses the plain name, later ones "name.2", "name.3" and so on.
        const QByteArray entry = k == 1 ? base : base + '.' + QByteArray::number(k);
        const QByteArray infoName = entry + kInfoSuffix;
        // Created exclusively: another program trashing the same name at once takes another.
        const int fd = ::openat(trash->Info.Get(), infoName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = errno;
            return TTrashOutcome::Failed;
        }
        const bool written = WriteAll(fd, info);
        const int writeError = errno;
        // Closing can report a write error that was delayed, so its result counts as part of
        // writing.
        const bool closed = ::close(fd) == 0;
        const auto removeInfo = [&] { ::unlinkat(trash->Info.Get(), infoName.constData(), 0); };
        if (!written || !closed) {
            *error = !written ? writeError : errno;
            removeInfo();
            return TTrashOutcome::Failed;
        }
        // Run as late as possible, right before the rename, to keep short the time in which the
        // file could change after the check.
        if (!lastCheck()) {
            removeInfo();
            return TTrashOutcome::CheckFailed;
        }
        int moved =
            ::renameat2(dirFd, name, trash->Files.Get(), entry.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: look, then rename.
            struct stat st {};
            // Setting EEXIST with `moved` still nonzero sends a taken name down the same path as a
            // refusal by renameat2.
            if (::fstatat(trash->Files.Get(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
            else
                moved = ::renameat(dirFd, name, trash->Files.Get(), entry.constData());
        }
        if (moved == 0)
            return TTrashOutcome::Moved;
        // Saved first, because removing the .trashinfo can overwrite errno.
        const int renameError = errno;
        removeInfo();
        if (renameError == EEXIST)
            continue;  // a file without its .trashinfo holds the name
        *error = renameError;
        return TTrashOutcome::Failed;
    }
    *error = EEXIST;
    return TTrashOutcome::Failed;
}

}  // namespace sifterra
