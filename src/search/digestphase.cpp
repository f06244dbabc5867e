#include "search/digestphase.h"

#include "engine/contentcompare.h"
#include "engine/md5.h"
#include "platform/text8.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace sifterra {

namespace {

// A first-block job: up to this many files. Many small files to a job keep the hand-offs few.
constexpr size_t kFirstBlockJobFiles = 128;
// A recall job: this many files looked up in one read of the cache; their answers take a few
// milliseconds of the window's thread.
constexpr size_t kRecallJobFiles = 256;
// A comparison job: whole groups, until it holds this many files or bytes. The file limit
// spreads work over the workers; the byte limit is high enough that a job holds several large
// groups, whose rounds a worker reads side by side in the lanes of its digest.
constexpr size_t kCompareJobFiles = 64;
constexpr int64_t kCompareJobBytes = 256 << 20;

}  // namespace

void TDigestPhase::Start(const QList<TFileInfo*>& files,
                         std::vector<std::vector<TFileStamp>> stamps,
                         std::shared_ptr<TDigestCache> cache, int64_t listedAtNs,
                         std::function<void()> planned, std::function<void()> beforePlan)
{
    End();
    FReadStamps.clear();
    FNextContent = kNoBytes + 1;
    FFiles = &files;
    FFileCount = size_t(files.size());
    FStampPieces = std::move(stamps);
    FBytes = std::make_shared<std::atomic<int64_t>>(0);
    FTotal = 0;
    FCache = std::move(cache);
    FListedAt = listedAtNs;
    FGroupsMade = false;
    FPlanned = std::move(planned);
    FBeforePlan = std::move(beforePlan);
    if (!FPlanned) {
        MakePlan();
        Begin(std::move(FMade));
        return;
    }
    // The stamps, and the containers sized for the plan, are not touched by anyone else until
    // the planner is joined.
    FStage = TStage::Plan;
    FPlanner = std::thread([this] {
        if (FBeforePlan)
            FBeforePlan();
        MakePlan();
        FPlanned();
    });
}

// The stamps joined, the plan, the order of the cache's questions and the tables sized for the
// plan: everything of a start that grows with the files.
void TDigestPhase::MakePlan()
{
    FStamps.clear();
    FStamps.reserve(FFileCount);
    for (const std::vector<TFileStamp>& piece : FStampPieces)
        FStamps.insert(FStamps.end(), piece.begin(), piece.end());
    FStampPieces.clear();
    FStamps.resize(FFileCount);
    FMade = std::make_unique<TDigestPlan>(FStamps);
    FRecallOrder = RecallOrder(*FMade);
    SizeFor(*FMade);
}

// The files the cache is asked about, in the order of its keys (file system, inode): each job
// asks for neighbours, which the store finds by stepping from one to the next rather than by a
// search from its root for each.
std::vector<int32_t> TDigestPhase::RecallOrder(const TDigestPlan& plan) const
{
    std::vector<int32_t> order;
    if (!FCache)
        return order;
    struct TEntry {
        uint64_t Device;
        uint64_t Inode;
        int32_t File;
    };
    std::vector<TEntry> entries;
    entries.reserve(plan.Files().size());
    for (size_t f = 0; f < plan.Files().size(); ++f) {
        const TDigestPlan::TFile& file = plan.Files()[f];
        if (file.Size <= 0)
            continue;
        const TFileStamp& s = FStamps[size_t(file.Names.front())];
        entries.push_back({s.Device, s.Inode, int32_t(f)});
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return std::tie(a.Device, a.Inode) < std::tie(b.Device, b.Inode);
    });
    order.reserve(entries.size());
    for (const TEntry& e : entries)
        order.push_back(e.File);
    return order;
}

void TDigestPhase::Planned()
{
    if (FStage != TStage::Plan)
        return;
    FPlanner.join();
    if (!FPlan)
        Begin(std::move(FMade));
    else
        FStage = TStage::FirstBlocks;  // the groups are made
}

// Where the plan is made: megabytes of these, zeroed in the owner's turn, held the window for
// 17 to 24 ms.
void TDigestPhase::SizeFor(const TDigestPlan& plan)
{
    const size_t files = plan.Files().size();
    FRead.assign(files, -1);
    // Grown in one step here rather than rehashed, a hundred thousand entries at a time, in the
    // turns that take answers in.
    FReadStamps.reserve(files);
    if (FCache) {
        FFirstRead.assign(files, false);
        FKnownWhole.assign(files, false);
        FContentOf.assign(files, 0);
        FStrongContents.reserve(files);
        FContentMd5.reserve(files);
    }
}

