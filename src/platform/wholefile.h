#pragma once
#include <QByteArray>
#include <QString>

namespace sifterra {

// Creates or replaces a file with the bytes written to it. A regular file is replaced all or
// nothing: the bytes go to a temporary file beside it, which Commit renames over it, so a
// failure (a full disk) leaves the old file as it was. Devices, FIFOs and links are written in
// place. On failure the reason holds the system's message and no temporary file is left.
class TWholeFileWriter {
public:
    TWholeFileWriter() = default;
    ~TWholeFileWriter();  // without Commit: the temporary file goes, the old file stays
    TWholeFileWriter(const TWholeFileWriter&) = delete;
    TWholeFileWriter& operator=(const TWholeFileWriter&) = delete;

    bool Open(const QString& path, QString& reason);
    bool Write(const char* data, qsizetype size, QString& reason);
    bool Commit(QString& reason);

private:
    void Abandon();

    QByteArray FTarget;
    QByteArray FTemp;  // empty when writing in place
    int FFd = -1;
};

// The whole file in one call.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString& reason);

}  // namespace sifterra
