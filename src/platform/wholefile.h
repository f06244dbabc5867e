#pragma once
#include <QByteArray>
#include <QString>

namespace sifterra {

// Creates or replaces a file with exactly these bytes. A regular file is replaced all or
// nothing: the bytes go to a temporary file beside it, which is then renamed over it, so a
// failure (a full disk) leaves the old file as it was. Devices, FIFOs and links are written
// in place. On failure `reason` holds the system's message and nothing is left behind.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString& reason);

}  // namespace sifterra