void TDigestPhase::Begin(std::unique_ptr<TDigestPlan> plan)
{
    FPlan = std::move(plan);
    if (FCache) {
        FQueue.assign(FRecallOrder.begin(), FRecallOrder.end());
        FRecallOrder = {};
        if (!FQueue.empty()) {
            FStage = TStage::Recall;
            return;
        }
    }
    StartFirstBlocks();
}

// False when no file's first block is to be read.
bool TDigestPhase::StartFirstBlocks()
{
    FStage = TStage::FirstBlocks;
    FQueue.clear();
    for (size_t f = 0; f < FPlan->Files().size(); ++f) {
        if (FPlan->Files()[f].FirstBlock && !FPlan->FirstBlock(int32_t(f)))
            FQueue.push_back(int32_t(f));
    }
    return !FQueue.empty();
}

void TDigestPhase::MakeGroups()
{
    FGroups = FPlan->CompareGroups();
    if (FCache) {
        KeepFirstBlocks(FGroups);
        FGroups = ResolveRecalled(std::move(FGroups));
    }
    // Every group's items are made here, off the window's thread when the planner runs this:
    // made job by job as workers asked, those looks at records in no order were half of what
    // the window's thread did for the comparison, in the turns that take its answers in.
    FCompareGroups.clear();
    FCompareGroups.reserve(FGroups.size());
    for (size_t at = 0; at < FGroups.size(); ++at) {
        PrefetchGroup(at + 16, false);
        PrefetchGroup(at + 8, true);
        FCompareGroups.push_back(CompareGroup(at));
    }
    FGroupsMade = true;
}

bool TDigestPhase::NextStage()
{
    if (FStage == TStage::Recall && StartFirstBlocks())
        return true;
    if (FStage == TStage::FirstBlocks && !FGroupsMade) {
        if (FPlanned) {
            // Nothing the planner touches is touched here until it is joined: no job is out.
            FStage = TStage::Plan;
            FPlanner = std::thread([this] {
                if (FBeforePlan)
                    FBeforePlan();
                MakeGroups();
                FPlanned();
            });
            return true;
        }
        MakeGroups();
    }
    if (FStage != TStage::FirstBlocks || FGroups.empty()) {
        FillMd5();
        return false;
    }
    FStage = TStage::Compare;
    FGroupOf.assign(FPlan->Files().size(), -1);
    FQueue.clear();
    FTotal = 0;
    for (size_t g = 0; g < FGroups.size(); ++g) {
        FQueue.push_back(int32_t(g));
        for (const int32_t f : FGroups[g]) {
            FGroupOf[size_t(f)] = int32_t(g);
            FTotal += FPlan->Files()[size_t(f)].Size;
        }
    }
    return true;
}

TDigestPhase::~TDigestPhase()
{
    End();
    if (FPlanner.joinable())
        FPlanner.join();
}

void TDigestPhase::End()
{
    if (FPlanner.joinable())
        FPlanner.join();
    FStage = TStage::None;
    FQueue.clear();
    FPlanned = nullptr;
    FBeforePlan = nullptr;
    FGroupsMade = false;
    FStampPieces.clear();
    if (!FPlan && !FMade)
        return;
    // Hundreds of thousands of entries take milliseconds to free: not in the owner's turn.
    FPlanner = std::thread([plan = std::move(FPlan), made = std::move(FMade),
                            groups = std::move(FGroups), groupOf = std::move(FGroupOf),
                            read = std::move(FRead), stamps = std::move(FStamps),
                            cache = std::move(FCache), known = std::move(FKnownWhole),
                            contentOf = std::move(FContentOf), md5 = std::move(FContentMd5),
                            waiting = std::move(FWaitingMd5), every = std::move(FGroupMd5OfEvery),
                            first = std::move(FFirstRead), strong = std::move(FStrongContents),
                            compare = std::move(FCompareGroups),
                            recall = std::move(FRecallOrder)] {});
    FPlan.reset();
    FMade.reset();
    FGroups.clear();
    FGroupOf.clear();
    FRead.clear();
    FStamps.clear();
    FCache.reset();
    FKnownWhole.clear();
    FContentOf.clear();
    FContentMd5.clear();
    FWaitingMd5.clear();
    FGroupMd5OfEvery.clear();
    FFirstRead.clear();
    FStrongContents.clear();
    FCompareGroups.clear();
    FRecallOrder.clear();
}

