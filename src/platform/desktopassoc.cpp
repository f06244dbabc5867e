#include "platform/desktopassoc.h"

#include "platform/cmdline.h"
#include "platform/fileops.h"
#include "platform/text8.h"

#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

const QString kMime = QStringLiteral("text/html");
const QString kFileExts =
    QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\");
constexpr qint64 kMaxListSize = 1 << 20;  // association files are small; anything bigger is not one

QString EnvText(const char* name) { return DecodeText8(qgetenv(name)); }

QString EnvFolder(const char* name, const QString& fallback)
{
    const QString value = EnvText(name);
    return value.startsWith(QLatin1Char('/')) ? value : fallback;
}

QStringList EnvFolders(const char* name, const QStringList& fallback)
{
    QStringList folders;
    for (const QString& part : EnvText(name).split(QLatin1Char(':')))
        if (part.startsWith(QLatin1Char('/')))
            folders.append(part);
    return folders.isEmpty() ? fallback : folders;
}

// The whole of a small regular file; false for anything else (a FIFO is never waited on).
bool ReadSmallFile(const QString& path, QByteArray& bytes)
{
    const int fd = ::open(ToNativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxListSize;
    if (ok) {
        bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got <= 0)
                break;
            done += got;
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

// The value of `key` in group `group` of a desktop-entry style file; null when absent.
QString ReadEntry(const QString& path, const QString& group, const QString& key)
{
    QByteArray bytes;
    if (!ReadSmallFile(path, bytes))
        return QString();
    bool inGroup = false;
    for (const QString& raw : DecodeText8(bytes).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

// Undoes the escapes of a desktop file's string values.
QString UnescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += c;
            out += next;
            break;
        }
    }
    return out;
}

// A desktop file id names applications/<id>, or a file in a sub-folder with "-" for each "/".
QString FindDesktopFileIn(const QString& folder, const QString& id)
{
    const QString direct = folder + QLatin1Char('/') + id;
    if (FileExists(direct))
        return direct;
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0;
         dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString sub = folder + QLatin1Char('/') + id.left(dash);
        if (DirectoryExists(sub)) {
            const QString found = FindDesktopFileIn(sub, id.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

struct TApplication {
    QString Id;
    QString Template;
};

// The places of mimeapps.list files, highest precedence first.
struct TListFolder {
    QString Path;
    bool User = false;          // the user's own: its defaults are the user's choice
    bool Applications = false;  // an applications folder, which also holds a mimeinfo.cache
};

class TAssociationReader {
public:
    explicit TAssociationReader(const TXdgFolders& folders) : FFolders(folders)
    {
        const QString applications = QStringLiteral("/applications");
        FListFolders.append({folders.ConfigHome, true, false});
        for (const QString& dir : folders.ConfigDirs)
            FListFolders.append({dir, false, false});
        FListFolders.append({folders.DataHome + applications, true, true});  // the older place
        for (const QString& dir : folders.DataDirs)
            FListFolders.append({dir + applications, false, true});
        for (const TListFolder& folder : std::as_const(FListFolders)) {
            if (folder.Applications)
                FApplicationFolders.append(folder.Path);
        }
    }

    // The first usable application that the user's own lists name as the default.
    bool UserChoice(TApplication& app) const { return FirstDefault(true, app); }

    // The first usable one of: the defaults of the other lists; the added associations of every
    // list, in order of precedence; the installed applications that handle the type. Each
    // removed association hides the application from the lists of lower precedence and from
    // the caches of its own folder and below.
    bool SystemChoice(TApplication& app) const
    {
        if (FirstDefault(false, app))
            return true;
        QStringList removed;
        for (const TListFolder& folder : FListFolders) {
            for (const QString& list : ListsIn(folder.Path))
                removed += Entries(list, QStringLiteral("Removed Associations"));
            for (const QString& list : ListsIn(folder.Path)) {
                if (FirstUsable(Entries(list, QStringLiteral("Added Associations")), removed, app))
                    return true;
            }
        }
        removed.clear();
        for (const TListFolder& folder : FListFolders) {
            for (const QString& list : ListsIn(folder.Path))
                removed += Entries(list, QStringLiteral("Removed Associations"));
            if (folder.Applications &&
                FirstUsable(Entries(folder.Path + QStringLiteral("/mimeinfo.cache"),
                                    QStringLiteral("MIME Cache")),
                            removed, app))
                return true;
        }
        return false;
    }

private:
    QStringList ListsIn(const QString& dir) const
    {
        QStringList lists;
        for (const QString& desktop : FFolders.Desktops)
            lists.append(dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
        lists.append(dir + QStringLiteral("/mimeapps.list"));
        return lists;
    }

    // The desktop file ids that a list gives for the type, in its order.
    static QStringList Entries(const QString& file, const QString& group)
    {
        QStringList ids;
        for (const QString& id :
             ReadEntry(file, group, kMime).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            ids.append(id.trimmed());
        return ids;
    }

    bool FirstDefault(bool user, TApplication& app) const
    {
        for (const TListFolder& folder : FListFolders) {
            if (folder.User != user)
                continue;
            for (const QString& list : ListsIn(folder.Path)) {
                if (FirstUsable(Entries(list, QStringLiteral("Default Applications")), {}, app))
                    return true;
            }
        }
        return false;
    }

    bool FirstUsable(const QStringList& ids, const QStringList& removed, TApplication& app) const
    {
        for (const QString& id : ids) {
            if (!removed.contains(id) && Usable(id, app))
                return true;
        }
        return false;
    }

    // Installed, and its Exec line makes a template. The first desktop file of that id decides:
    // a hidden one means the user removed it.
    bool Usable(const QString& id, TApplication& app) const
    {
        if (!id.endsWith(QStringLiteral(".desktop")) || id.contains(QLatin1Char('/')) ||
            id.contains(QLatin1Char('\\')))
            return false;
        for (const QString& folder : FApplicationFolders) {
            const QString path = FindDesktopFileIn(folder, id);
            if (path.isEmpty())
                continue;
            const QString group = QStringLiteral("Desktop Entry");
            if (ReadEntry(path, group, QStringLiteral("Hidden")) == QStringLiteral("true"))
                return false;
            const QString commandTemplate =
                DesktopExecToTemplate(ReadEntry(path, group, QStringLiteral("Exec")));
            if (commandTemplate.isEmpty())
                return false;
            app.Id = id;
            app.Template = commandTemplate;
            return true;
        }
        return false;
    }

    const TXdgFolders& FFolders;
    QList<TListFolder> FListFolders;
    QStringList FApplicationFolders;
};

}  // namespace

TXdgFolders TXdgFolders::FromEnvironment()
{
    QString home = EnvText("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    TXdgFolders folders;
    folders.ConfigHome = EnvFolder("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    folders.ConfigDirs = EnvFolders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    folders.DataHome = EnvFolder("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    folders.DataDirs = EnvFolders(
        "XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    for (const QString& desktop :
         EnvText("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.Desktops.append(desktop.toLower());
    return folders;
}

QString DesktopExecToTemplate(const QString& exec)
{
    const QString line = UnescapeValue(exec);
    QStringList arguments;
    qsizetype addressAt = -1;  // which argument holds the address, and where in it
    qsizetype addressPos = -1;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            // A quoted argument: \" \` \$ \\ stand for the character; field codes are literal.
            inArgument = true;
            for (++i; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
                if (line[i] == QLatin1Char('\\') && i + 1 < line.size() &&
                    QStringLiteral("\"`$\\").contains(line[i + 1]))
                    ++i;
                current += line[i];
            }
        } else if (c == QLatin1Char('%') && i + 1 < line.size()) {
            const QChar code = line[++i];
            if (code == QLatin1Char('%')) {
                current += code;
                inArgument = true;
            } else if (QStringLiteral("uUfF").contains(code)) {
                if (addressAt < 0) {
                    addressAt = arguments.size();
                    addressPos = current.size();
                    inArgument = true;
                }
                // A second address is dropped, as are %i, %c, %k and the old codes.
            } else if (!QStringLiteral("ickdDnNvm").contains(code)) {
                return QString();  // not a field code: the line is malformed
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.append(current);
    if (arguments.isEmpty())
        return QString();

    QString program = arguments.takeFirst();
    if (addressAt == 0)
        return QString();  // the address cannot be the program
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }
    if (program.isEmpty() || program.contains(QLatin1Char('"')) ||
        program.contains(QLatin1Char('%')))
        return QString();
    // No double quote inside, so quoting it whole is enough for the template's first token.
    QString result = QuoteCommandLineArgument(program);
    for (qsizetype k = 0; k < arguments.size(); ++k) {
        const QString& argument = arguments[k];
        if (argument.contains(QLatin1Char('%')) || argument.contains(QLatin1Char('|')))
            return QString();
        result += QLatin1Char(' ');
        if (k + 1 != addressAt) {
            result += QuoteCommandLineArgument(argument);
            continue;
        }
        // The placeholder runs to the next double quote, so it closes its own quotes; what
        // follows it in the same argument comes right after, unquoted.
        QString before = argument.left(addressPos);
        before.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QString after = argument.mid(addressPos);
        if (!after.isEmpty() && QuoteCommandLineArgument(after) != after)
            return QString();
        result += QLatin1Char('"') + before + QStringLiteral("%1\"") + after;
    }
    return result;
}

TDesktopRegistryStore::TDesktopRegistryStore()
    : TDesktopRegistryStore(TXdgFolders::FromEnvironment())
{
}

TDesktopRegistryStore::TDesktopRegistryStore(const TXdgFolders& folders)
{
    const TAssociationReader reader(folders);
    const QString extensions[] = {QStringLiteral(".htm"), QStringLiteral(".html")};
    auto present = [this](const TApplication& app) {
        for (const QString& key : {QStringLiteral("Applications\\") + app.Id, app.Id})
            FKeys.SetText(TRegistryRoot::ClassesRoot,
                          key + QStringLiteral("\\shell\\open\\command"), QString(), app.Template);
    };
    TApplication app;
    if (reader.UserChoice(app)) {
        present(app);
        for (const QString& extension : extensions)
            FKeys.SetText(TRegistryRoot::CurrentUser, kFileExts + extension,
                          QStringLiteral("Application"), app.Id);
    }
    if (reader.SystemChoice(app)) {
        present(app);
        for (const QString& extension : extensions)
            FKeys.SetText(TRegistryRoot::ClassesRoot, extension, QString(), app.Id);
    }
}

bool TDesktopRegistryStore::KeyExists(TRegistryRoot root, const QString& path) const
{
    return FKeys.KeyExists(root, path);
}

bool TDesktopRegistryStore::CanOpenKey(TRegistryRoot root, const QString& path) const
{
    return FKeys.CanOpenKey(root, path);
}

QString TDesktopRegistryStore::ReadText(TRegistryRoot root, const QString& path,
                                        const QString& name) const
{
    return FKeys.ReadText(root, path, name);
}

}  // namespace sifterra
