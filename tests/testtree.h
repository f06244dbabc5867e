#pragma once
// Small helpers that build fixtures in a temporary folder removed after the test.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>

namespace sifterra::test {

class TTestTree {
public:
    TTestTree();
    // Removes the tree by its native names: QTemporaryDir cannot remove names that are not UTF-8.
    ~TTestTree();
    // The root, with a trailing '/'.
    QString Root() const;
    QByteArray NativeRoot() const;
    // Paths are relative to the root, as native bytes (so names need not be UTF-8).
    void MakeDir(const QByteArray& rel);
    void WriteFile(const QByteArray& rel, const QByteArray& content);
    // New bytes into the same file (same inode), as another program saving in place would.
    void Rewrite(const QByteArray& rel, const QByteArray& content);
    // Times well into the past, so that any later write shows in the modification time,
    // however coarse the file system's clock.
    void Backdate(const QByteArray& rel);
    void WriteSparse(const QByteArray& rel, int64_t size, const QByteArray& tail);
    void MakeLink(const QByteArray& target, const QByteArray& rel);
    void MakeFifo(const QByteArray& rel);
    QString Path(const QByteArray& rel) const;

private:
    QTemporaryDir FDir;
};

// One of the published pair of different 128-byte files with the same MD5: `which` is 'a' or 'b'.
QByteArray CollisionFixture(char which);

// The windows' settings in a folder of their own (or in `path`), for as long as the object
// lives: each window starts as on a first start, and the user's own are never touched.
// The folder named before is named again when it goes, so no later window of the same test
// program saves into a folder that has been removed.
struct TConfigHome {
    QTemporaryDir Dir;
    const bool HadOwn = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray Own = qgetenv("XDG_CONFIG_HOME");
    explicit TConfigHome(const QString& path = QString())
    {
        qputenv("XDG_CONFIG_HOME", (path.isEmpty() ? Dir.path() : path).toLocal8Bit());
    }
    ~TConfigHome()
    {
        if (HadOwn)
            qputenv("XDG_CONFIG_HOME", Own);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    TConfigHome(const TConfigHome&) = delete;
    TConfigHome& operator=(const TConfigHome&) = delete;
};

// The desktop's data folder ($XDG_DATA_HOME, where the home trash is) in a folder of its own
// while the object lives: the user's trash is never used.
struct TDataHome {
    QTemporaryDir Dir;
    const bool HadOwn = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray Own = qgetenv("XDG_DATA_HOME");
    TDataHome() { qputenv("XDG_DATA_HOME", Dir.path().toLocal8Bit()); }
    ~TDataHome()
    {
        if (HadOwn)
            qputenv("XDG_DATA_HOME", Own);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    TDataHome(const TDataHome&) = delete;
    TDataHome& operator=(const TDataHome&) = delete;
    // The home trash, with a trailing '/'.
    QByteArray Trash() const { return Dir.path().toLocal8Bit() + "/Trash/"; }
};

// Serves the event loop until `done` holds; fails rather than hangs if it never does.
template <class Pred>
bool RunUntil(Pred done, int limitMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Folders "d0" ... of a tree, each holding a large sparse file "big.bin" that a search for a word
// reads to its end without finding it: jobs slow enough to be caught running.
void WriteSlowTree(TTestTree& t, int folders, int64_t fileSize = int64_t(256) << 20);

// Bytes of a deterministic pseudo-random pattern.
QByteArray PatternBytes(int64_t count, uint32_t seed = 1);

}  // namespace sifterra::test

#include "engine/jobcontrol.h"

namespace sifterra::test {

// A stand-in for the worker: counts progress calls and can raise the stop flag after some.
class TFakeControl : public TJobControl {
public:
    bool Stop = false;
    int StopAfterProgress = -1;  // raise Stop once this many progress calls were made
    int ProgressCalls = 0;
    bool Terminated() const override { return Stop; }
    void Progress(int) override
    {
        if (++ProgressCalls == StopAfterProgress)
            Stop = true;
    }
};

}  // namespace sifterra::test
