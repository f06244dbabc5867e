#pragma once
// The command line of sifterra-cli: its words read into TCliOptions, its help text, and the
// exit codes the help promises.

#include "app/consoleview.h"

#include <QStringList>
#include <optional>

namespace sifterra {

inline constexpr int kExitOk = 0;
inline constexpr int kExitWrite = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreadable = 3;
// Not all that was asked could be done: no worker could run, or --act refused a file.
inline constexpr int kExitIncomplete = 4;
inline constexpr int kExitInterrupted = 130;

// Reads the arguments (the first is the program) into `opt`; returns an exit code when the
// program should stop at once: after the help or the version, or after a usage error it has
// written to standard error.
std::optional<int> ParseArgs(const QStringList& args, TCliOptions& opt);

}  // namespace sifterra
