#pragma once
// The system services the web launcher needs: the two folders where bare program names are
// looked for, environment references in command templates, and starting a program detached.

#include <QString>
#include <QStringList>

namespace sifterra {

// Where a bare program name of a registered command is looked for, in this order.
struct TSystemFolders {
    QString System;   // "the system folder"
    QString Windows;  // "the Windows folder"
};

// /usr/bin, then /bin.
TSystemFolders DefaultSystemFolders();

// True for an existing file (links followed) that is not a folder and that we may execute.
bool IsExecutableFile(const QString& path);

// Replaces each %NAME% whose NAME is set in the environment by its value; any other "%" stays.
// False, with `expanded` unspecified, when the result and a terminating character would need
// more than `room` characters.
bool ExpandEnvironmentText(QStringView text, QString& expanded, qsizetype room);

// Starts programs; tests substitute one that records what it is asked to start.
class TProgramLauncher {
public:
    virtual ~TProgramLauncher() = default;
    // True when the program was started. It runs on its own, never waited for.
    virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
};

// Starts the program directly with the argument list, never through a shell, detached from us.
class TDetachedLauncher final : public TProgramLauncher {
public:
    bool StartDetached(const QString& program, const QStringList& arguments) override;
};

}  // namespace sifterra
