#include "web/extensioninfo.h"

#include "platform/cmdline.h"
#include "platform/desktopassoc.h"
#include "platform/fileops.h"
#include "platform/textfold.h"

namespace sifterra {

namespace {

constexpr TRegistryRoot kClasses = TRegistryRoot::ClassesRoot;
constexpr TRegistryRoot kUser = TRegistryRoot::CurrentUser;
const QChar kMarker = QLatin1Char('|');
const QChar kQuote = QLatin1Char('"');
const QChar kBlank = QLatin1Char(' ');

// Only A-Z fold: ".EXE" and ".Exe" count, other letters are compared as they are.
qsizetype IndexOfExe(const QString& text)
{
    static const char kExe[] = ".exe";
    for (qsizetype i = 0; i + 4 <= text.size(); ++i) {
        qsizetype k = 0;
        for (; k < 4; ++k) {
            if (LowerAsciiUnit(text[i + k].unicode()) != char16_t(kExe[k]))
                break;
        }
        if (k == 4)
            return i;
    }
    return -1;
}

// A template without ".exe": its first token, quoted or up to the first blank, is the
// program when it is an executable by absolute path or a bare name in the system folders.
void SplitFirstToken(const QString& s, const TSystemFolders& folders, QString& program,
                     QString& rest)
{
    QString token;
    if (s.startsWith(kQuote)) {
        const qsizetype close = s.indexOf(kQuote, 1);
        if (close < 0)
            return;
        token = s.mid(1, close - 1);
        rest = s.mid(close + 1);
    } else {
        const qsizetype blank = s.indexOf(kBlank);
        token = blank < 0 ? s : s.left(blank);
        rest = blank < 0 ? QString() : s.mid(blank + 1);
    }
    if (token.startsWith(QLatin1Char('/'))) {
        if (IsExecutableFile(token))
            program = token;
    } else if (!token.isEmpty() && !token.contains(QLatin1Char('/'))) {
        const QString found = FindInSystemFolders(token, folders);
        if (IsExecutableFile(found))
            program = found;
    }
    if (program.isEmpty())
        rest.clear();
}

// Where a placeholder or a dropped one ends: the next double quote, else the next blank, else
// the end of the text.
qsizetype PlaceholderEnd(const QString& text, qsizetype marker)
{
    const qsizetype quote = text.indexOf(kQuote, marker + 1);
    if (quote >= 0)
        return quote;
    const qsizetype blank = text.indexOf(kBlank, marker + 1);
    return blank >= 0 ? blank : text.size();
}

QString FillPlaceholders(QString params, const QString& argument)
{
    const qsizetype marker = params.indexOf(kMarker);
    if (marker < 0) {
        if (!params.endsWith(kBlank))
            params += kBlank;
        QString quoted = argument;
        quoted.replace(kQuote, QStringLiteral("\"\""));
        return params + kQuote + quoted + kQuote;
    }
    params.replace(marker, PlaceholderEnd(params, marker) - marker, argument);
    // Markers inside the argument are its own characters; only later ones are placeholders.
    const qsizetype argumentEnd = marker + argument.size();
    for (qsizetype m = params.indexOf(kMarker, argumentEnd); m >= 0;
         m = params.indexOf(kMarker, m)) {
        const qsizetype quote = params.indexOf(kQuote, m + 1);
        const qsizetype stop = quote >= 0 ? quote + 1 : PlaceholderEnd(params, m);
        params.remove(m, stop - m);
        if (m - 1 >= argumentEnd && params[m - 1] == kQuote) {
            params.remove(m - 1, 1);
            --m;
        }
    }
    return params;
}

// A stand-in for the address that no template holds and that nothing in a parameter string
// treats specially, so the real address can go in after the split.
QString MakeStandIn(const QString& commandTemplate)
{
    const QString expanded = ExpandEnvText(commandTemplate);
    QString standIn(QChar(0xE000));
    while (commandTemplate.contains(standIn) || expanded.contains(standIn))
        standIn += QChar(char16_t(0xE000 + standIn.size()));
    return standIn;
}

}  // namespace

TShellCommand GetShellCommand(const TRegistryStore& store, const QString& name)
{
    const QString key = QLatin1Char('\\') + name;
    if (!store.KeyExists(kClasses, key))
        return {false, QString()};
    const QString shell = key + QStringLiteral("\\shell");
    if (!store.KeyExists(kClasses, shell) || !store.CanOpenKey(kClasses, shell))
        return {true, QString()};
    QString verb = store.ReadText(kClasses, shell, QString());
    if (verb.isEmpty()) {
        if (store.KeyExists(kClasses, shell + QStringLiteral("\\open")))
            verb = QStringLiteral("open");
        else if (store.KeyExists(kClasses, shell + QStringLiteral("\\opennew")))
            verb = QStringLiteral("opennew");
    }
    if (verb.isEmpty())
        return {true, QString()};
    const QString command = shell + QLatin1Char('\\') + verb + QStringLiteral("\\command");
    if (store.KeyExists(kClasses, command) && store.CanOpenKey(kClasses, command))
        return {true, store.ReadText(kClasses, command, QString())};
    return {true, QString()};
}

TExtensionInfo GetExtensionInfo(const TRegistryStore& store, const QString& extension)
{
    TExtensionInfo info;
    QString candidates[4];
    const QString userKey =
        QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\") +
        extension;
    if (store.KeyExists(kUser, userKey)) {
        info.Known = true;
        if (store.CanOpenKey(kUser, userKey)) {
            const QString progId = store.ReadText(kUser, userKey, QStringLiteral("ProgID"));
            const QString application =
                store.ReadText(kUser, userKey, QStringLiteral("Application"));
            if (!application.isEmpty())
                candidates[0] =
                    GetShellCommand(store, QStringLiteral("Applications\\") + application).Command;
            if (!progId.isEmpty())
                candidates[1] = GetShellCommand(store, progId).Command;
        }
    }
    if (store.KeyExists(kClasses, extension)) {
        info.Known = true;
        if (store.CanOpenKey(kClasses, extension)) {
            const QString className = store.ReadText(kClasses, extension, QString());
            const QString perceived =
                store.ReadText(kClasses, extension, QStringLiteral("PerceivedType"));
            if (!className.isEmpty())
                candidates[2] = GetShellCommand(store, className).Command;
            if (!perceived.isEmpty())
                candidates[3] =
                    GetShellCommand(store, QStringLiteral("SystemFileAssociations\\") + perceived)
                        .Command;
        }
    }
    for (const QString& command : candidates) {
        if (!command.isEmpty()) {
            info.Command = command;
            break;
        }
    }
    return info;
}

QString ExpandEnvText(const QString& text)
{
    QString expanded;
    if (ExpandEnvironmentText(text, expanded, 1024))
        return TrimControl(expanded);
    return text;
}

QString FindInSystemFolders(const QString& name, const TSystemFolders& folders)
{
    for (const QString& folder : {folders.System, folders.Windows}) {
        const QString path = IncludeTrailingPathDelimiter(folder) + name;
        if (FileExists(path))
            return path;
    }
    return QString();
}

TLaunchCommand BuildLaunchCommand(const QString& commandTemplate, const QString& argument,
                                  const TSystemFolders& folders)
{
    TLaunchCommand result;
    const QString s = ExpandEnvText(commandTemplate);
    const qsizetype exe = IndexOfExe(s);
    if (exe >= 0) {
        const qsizetype e = exe + 3;  // the final "e"
        if (e == s.size() - 1) {
            result.Program = s;
        } else if (s[e + 1] == kQuote || s[e + 1] == kBlank) {
            result.Program = s.left(e + 1);
            if (result.Program.startsWith(kQuote))
                result.Program.remove(0, 1);
            result.Parameters = s.mid(e + 2);
        }
        // A program with a folder part of either kind is used as written; only a bare name
        // is looked up in the system folders.
        if (!result.Program.isEmpty() && !result.Program.contains(QLatin1Char('\\')) &&
            !result.Program.contains(QLatin1Char('/')) &&
            !result.Program.contains(QLatin1Char(':')))
            result.Program = TrimControl(FindInSystemFolders(result.Program, folders));
    } else {
        SplitFirstToken(s, folders, result.Program, result.Parameters);
    }
    result.Parameters = TrimControl(result.Parameters);
    result.Parameters.replace(QLatin1Char('%'), kMarker);

    if (!result.Parameters.isEmpty()) {
        result.Parameters = TrimControl(FillPlaceholders(result.Parameters, argument));
    } else if (!result.Program.isEmpty()) {
        result.Parameters = argument;
    } else {
        // Neither: an argument that is itself a program (its extension, after the last "\" and
        // ":", is ".exe") is run as it is. OpenWebPage never reaches this with an address: it
        // builds the command around a stand-in that has no such extension.
        const qsizetype separator = std::max(argument.lastIndexOf(QLatin1Char('\\')),
                                             argument.lastIndexOf(QLatin1Char(':')));
        const qsizetype dot = argument.lastIndexOf(QLatin1Char('.'));
        if (dot > separator && IndexOfExe(argument.mid(dot)) == 0 && argument.size() - dot == 4)
            result.Program = argument;
    }
    return result;
}

bool OpenWebPage(const QString& address, const TRegistryStore& store, const TSystemFolders& folders,
                 TProgramLauncher& launcher)
{
    const TExtensionInfo info = GetExtensionInfo(store, QStringLiteral(".htm"));
    if (!info.Known || info.Command.isEmpty())
        return false;
    // The address goes in only after the parameter string is split, so its blanks, quotes and
    // "%" can neither add arguments nor change the template's.
    const QString standIn = MakeStandIn(info.Command);
    const TLaunchCommand command = BuildLaunchCommand(info.Command, standIn, folders);
    if (command.Program.isEmpty())
        return false;
    QStringList arguments = SplitCommandLine(command.Parameters);
    for (QString& argument : arguments)
        argument.replace(standIn, address);
    return launcher.StartDetached(command.Program, arguments);
}

bool OpenWebPage(const QString& address)
{
    const TDesktopRegistryStore store;
    TDetachedLauncher launcher;
    return OpenWebPage(address, store, DefaultSystemFolders(), launcher);
}

}  // namespace sifterra
