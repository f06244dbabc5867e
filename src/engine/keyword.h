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

// Where `key` (`keyLength` bytes, at least one) first occurs in `data`, or nullptr. Cost: one
// pass over the data, 16 bytes at a step, looking at a position further only where both the
// key's first and last bytes match there.
const char* FindBytes(const char* data, size_t count, const char* key, size_t keyLength);

// Lowers 'A'..'Z' in place; every other byte stays as it is.
void FoldAsciiCase(char* data, size_t count);

}  // namespace sifterra
