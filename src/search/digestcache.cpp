#include "search/digestcache.h"

#include "platform/text8.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <tuple>

namespace sifterra {

namespace {

constexpr int64_t kSecondNs = 1000000000;
// An entry met again is marked as seen at most this often: a search that finds everything
// cached writes nothing on most days.
constexpr int32_t kRefreshDays = 30;
// Times that are whole seconds come from a file system that keeps no finer ones (FAT keeps
// two): a change within that step after the look would not show.
constexpr int64_t kCoarseStepNs = 2 * kSecondNs;

int32_t Today() { return int32_t(std::time(nullptr) / 86400); }

// The step of the kernel clock that stamps files, twice over.
int64_t ClockStepNs()
{
    struct timespec res {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0)
        return kCoarseStepNs;
    return 2 * (int64_t(res.tv_sec) * kSecondNs + res.tv_nsec);
}

bool SameStamps(const TStoredDigests& d, const TFileStamp& s)
{
    return d.Size == s.Size && d.MtimeNs == s.MtimeNs && d.CtimeNs == s.CtimeNs;
}

}  // namespace

TDigestCache::TDigestCache(const QString& folder)
    : FFile(folder + QStringLiteral("/digests.db")), FThread([this] { Run(); })
{
    if (FDescriptors.Ok())
        Post([this] { Open(); });
}

TDigestCache::~TDigestCache()
{
    EndSearch();
    Post([this] {
        if (FWriter)
            FWriter->Prune(Today() - kKeepDays, kMaxBytes);
    });
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

QString TDigestCache::DefaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        base = home + QStringLiteral("/.cache");
    }
    return base + QStringLiteral("/sifterra");
}

void TDigestCache::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [&] { return FStop || !FTasks.empty(); });
        if (FTasks.empty())
            break;
        TTask task = std::move(FTasks.front());
        FTasks.pop_front();
        FWorking = true;
        lock.unlock();
        task();
        lock.lock();
        FWorking = false;
        FChanged.notify_all();
    }
    FWriter.reset();
    FPool.clear();
}

void TDigestCache::Post(TTask task)
{
    {
        std::lock_guard lock(FLock);
        FTasks.push_back(std::move(task));
    }
    FChanged.notify_all();
}

void TDigestCache::Flush()
{
    EndSearch();
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FTasks.empty() && !FWorking; });
}

void TDigestCache::Warn(const QString& text)
{
    std::lock_guard lock(FLock);
    if (!FWarned) {
        FWarning = text;
        FHasWarning = true;
    }
    FWarned = true;
}

std::optional<QString> TDigestCache::TakeWarning()
{
    // Asked after every answer the window takes in: no wait for a lock that a worker keeping
    // its rows may hold while the processor is busy elsewhere.
    if (!FHasWarning.exchange(false))
        return std::nullopt;
    std::lock_guard lock(FLock);
    return std::exchange(FWarning, std::nullopt);
}

void TDigestCache::BeginSearch(int64_t listedAtNs)
{
    FListedAt = listedAtNs;
    bool retry = false;
    {
        std::lock_guard lock(FLock);
        // A line not shown yet (the first search's opening) is still this search's one.
        FWarned = FWarning.has_value();
        if (FState == TState::Off) {
            FState = TState::Opening;
            retry = true;
        }
    }
    if (retry)
        Post([this] { Open(); });
}

// The cache's thread. No connection of this program is open on the file here.
void TDigestCache::Open()
{
    QString detail;
    const TDigestStore::TState state = TDigestStore::Prepare(FFile, detail);
    std::unique_ptr<TDigestStore> writer;
    if (state == TDigestStore::TState::Ready || state == TDigestStore::TState::SetAside)
        writer = TDigestStore::Connect(FFile);
    switch (state) {
    case TDigestStore::TState::Ready:
        break;
    case TDigestStore::TState::SetAside:
        Warn(QStringLiteral("Digest cache was damaged (%1): set aside as %2.damaged and made anew")
                 .arg(detail, FFile));
        break;
    case TDigestStore::TState::Newer:
        Warn(QStringLiteral("Digest cache not used: %1 was written by a newer version").arg(FFile));
        break;
    case TDigestStore::TState::Unusable:
        Warn(QStringLiteral("Digest cache not used: %1: %2").arg(FFile, detail));
        break;
    }
    std::lock_guard lock(FLock);
    FWriter = std::move(writer);
    FState = FWriter ? TState::Ready : TState::Off;
    ++FGeneration;
    FChanged.notify_all();
}

// Any thread: reads stop at once, and the store is set aside on the cache's thread.
void TDigestCache::Damaged(const QString& where)
{
    if (MarkDamaged(where))
        Post([this] { SetAsideAndOpen(); });
}