TDigestItem TDigestPhase::Item(int32_t file) const
{
    const TDigestPlan::TFile& f = FPlan->Files()[size_t(file)];
    TDigestItem item;
    if (f.Names.size() == 1) {
        // Almost every file has one name: no list of names to put in order.
        item.Index = f.Names.front();
        item.Path = (*FFiles)[item.Index]->PathName;
        item.Stamp = FStamps[size_t(item.Index)];
        return item;
    }
    // Names are tried in full-path order (bytes), so a file with several names is shown by the
    // same one on every run, whatever order the workers listed them in; the name that was read
    // first goes first: it is the one the set will show.
    std::vector<int32_t> names(f.Names.begin(), f.Names.end());
    if (names.size() > 1) {
        std::vector<std::pair<QByteArray, int32_t>> byPath;
        for (const int32_t n : names)
            byPath.emplace_back(ToNativePath((*FFiles)[n]->PathName), n);
        std::sort(byPath.begin(), byPath.end());
        for (size_t k = 0; k < names.size(); ++k)
            names[k] = byPath[k].second;
    }
    const int32_t read = FRead.empty() ? -1 : FRead[size_t(file)];
    if (read >= 0) {
        names.erase(std::find(names.begin(), names.end(), read));
        names.insert(names.begin(), read);
    }
    item.Index = names.front();
    item.Path = (*FFiles)[names.front()]->PathName;
    item.Stamp = FStamps[size_t(names.front())];
    for (size_t k = 1; k < names.size(); ++k)
        item.Others.push_back({(*FFiles)[names[k]]->PathName, names[k]});
    return item;
}

// What the cache is asked about a file: the name a set would show it by, and a path only where
// the job meets a device for the first time. Files come in the cache's order, not the records':
// a record looked at here is a miss of the processor's cache, so only those paths are taken.
TDigestItem TDigestPhase::RecallItem(int32_t file, const std::vector<TDigestItem>& before) const
{
    if (FPlan->Files()[size_t(file)].Names.size() > 1) {
        TDigestItem item = Item(file);
        item.Others.clear();
        return item;
    }
    TDigestItem item;
    item.Index = FPlan->Files()[size_t(file)].Names.front();
    item.Stamp = FStamps[size_t(item.Index)];
    if (before.empty() || before.back().Stamp.Device != item.Stamp.Device)
        item.Path = (*FFiles)[item.Index]->PathName;
    return item;
}

TDigestJob TDigestPhase::TakeJob()
{
    TDigestJob job;
    job.Bytes = FBytes;
    job.Cache = FCache;
    job.Recall = FStage == TStage::Recall;
    job.Md5 = FMd5;
    if (FStage == TStage::FirstBlocks || FStage == TStage::Recall) {
        const size_t most = FStage == TStage::Recall ? kRecallJobFiles : kFirstBlockJobFiles;
        while (!FQueue.empty() && job.Items.size() < most) {
            job.Items.push_back(job.Recall ? RecallItem(FQueue.front(), job.Items)
                                           : Item(FQueue.front()));
            FQueue.pop_front();
        }
        return job;
    }
    size_t files = 0;
    int64_t bytes = 0;
    while (!FQueue.empty() && files < kCompareJobFiles && bytes < kCompareJobBytes) {
        const size_t at = size_t(FQueue.front());
        FQueue.pop_front();
        TCompareGroup g = std::move(FCompareGroups[at]);
        for (const TDigestItem& item : g.Items)
            bytes += item.Stamp.Size;
        files += g.Items.size();
        job.Groups.push_back(std::move(g));
    }
    return job;
}

// Groups visit records in size order, and records lie in the order they were listed: nearly
// every look at one is a miss. The groups a few ahead are asked for early, the records and
// stamps first, their names' texts (whose counts a copy changes) once the records are in
// (a fifth of the planner's time for 200,000 files went to those misses).
void TDigestPhase::PrefetchGroup(size_t at, bool texts) const
{
    if (at >= FGroups.size())
        return;
    for (const int32_t f : FGroups[at]) {
        const int32_t name = FPlan->Files()[size_t(f)].Names.front();
        const TFileInfo* record = (*FFiles)[name];
        if (texts) {
            // The count lies just before the characters.
            __builtin_prefetch(reinterpret_cast<const char*>(record->PathName.constData()) - 1, 1);
        } else {
            __builtin_prefetch(record);
            __builtin_prefetch(&FStamps[size_t(name)]);
        }
    }
}

