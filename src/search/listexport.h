#pragma once
// The saved list formats of both result windows: tab-delimited ".csv" and a ".txt" of paths.
// 8-bit text (UTF-8; names that are not UTF-8 keep their bytes), CR LF after every line,
// no header and no byte-order mark.

#include "search/fileinfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace sifterra {

enum class TListFormat { Csv = 1, Txt = 2 };  // the entries of the save dialog's filter

inline constexpr const char* kSaveFilter =
    "CSV files (Tab delimited)(*.csv)|*.csv|Text files (*.txt)|*.txt";

// Receives a list piece by piece (about a megabyte at a time); false stops the list.
using TChunkSink = std::function<bool(const QByteArray& chunk)>;

// Main window: "name TAB size TAB folder" or "full name". The records must be filled for Csv.
QByteArray BuildMainList(const QList<TFileInfo*>& files, TListFormat format,
                         const QString& searchRoot);
bool WriteMainList(const QList<TFileInfo*>& files, TListFormat format, const QString& searchRoot,
                   const TChunkSink& sink);
// Duplicates window: "set TAB name TAB size TAB folder TAB md5", or full names with one empty
// line before each record whose set differs from the one before it (the first compared with 1).
QByteArray BuildDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                              const QString& searchRoot);
bool WriteDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                        const QString& searchRoot, const TChunkSink& sink);

// Appends ".csv" or ".txt" unless the name's last component already ends so (case ignored).
// Nothing is ever replaced: "list.txt" under Csv becomes "list.txt.csv".
QString CompleteExtension(const QString& fileName, TListFormat format);

// Writes the bytes to the file, replacing it, all or nothing: on failure an existing file is
// left as it was and `error` names the file and the system's reason.
bool WriteListFile(const QString& fileName, const QByteArray& bytes, QString& error);
// The message of a list file that could not be written: its name and the system's reason.
QString CannotCreateMessage(const QString& fileName, const QString& reason);

}  // namespace sifterra
