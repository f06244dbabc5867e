#pragma once
// The digest cache: what duplicates searches read of files, kept for the next search in
// $XDG_CACHE_HOME/sifterra/digests.db. A file's entry is found by its file system and inode and
// used only while its size, modification time and change time (nanoseconds) are what the
// listing sees now. The store is opened and written on a thread of the cache's own, and read
// by the workers, so the window's thread never waits for it.

#include "engine/filesthread.h"
#include "platform/digeststore.h"
#include "platform/fdbudget.h"
#include "platform/volumekey.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sifterra {

// What a search learned of one file it read.
struct TKeptDigests {
    QString Path;      // a name of the file, to learn its file system by
    TFileStamp Stamp;  // as listed
    bool HasFirst = false;
    bool HasWhole = false;  // Sha256 known
    bool HasMd5 = false;
    uint8_t First[16] = {};
    uint8_t Md5[16] = {};
    uint8_t Sha256[32] = {};
};

class TDigestCache final : public TDigestRecall {
public:
    // The cache in `folder` (created when missing). Opening starts at once on the cache's
    // thread; a worker that recalls before it is done waits for it.
    explicit TDigestCache(const QString& folder);
    // Writes what waits, then closes.
    ~TDigestCache() override;
    TDigestCache(const TDigestCache&) = delete;
    TDigestCache& operator=(const TDigestCache&) = delete;

    // $XDG_CACHE_HOME/sifterra, or ~/.cache/sifterra when that is unset, empty or relative.
    static QString DefaultFolder();
    // Whether the descriptors its connections keep open could be taken out of the workers'
    // pool; without them (a low limit on open files) the cache is not to be used, or the
    // workers' opens would fail for want of descriptors the pool counted as theirs.
    bool HasDescriptors() const { return FDescriptors.Ok(); }
    // Connections open at once: the readers, one per processor (at least two), and the writer.
    static int MostConnections();
    QString File() const { return FFile; }

    // A search begins (its listing at `listedAtNs`): its problems are told again, and a store
    // that could not be used is tried again. Main thread.
    void BeginSearch(int64_t listedAtNs);
    // Worker threads.
    void Recall(const std::vector<TDigestItem>& items, const TDigestAnswer& answer) override;
    // What a search read, written on the cache's thread once its digest phase ends. A file is
    // kept only where its stamp names that content: a trusted file system, and a change time
    // older than the listing by more than the file system's clock step (`listedAtNs`: when the
    // listing began), so a write in the same tick as the look cannot hide behind equal times.
    void Keep(std::vector<TKeptDigests> files, int64_t listedAtNs);
    // The same for what a whole comparison found, on the worker that found it, for the search
    // begun last.
    void Keep(const std::vector<const TDigestItem*>& items,
              const std::vector<const TFirstBlockKey*>& firstBlocks,
              const std::vector<TDigestResult>& results) override;
    // The digest phase is over: what waits is written now, however few. Main thread.
    void EndSearch();
    // The one line a search shows about the cache, when something went wrong. Main thread.
    std::optional<QString> TakeWarning();
    // Returns once everything handed to Keep is written.
    void Flush();

    // Entries not met for this many days are dropped; the store stays below the size.
    static constexpr int32_t kKeepDays = 180;
    static constexpr int64_t kMaxBytes = int64_t(512) << 20;
    // Files written in one transaction.
    static constexpr size_t kWriteBatch = 16384;

private:
    enum class TState { Opening, Ready, Off };
    using TTask = std::function<void()>;

    void Run();
    void Post(TTask task);
    void Open();
    void Damaged(const QString& where);
    bool MarkDamaged(const QString& where);
    void SetAsideAndOpen();
    void Warn(const QString& text);
    TVolumeKey VolumeOf(const TFileStamp& stamp, const QString& path);
    std::unique_ptr<TDigestStore> TakeConnection(uint64_t& generation);
    void GiveConnection(std::unique_ptr<TDigestStore> store, uint64_t generation);
    void Write(std::vector<TStoredDigests>& rows);
    void WriteKept();
    void AddRows(const std::vector<TKeptDigests>& files, int64_t listedAtNs);

    const QString FFile;
    // Each connection keeps the store, its log and its shared index open.
    TDescriptorReserve FDescriptors{size_t(3 * MostConnections())};

    std::mutex FLock;  // everything below
    std::condition_variable FChanged;
    TState FState = TState::Opening;
    std::deque<TTask> FTasks;
    bool FWorking = false;
    bool FStop = false;
    std::vector<std::vector<TStoredDigests>> FRows;  // not written yet, as kept
    std::atomic<int64_t> FListedAt{0};
    std::optional<QString> FWarning;
    std::atomic<bool> FHasWarning{false};  // FWarning holds a line
    bool FWarned = false;
    std::vector<std::unique_ptr<TDigestStore>> FPool;
    uint64_t FGeneration = 0;  // a damaged store's connections are not given out again
    int FInUse = 0;

    std::mutex FVolumeLock;
    std::unordered_map<uint64_t, TVolumeKey> FVolumes;

    std::unique_ptr<TDigestStore> FWriter;  // the cache's thread only
    std::thread FThread;
};

}  // namespace sifterra