TCompareGroup TDigestPhase::CompareGroup(size_t at) const
{
    TCompareGroup g;
    g.Items.reserve(FGroups[at].size());
    g.Md5OfEvery = at < FGroupMd5OfEvery.size() && FGroupMd5OfEvery[at];
    for (const int32_t f : FGroups[at]) {
        g.Items.push_back(Item(f));
        if (FCache) {
            const TDigestPlan::TKey* first = FPlan->FirstBlock(f);
            g.FirstBlocks.push_back(first ? std::optional<TFirstBlockKey>(*first) : std::nullopt);
        }
    }
    return g;
}

void TDigestPhase::GiveBack(TDigestJob& job)
{
    for (auto it = job.Items.rbegin(); it != job.Items.rend(); ++it)
        FQueue.push_front(FPlan->FileOf(it->Index));
    for (auto it = job.Groups.rbegin(); it != job.Groups.rend(); ++it) {
        const int32_t at = FGroupOf[size_t(FPlan->FileOf(it->Items.front().Index))];
        FCompareGroups[size_t(at)] = std::move(*it);
        FQueue.push_front(at);
    }
}

void TDigestPhase::SetDigest(const TDigestResult& r, uint32_t content)
{
    TFileInfo* record = (*FFiles)[r.Index];
    if (FMd5) {
        record->MD5 = DigestToText(r.Digest);
    } else {
        uint8_t standIn[16] = {};
        for (int k = 0; k < 4; ++k)
            standIn[k] = uint8_t(content >> (8 * (3 - k)));
        record->MD5 = DigestToText(standIn);
    }
    record->Hash = HashText(record->MD5);
    record->Content = content;
    FReadStamps[record] = r.Read;
}

void TDigestPhase::TakeAnswers(std::vector<TDigestResult>& results)
{
    // Content numbers are per group in an answer: made unique over the search here. A group is
    // answered within one job.
    std::map<std::pair<int32_t, int32_t>, uint32_t> contents;
    for (const TDigestResult& r : results) {
        const int32_t file = FPlan->FileOf(r.Index);
        if (r.Code != TFileResult::Done || file < 0)
            continue;
        if (FStage == TStage::Recall) {
            TakeRecalled(r, file);
        } else if (FStage == TStage::FirstBlocks) {
            FRead[size_t(file)] = r.Index;
            if (FCache)
                FFirstRead[size_t(file)] = true;
            if (FPlan->Files()[size_t(file)].Size == 0) {
                SetDigest(r, kNoBytes);
            } else {
                TDigestPlan::TKey key;
                std::copy(std::begin(r.Digest), std::end(r.Digest), key.begin());
                FPlan->SetFirstBlock(file, key);
            }
        } else if (FStage == TStage::Compare && r.Strong) {
            SetStrong(r);  // kept in the cache by the worker
        } else if (FStage == TStage::Compare) {
            auto [at, isNew] =
                contents.try_emplace({FGroupOf[size_t(file)], r.Content}, FNextContent);
            if (isNew)
                ++FNextContent;
            SetDigest(r, at->second);
        }
    }
}

// Contents read now and contents kept from before are one where their SHA-256 are. A file
// whose MD5 is not known waits for one from another file of its content; one that gets none
// is in no set.
uint32_t TDigestPhase::SetStrong(const TDigestResult& r)
{
    TShaKey key;
    std::copy(std::begin(r.Sha256), std::end(r.Sha256), key.begin());
    auto [at, isNew] = FStrongContents.try_emplace(key, FNextContent);
    if (isNew)
        ++FNextContent;
    const uint32_t content = at->second;
    if (r.NoMd5) {
        FWaitingMd5.push_back({r.Index, content, r.Read});
        return content;
    }
    TMd5Key md5;
    std::copy(std::begin(r.Digest), std::end(r.Digest), md5.begin());
    FContentMd5.try_emplace(content, md5);
    SetDigest(r, content);
    return content;
}

