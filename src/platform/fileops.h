#pragma once
#include <QString>

namespace sifterra {

// True when the path names an existing file that is not a folder. Links are followed:
// a link counts when its target exists and is not a folder.
bool FileExists(const QString& path);

// True when the path itself is a symbolic link (whatever it points at, or if it points nowhere).
bool FileIsLink(const QString& path);

// True when the path names an existing folder (links followed).
bool DirectoryExists(const QString& path);

// Deletes the file (not a folder) at the path, by its exact native bytes, however long the
// path is. Returns 0 when it is gone, else the system's error number.
int DeleteFileNative(const QString& path);

// A leading "~" alone or "~/" stands for the home folder, as in a shell; "~name" and every
// other text stay as they are.
QString ExpandHomeFolder(const QString& path);

// Appends '/' unless the text already ends with one.
QString IncludeTrailingPathDelimiter(const QString& path);

}  // namespace sifterra
