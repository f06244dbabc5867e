#pragma once
// Reaching a path of any length. The system refuses paths of PATH_MAX bytes or more; such a
// path is reached from an open ancestor folder, in pieces shorter than that, and every call
// that takes a path has an "at" form that takes the folder and the last name.

#include <QByteArray>

namespace sifterra {

// The folder that holds a native path, open, and the path's last name in it: for a short path
// the current folder (AT_FDCWD) and the whole path, so nothing is opened.
class TParentDir {
public:
    explicit TParentDir(const QByteArray& native);
    ~TParentDir();
    TParentDir(const TParentDir&) = delete;
    TParentDir& operator=(const TParentDir&) = delete;

    // False when a long path's folder could not be reached; errno then tells why.
    bool Ok() const { return FOk; }
    int Fd() const { return FFd; }
    const char* Name() const { return FName; }

private:
    QByteArray FPath;
    int FFd;
    const char* FName;
    bool FOk = true;
    bool FOwned = false;
};

// open() of a native path of any length; -1 with errno on failure.
int OpenLong(const QByteArray& native, int flags, unsigned mode = 0);

}  // namespace sifterra
