#pragma once
// Keyword search inside one file: a plain byte search, with optional folding of the 26 ASCII
// letters only.

#include "engine/filereader.h"
#include "engine/jobcontrol.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace sifterra {

inline constexpr int32_t KeywordChunkSize = 65536;

// One word sought in file after file: the word folded once and one buffer for every file.
class TWordFinder {
public:
    TWordFinder(const QByteArray& word, bool caseSensitive);

    // Done when the word occurs in the file, Nothing when it does not or the search was
    // stopped, or a failure. Reads at most up to the first match; a small file takes one open
    // and one read (see TFileReader::OpenAndRead). An empty word is in every file that opens.
    TFileResult Find(const TFileRef& file, TJobControl& control);
    // The word in the whole of a file that the caller has read: Done or Nothing. The bytes are
    // folded in place when the case is ignored.
    TFileResult FindInWhole(char* data, size_t count) const;
    // The size of the file the last Find opened (as the open found it), or -1 when it opened
    // none.
    int64_t LastSize() const { return FLastSize; }

private:
    QByteArray FKey;  // folded when the case is ignored
    bool FCaseSensitive;
    std::unique_ptr<char[]> FBuffer;  // a chunk and the key's length less one before it
    int64_t FLastSize = -1;
};

// One file, by its path: the same as a finder made for it alone.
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
