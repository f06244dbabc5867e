#pragma once
// The Linux desktop's default web browser, presented as the registry keys and values that the
// file-association lookup reads, so web links open in the browser the user chose.
//
// From the XDG folders, by the rules of the MIME applications lists: the first usable
// application of the "text/html" entries of [Default Applications] in the user's mimeapps.list
// files becomes the user's choice (FileExts\.htm, value "Application"); the first usable one of
// the other lists' defaults, then of every list's [Added Associations] in order of precedence,
// then of the installed applications' mimeinfo.cache, less what [Removed Associations] of the
// same or a higher place removes, becomes the class of ".htm". Usable: installed, not hidden,
// and its Exec line makes a command template; a refused one passes to the next candidate. The
// chosen desktop files' templates become the commands of their "open" verbs, under both
// "Applications\<id>" and "<id>".

#include "platform/registrystore.h"

#include <QString>
#include <QStringList>

namespace sifterra {

struct TXdgFolders {
    QString ConfigHome;
    QStringList ConfigDirs;
    QString DataHome;
    QStringList DataDirs;
    QStringList Desktops;  // from XDG_CURRENT_DESKTOP, lower case, most specific first

    // $XDG_CONFIG_HOME (~/.config), $XDG_CONFIG_DIRS (/etc/xdg), $XDG_DATA_HOME
    // (~/.local/share), $XDG_DATA_DIRS (/usr/local/share:/usr/share); relative entries ignored.
    static TXdgFolders FromEnvironment();
};

// An Exec value as a desktop file holds it, turned into a command template: the program (a
// bare name resolved through $PATH), then each argument in the form the command-line splitter
// reads back, with "%1" in double quotes where the address goes (%u, %U, %f, %F). Other field
// codes are dropped. Empty when the template could not carry the line exactly: no program, a
// "%" or "|" of the line's own (both are placeholder markers in a template), or a double quote
// in the program.
QString DesktopExecToTemplate(const QString& exec);

class TDesktopRegistryStore final : public TRegistryStore {
public:
    // Reads the associations now; nothing is cached between stores.
    TDesktopRegistryStore();
    explicit TDesktopRegistryStore(const TXdgFolders& folders);

    bool KeyExists(TRegistryRoot root, const QString& path) const override;
    bool CanOpenKey(TRegistryRoot root, const QString& path) const override;
    QString ReadText(TRegistryRoot root, const QString& path, const QString& name) const override;

private:
    TMemoryRegistryStore FKeys;
};

}  // namespace sifterra
