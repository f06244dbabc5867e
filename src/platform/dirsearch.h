#pragma once
// Directory search: one pass over a folder's entries in file-system order, with the
// Windows-style name mask and the link rules of the search.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace sifterra {

// A file-name mask by Windows rules: '*' any run, '?' exactly one character (a code point),
// case ignored (simple case folding), "*.*" and "*" match every name. '[' and ']' are ordinary.
// ';' separates several masks ("*.jpg;*.png"): a name matches when one of them does. Blanks
// around each are dropped, and empty ones ignored.
class TFileMask {
public:
    explicit TFileMask(const QString& mask = QStringLiteral("*.*"));

    bool MatchesAll() const { return FMatchesAll; }
    // Cost: O(name length) per mask typically, O(name x mask) in the worst case of many '*'.
    bool Matches(QStringView name) const;

private:
    std::vector<std::u32string> FPatterns;  // case-folded code points
    bool FMatchesAll = false;
};

// What the listing knows of a non-folder entry's type.
enum class TEntryType : uint8_t {
    Regular,  // a regular file when it was listed
    Link,     // a symbolic link to a file, or a broken one
    Other,    // a FIFO, socket or device, or an entry that vanished while it was looked at
};

// What a search reports for each entry.
class TDirVisitor {
public:
    virtual ~TDirVisitor() = default;
    // A sub-folder (never "." or "..", never a link). Only called when folders are wanted.
    virtual void OnFolder(const QString& name) = 0;
    // A non-folder entry that matches the mask: a regular file, a link to a file, a broken link,
    // a FIFO, socket or device.
    // `native` is the name's bytes as the file system gave them (NUL-terminated).
    virtual void OnFile(const QString& name, const char* native, TEntryType type) = 0;
    // After every entry read, whatever it was.
    virtual void OnEntry() {}
};

// Lists `folder` (a path, with or without trailing '/'). Links to folders are neither reported as
// folders nor as files, so a search never leaves the chosen tree or loops. Returns false when the
// folder cannot be opened (nothing is reported then) or when reading it fails part-way (what was
// read before is reported).
bool SearchDirectory(const QString& folder, const TFileMask& mask, bool wantFolders,
                     TDirVisitor& visitor);
// The same, with each name reported as `prefix` + name (the mask still sees the name alone).
// With `keepOpen`, the folder is left open and its descriptor (or -1) put there for the caller
// to read the files through and close: that spares opening the folder a second time.
bool SearchDirectory(const QString& folder, const QString& prefix, const TFileMask& mask,
                     bool wantFolders, TDirVisitor& visitor, int* keepOpen = nullptr);

}  // namespace sifterra