bool TDigestCache::MarkDamaged(const QString& where)
{
    {
        std::lock_guard lock(FLock);
        if (FState != TState::Ready)
            return false;
        FState = TState::Opening;
        ++FGeneration;
        FPool.clear();
    }
    Warn(QStringLiteral("Digest cache was damaged (%1): set aside as %2.damaged and made anew")
             .arg(where, FFile));
    return true;
}

// The cache's thread. Waits until no connection of this program is open on the file: SQLite
// removes a -wal by its name when the last one closes, which would be the new store's by then.
void TDigestCache::SetAsideAndOpen()
{
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FInUse == 0; });
    }
    FWriter.reset();
    TDigestStore::SetAside(FFile);
    Open();
}

TVolumeKey TDigestCache::VolumeOf(const TFileStamp& stamp, const QString& path)
{
    {
        std::lock_guard lock(FVolumeLock);
        const auto it = FVolumes.find(stamp.Device);
        if (it != FVolumes.end())
            return it->second;
    }
    const TVolumeKey key = VolumeKeyOf(stamp.Device, ToNativePath(path).constData());
    if (key.Key != 0) {
        std::lock_guard lock(FVolumeLock);
        FVolumes.emplace(stamp.Device, key);
    }
    return key;
}

int TDigestCache::MostConnections()
{
    // More readers than processors only wait for each other's locks.
    return std::max(2, int(std::thread::hardware_concurrency())) + 1;
}

std::unique_ptr<TDigestStore> TDigestCache::TakeConnection(uint64_t& generation)
{
    std::unique_ptr<TDigestStore> store;
    {
        static const int most = MostConnections() - 1;
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FState != TState::Ready || FInUse < most; });
        if (FState != TState::Ready)
            return nullptr;
        generation = FGeneration;
        ++FInUse;
        if (!FPool.empty()) {
            store = std::move(FPool.back());
            FPool.pop_back();
            return store;
        }
    }
    store = TDigestStore::Connect(FFile);
    if (!store)
        GiveConnection(nullptr, generation);
    return store;
}

void TDigestCache::GiveConnection(std::unique_ptr<TDigestStore> store, uint64_t generation)
{
    {
        std::lock_guard lock(FLock);
        --FInUse;
        if (store && generation == FGeneration && FState == TState::Ready)
            FPool.push_back(std::move(store));
    }
    FChanged.notify_all();
    // A connection to a store set aside closes here, outside the lock.
}

void TDigestCache::Recall(const std::vector<TDigestItem>& items, const TDigestAnswer& answer)
{
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FState != TState::Opening; });
    }
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    std::vector<size_t> keyed;                            // the item of each key
    std::optional<std::pair<uint64_t, TVolumeKey>> last;  // a job's files are mostly on one
    for (size_t i = 0; i < items.size(); ++i) {
        const TFileStamp& s = items[i].Stamp;
        if (s.Size <= 0)
            continue;
        if (!last || last->first != s.Device)
            last.emplace(s.Device, VolumeOf(s, items[i].Path));
        const TVolumeKey volume = last->second;
        if (volume.Trusted) {
            keys.emplace_back(volume.Key, s.Inode);
            keyed.push_back(i);
        }
    }
    std::vector<std::optional<TStoredDigests>> found;
    uint64_t generation = 0;
    std::unique_ptr<TDigestStore> store = keys.empty() ? nullptr : TakeConnection(generation);
    TDigestStore::TStatus status = TDigestStore::TStatus::Failed;
    if (store) {
        status = store->Find(keys, found);
        GiveConnection(std::move(store), generation);
    }
    if (status == TDigestStore::TStatus::Damaged)
        Damaged(QStringLiteral("a page or an entry does not read back"));
    std::vector<bool> hit(items.size());
    std::vector<std::pair<uint64_t, uint64_t>> touch;
    const int32_t today = Today();
    for (size_t k = 0; status == TDigestStore::TStatus::Ok && k < keyed.size(); ++k) {
        const TDigestItem& item = items[keyed[k]];
        if (!found[k] || !SameStamps(*found[k], item.Stamp))
            continue;
        const TStoredDigests& d = *found[k];
        TDigestResult r;
        r.Index = item.Index;
        r.Code = TFileResult::Done;
        r.Read = item.Stamp;
        r.Strong = d.HasWhole;
        r.NoMd5 = !d.HasMd5;
        std::copy(std::begin(d.Md5), std::end(d.Md5), r.Digest);
        std::copy(std::begin(d.Sha256), std::end(d.Sha256), r.Sha256);
        r.HasFirstBlock = d.HasFirst;
        std::copy(std::begin(d.First), std::end(d.First), r.FirstBlock);
        hit[keyed[k]] = true;
        answer(keyed[k], r);
        if (d.Seen < today - kRefreshDays)
            touch.push_back(keys[k]);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (!hit[i]) {
            TDigestResult r;
            r.Index = items[i].Index;
            answer(i, r);
        }
    }
    if (!touch.empty())
        Post([this, touch = std::move(touch), today] {
            if (FWriter)
                FWriter->Touch(touch, today);
        });
}

