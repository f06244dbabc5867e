#pragma once
// Keyword search inside one file: a plain byte search, with optional folding of the 26 ASCII
// letters only.

#include "engine/filereader.h"
#include "engine/jobcontrol.h"

#include <QByteArray>
#include <QString>

namespace sifterra {

inline constexpr int32_t KeywordChunkSize = 65536;

// Done when `word` occurs in the file, Nothing when it does not or the search was stopped, or
// a failure. Reads at most up to the first match. `word` must not be empty.
TFileResult FindWordInFile(const QString& path, const QByteArray& word, bool caseSensitive,
                           TJobControl& control);
TFileResult FindWordInFile(const TFileRef& file, const QByteArray& word, bool caseSensitive,
                           TJobControl& control);

// Lowers 'A'..'Z' in place; every other byte stays as it is.
void FoldAsciiCase(char* data, size_t count);

}  // namespace sifterra
