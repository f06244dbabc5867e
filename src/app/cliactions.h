#pragma once
// sifterra-cli's actions on duplicate sets (--act, --keep, --protect, --dry-run): the options,
// and the run that keeps one member of every set and acts on the others through
// TCheckedAction, one line per file acted on, one refusal line per file refused.

#include "engine/filestamp.h"
#include "search/checkedaction.h"
#include "search/fileinfo.h"
#include "search/listexport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace sifterra {

struct TActOptions {
    std::optional<TActionKind> Action;  // none: the sets are printed
    TKeepRule Keep = TKeepRule::First;
    bool KeepGiven = false;
    QList<QByteArray> Protect;  // resolved folders
    bool DryRun = false;
};

// The lines of --help that describe the options.
extern const char kActUsage[];

// Whether the word is --dry-run (then set), or one of the options that take a value.
bool SetActSwitch(const QString& name, TActOptions& act);
bool IsActValueOption(const QString& name);
// Reads the value of --act, --keep or --protect; the usage error's message when it is wrong.
std::optional<QString> SetActValue(const QString& name, const QString& value, TActOptions& act);
// The usage error of options that do not go together, if any.
std::optional<QString> ActOptionsError(const TActOptions& act, bool duplicates);

struct TActReport {
    int Acted = 0;
    int64_t Freed = 0;
    int Refused = 0;
    bool Interrupted = false;
};

// Acts on the sets (records in set order, each set's members sharing Hash) as `act` says. The
// lines of the files acted on go to `sink` in `format`, each refusal to standard error.
// `interrupted` is asked while the action runs; true stops it between files.
TActReport ActOnSets(const QList<TFileInfo*>& sets, const TActOptions& act, TListFormat format,
                     const std::function<const TFileStamp*(const TFileInfo*)>& readStamp,
                     const TChunkSink& sink, const std::function<bool()>& interrupted);
// "Acted on N files, freed B bytes; refused R" on standard error.
void PrintActSummary(const TActReport& report);
// The exit status once the action is done: interrupted 130; a refusal 4, before 3.
int ActExitCode(int code, const TActReport& report);

}  // namespace sifterra
