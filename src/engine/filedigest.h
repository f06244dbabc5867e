#pragma once
// The MD5 text of one whole file, read in steps of DigestReadSize bytes.

#include "engine/filereader.h"
#include "engine/jobcontrol.h"

#include <QString>

namespace sifterra {

// Sets `text` to the 32-character digest text and returns kFileDone, or leaves it empty and
// returns kFileNothing (stopped) or a failure code.
int CalcFileMd5(const QString& path, QString& text, TJobControl& control);
int CalcFileMd5(const TFileRef& file, QString& text, TJobControl& control);

}  // namespace sifterra
