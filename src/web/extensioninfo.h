#pragma once
// Web links: the program registered for a file type, read through a registry store, and the
// launch of a web address with it.

#include "platform/registrystore.h"
#include "platform/shellexec.h"

#include <QString>

namespace sifterra {

struct TShellCommand {
    bool Exists = false;  // the class key is there
    QString Command;      // the default verb's command template, empty when there is none
};

struct TExtensionInfo {
    bool Known = false;  // the user's entry or the extension's class key is there
    QString Command;     // the command template that wins, empty when there is none
};

struct TLaunchCommand {
    QString Program;
    QString Parameters;
};

// The command template of the default verb of class key `name` (verb "open", then "opennew",
// when the shell key names none).
TShellCommand GetShellCommand(const TRegistryStore& store, const QString& name);

// The first command found of: the user's chosen application, the user's class, the
// extension's class, the extension's perceived type.
TExtensionInfo GetExtensionInfo(const TRegistryStore& store, const QString& extension);

// %NAME% references expanded and the result trimmed; the text unchanged when the expansion
// would not fit in 1024 characters.
QString ExpandEnvText(const QString& text);

// The full path of a bare file name in the system folder, else in the Windows folder, else "".
QString FindInSystemFolders(const QString& name,
                            const TSystemFolders& folders = DefaultSystemFolders());

// Splits a command template into the program and its parameter string with `argument` put
// where the template's first placeholder (%1, %L, ...) stands; further placeholders are
// dropped. The program ends at the first ".exe"; a template without one names its program by
// its first token, an absolute path to an executable or a name found in the system folders.
TLaunchCommand BuildLaunchCommand(const QString& commandTemplate, const QString& argument,
                                  const TSystemFolders& folders = DefaultSystemFolders());

// Opens the address with the program registered for ".htm" files on this desktop. False when
// there is none or it could not be started. The address always reaches the program as it is,
// inside the one argument where the template puts it: no character of it is interpreted.
bool OpenWebPage(const QString& address);
bool OpenWebPage(const QString& address, const TRegistryStore& store, const TSystemFolders& folders,
                 TProgramLauncher& launcher);

}  // namespace sifterra