// Rows are written once the digest phase is over (EndSearch): meanwhile the processors are the
// comparison's, and rows of one large batch, in key order, share most pages they touch.
void TDigestCache::Keep(std::vector<TKeptDigests> files, int64_t listedAtNs)
{
    if (!files.empty())
        Post([this, files = std::move(files), listedAtNs] { AddRows(files, listedAtNs); });
}

void TDigestCache::Keep(const std::vector<const TDigestItem*>& items,
                        const std::vector<const TFirstBlockKey*>& firstBlocks,
                        const std::vector<TDigestResult>& results)
{
    std::vector<TKeptDigests> files(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        TKeptDigests& k = files[i];
        const TDigestResult& r = results[i];
        k.Path = items[i]->Path;
        k.Stamp = items[i]->Stamp;
        if (firstBlocks[i]) {
            k.HasFirst = true;
            std::copy(firstBlocks[i]->begin(), firstBlocks[i]->end(), k.First);
        }
        k.HasWhole = true;
        k.HasMd5 = !r.NoMd5;
        std::copy(std::begin(r.Digest), std::end(r.Digest), k.Md5);
        std::copy(std::begin(r.Sha256), std::end(r.Sha256), k.Sha256);
    }
    AddRows(files, FListedAt.load());
}

// A file is kept only where its stamp names its content (see Keep).
void TDigestCache::AddRows(const std::vector<TKeptDigests>& files, int64_t listedAtNs)
{
    static const int64_t step = ClockStepNs();
    const int32_t today = Today();
    std::vector<TStoredDigests> rows;
    rows.reserve(files.size());
    std::optional<std::pair<uint64_t, TVolumeKey>> last;
    for (const TKeptDigests& f : files) {
        const int64_t margin = f.Stamp.CtimeNs % kSecondNs == 0 ? kCoarseStepNs : step;
        if (f.Stamp.Size <= 0 || f.Stamp.CtimeNs >= listedAtNs - margin)
            continue;
        if (!last || last->first != f.Stamp.Device)
            last.emplace(f.Stamp.Device, VolumeOf(f.Stamp, f.Path));
        if (!last->second.Trusted)
            continue;
        TStoredDigests& d = rows.emplace_back();
        d.Volume = last->second.Key;
        d.Inode = f.Stamp.Inode;
        d.Size = f.Stamp.Size;
        d.MtimeNs = f.Stamp.MtimeNs;
        d.CtimeNs = f.Stamp.CtimeNs;
        d.HasFirst = f.HasFirst;
        d.HasWhole = f.HasWhole;
        d.HasMd5 = f.HasMd5;
        std::memcpy(d.First, f.First, sizeof d.First);
        std::memcpy(d.Md5, f.Md5, sizeof d.Md5);
        std::memcpy(d.Sha256, f.Sha256, sizeof d.Sha256);
        d.Seen = today;
    }
    if (rows.empty())
        return;
    // Moved in whole: the lock is held for no copy, whatever has been kept so far.
    std::lock_guard lock(FLock);
    FRows.push_back(std::move(rows));
}

void TDigestCache::EndSearch()
{
    Post([this] { WriteKept(); });
}

// The cache's thread.
void TDigestCache::WriteKept()
{
    std::vector<std::vector<TStoredDigests>> kept;
    {
        std::lock_guard lock(FLock);
        kept.swap(FRows);
    }
    // Sorted by their keys alone, then copied out batch by batch: a row is five times the size
    // of its key, and a sort of the rows themselves moved whole rows at every step.
    struct TKey {
        uint64_t Volume;
        uint64_t Inode;
        const TStoredDigests* Row;
    };
    std::vector<TKey> keys;
    for (const std::vector<TStoredDigests>& part : kept) {
        for (const TStoredDigests& row : part)
            keys.push_back({row.Volume, row.Inode, &row});
    }
    std::sort(keys.begin(), keys.end(), [](const TKey& x, const TKey& y) {
        return std::tie(x.Volume, x.Inode) < std::tie(y.Volume, y.Inode);
    });
    // In transactions of a bounded size, so another program's write never waits long.
    std::vector<TStoredDigests> part;
    for (size_t at = 0; at < keys.size(); at += kWriteBatch) {
        part.clear();
        for (size_t k = at; k < std::min(keys.size(), at + kWriteBatch); ++k)
            part.push_back(*keys[k].Row);
        Write(part);
    }
}

// The cache's thread. A damaged store is set aside and the batch written to the new one.
void TDigestCache::Write(std::vector<TStoredDigests>& rows)
{
    for (int attempt = 0; attempt < 2 && FWriter; ++attempt) {
        if (FWriter->Write(rows) != TDigestStore::TStatus::Damaged ||
            !MarkDamaged(QStringLiteral("a write was refused")))
            return;
        SetAsideAndOpen();
    }
}

}  // namespace sifterra
