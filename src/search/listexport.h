#pragma once
// The list formats: the saved lists of both result windows (tab-delimited ".csv" and a ".txt"
// of paths; 8-bit text, UTF-8 where names are, CR LF after every line, no header and no
// byte-order mark) and the console's exact formats (JSON Lines, NUL-separated paths).

#include "search/fileinfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace sifterra {

// Csv and Txt are the entries of the save dialog's filter; Json and Print0 only the console's.
enum class TListFormat { Csv = 1, Txt = 2, Json = 3, Print0 = 4 };

inline constexpr const char* kSaveFilter =
    "CSV files (Tab delimited)(*.csv)|*.csv|Text files (*.txt)|*.txt";

// Receives a list piece by piece (about a megabyte at a time); false stops the list.
using TChunkSink = std::function<bool(const QByteArray& chunk)>;

// Main window: "name TAB size TAB folder" or "full name". Json: {"path": P, "size": N} per
// line; Print0: the full name's bytes and a NUL. The records must be filled for Csv and Json.
QByteArray BuildMainList(const QList<TFileInfo*>& files, TListFormat format,
                         const QString& searchRoot);
bool WriteMainList(const QList<TFileInfo*>& files, TListFormat format, const QString& searchRoot,
                   const TChunkSink& sink);
// Duplicates window: "set TAB name TAB size TAB folder TAB md5", or full names with one empty
// line before each record whose set differs from the one before it (the first compared with 1).
// Json: {"set": K, "md5": "HEX", "size": N, "files": [P, ...]} per set; Print0: each full name
// and a NUL, and one more NUL after each set. The records must be filled for Csv and Json.
QByteArray BuildDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                              const QString& searchRoot);
bool WriteDuplicateList(const QList<TFileInfo*>& files, TListFormat format,
                        const QString& searchRoot, const TChunkSink& sink);

// One record of the main list at a time, for a list written while the search still runs.
class TMainListLines {
public:
    TMainListLines(TListFormat format, const QString& searchRoot);
    // Whether Append needs the record filled (name, size, folder) or only its path.
    bool NeedsFilledRecords() const;
    void Append(QByteArray& out, const TFileInfo& f) const;

private:
    TListFormat FFormat;
    QByteArray FRoot;  // the search root as the list writes it
};

// Text of a name or folder in a Txt or Csv list: its 8-bit bytes, with TAB, CR and LF written
// as the two characters "\t", "\r" and "\n", so that no name can add a field, a line or a set,
// and a backslash as "\\", so that every name can be read back.
void AppendListText(QByteArray& out, QStringView text);
// A path in a Json list: {"text": "..."} when its bytes are valid UTF-8, else
// {"bytes": "BASE64"} with the raw bytes.
void AppendJsonPath(QByteArray& out, QStringView path);

// Appends ".csv" or ".txt" unless the name's last component already ends so (case ignored).
// Nothing is ever replaced: "list.txt" under Csv becomes "list.txt.csv".
QString CompleteExtension(const QString& fileName, TListFormat format);

// Writes the bytes to the file, replacing it, all or nothing: on failure an existing file is
// left as it was and `error` names the file and the system's reason.
bool WriteListFile(const QString& fileName, const QByteArray& bytes, QString& error);
// The message of a list file that could not be written: its name and the system's reason.
QString CannotCreateMessage(const QString& fileName, const QString& reason);

}  // namespace sifterra
