#pragma once
// Parameter strings in the Windows form that registered commands are written in, turned into
// argument lists so a program can be started without a shell.

#include <QString>
#include <QStringList>

namespace sifterra {

// Blanks (space, tab) separate arguments; double quotes group, and may open and close anywhere
// inside an argument; inside quotes two double quotes stand for one. An unclosed quote runs to
// the end. Backslashes are ordinary characters.
QStringList SplitCommandLine(QStringView line);

// The argument as SplitCommandLine reads it back whole: as it is when it is not empty and holds
// no double quote and no character of code 32 or lower (so trimming cannot touch it either),
// otherwise in double quotes with each double quote doubled.
QString QuoteCommandLineArgument(QStringView argument);

}  // namespace sifterra