void TDigestPhase::FillMd5()
{
    // Where MD5s are shown, a content whose MD5 nobody read is no set's: its files go without.
    // They are most of those waiting, and passed over first, in the order they came.
    if (FMd5)
        std::erase_if(FWaitingMd5,
                      [&](const TWaiting& w) { return !FContentMd5.contains(w.Content); });
    // In record order: the records are met one after another in memory, not at random.
    std::sort(FWaitingMd5.begin(), FWaitingMd5.end(),
              [](const TWaiting& a, const TWaiting& b) { return a.Index < b.Index; });
    for (const TWaiting& w : FWaitingMd5) {
        TDigestResult r;
        r.Index = w.Index;
        r.Read = w.Read;
        const auto md5 = FContentMd5.find(w.Content);
        if (md5 != FContentMd5.end())
            std::copy(md5->second.begin(), md5->second.end(), r.Digest);
        SetDigest(r, w.Content);
    }
    FWaitingMd5.clear();
}

void TDigestPhase::TakeRecalled(const TDigestResult& r, int32_t file)
{
    if (r.HasFirstBlock) {
        TDigestPlan::TKey key;
        std::copy(std::begin(r.FirstBlock), std::end(r.FirstBlock), key.begin());
        FPlan->SetFirstBlock(file, key);
    }
    // Its digests now, job by job rather than all at once when the groups are known: a file
    // that turns out to be in no group has a content no other file has, so it makes no set.
    if (r.Strong) {
        FKnownWhole[size_t(file)] = true;
        FContentOf[size_t(file)] = SetStrong(r);
    }
}

// The files of each group whose whole content the cache told have their digests; the others
// are compared whole: among themselves, and a lone one to learn its SHA-256. Where digests are
// shown, a content that two known files share with no MD5 known has one of them read again for
// it, and groups with known files have the MD5 of every content read, since any may be one of
// theirs.
std::vector<std::vector<int32_t>>
TDigestPhase::ResolveRecalled(std::vector<std::vector<int32_t>> groups)
{
    std::vector<std::vector<int32_t>> unread;
    FGroupMd5OfEvery.clear();
    for (const std::vector<int32_t>& group : groups) {
        std::vector<int32_t> left;
        std::unordered_map<uint32_t, std::pair<int32_t, int>> noMd5;  // first file, files
        for (const int32_t f : group) {
            const uint32_t c = FContentOf[size_t(f)];
            if (!FKnownWhole[size_t(f)])
                left.push_back(f);
            else if (!FContentMd5.contains(c))
                ++noMd5.try_emplace(c, f, 0).first->second.second;
        }
        for (const auto& [content, first] : noMd5) {
            if (first.second >= 2 && FMd5)
                left.push_back(first.first);
        }
        if (left.size() >= 2 || (!left.empty() && left.size() < group.size())) {
            FGroupMd5OfEvery.push_back(FMd5 && left.size() < group.size());
            unread.push_back(std::move(left));
        }
    }
    return unread;
}

// Files whose first block was read and that are compared with none: the first block is all
// that is known of them, and all the next search needs unless another file comes to match it.
void TDigestPhase::KeepFirstBlocks(const std::vector<std::vector<int32_t>>& groups)
{
    std::vector<bool> compared(FPlan->Files().size());
    for (const std::vector<int32_t>& group : groups) {
        for (const int32_t f : group)
            compared[size_t(f)] = true;
    }
    std::vector<TKeptDigests> kept;
    for (size_t f = 0; f < FFirstRead.size(); ++f) {
        if (FFirstRead[f] && !compared[f] && FPlan->Files()[f].Size > 0) {
            TDigestResult r;
            r.Index = FRead[f];
            kept.push_back(Kept(r, int32_t(f)));
        }
    }
    FCache->Keep(std::move(kept), FListedAt);
}

TKeptDigests TDigestPhase::Kept(const TDigestResult& r, int32_t file) const
{
    TKeptDigests k;
    k.Path = (*FFiles)[r.Index]->PathName;
    k.Stamp = FStamps[size_t(r.Index)];
    if (const TDigestPlan::TKey* first = FPlan->FirstBlock(file)) {
        k.HasFirst = true;
        std::copy(first->begin(), first->end(), k.First);
    }
    k.HasWhole = r.Strong;
    k.HasMd5 = r.Strong && !r.NoMd5;
    std::copy(std::begin(r.Digest), std::end(r.Digest), k.Md5);
    std::copy(std::begin(r.Sha256), std::end(r.Sha256), k.Sha256);
    return k;
}

std::unordered_map<const TFileInfo*, TFileStamp> TDigestPhase::TakeReadStamps()
{
    std::unordered_map<const TFileInfo*, TFileStamp> out;
    out.swap(FReadStamps);
    return out;
}

}  // namespace sifterra
