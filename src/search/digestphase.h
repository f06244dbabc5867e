#pragma once
// The digest phase of a duplicates search, between the listing and grouping: which files are
// read, in what stages and jobs, and what their answers make of the records. The coordinator
// hands its jobs to workers and passes the answers back; the rules live here.
//
// Stages: with a digest cache, first what it kept of each file is recalled: a file whose
// stamps still match is not read again (the cache tells its first block and, where it was
// compared whole, the SHA-256 that says which such files are one content). Then the first block
// of every file whose size another file has (empty files are only looked at); then each group
// of files whose size and first block agree is compared whole, side by side, and split by
// bytes. A record gets a digest only when its bytes were read and compared, or the cache told
// its content; records with equal bytes get the same content number, records whose bytes differ
// never do, even with equal digests.

#include "engine/filesthread.h"
#include "search/digestcache.h"
#include "search/digestplan.h"
#include "search/fileinfo.h"

#include <QList>

#include <array>
#include <cstring>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sifterra {

class TDigestPhase {
public:
    enum class TStage { None, Plan, Recall, FirstBlocks, Compare };

    TDigestPhase() = default;
    ~TDigestPhase();
    TDigestPhase(const TDigestPhase&) = delete;
    TDigestPhase& operator=(const TDigestPhase&) = delete;

    // Begins on the records of a search and what the listing saw of each (by record index).
    // The records must stay where they are until End(). With `cache`, what it kept is used and
    // what is read is kept in it; `listedAtNs`: when the listing began.
    // The plan (an O(n log n) sort, tens of milliseconds for 200,000 files), and later the
    // groups to compare whole (another sort), are made on a thread of their own when `planned`
    // is given: the stage is Plan until that thread has called `planned` (from itself) and the
    // owner has called Planned(). Without, they are made in the caller's turn.
    // `stamps`: the files' stamps in their order, in the pieces they were taken in; joined
    // where the plan is made.
    void Start(const QList<TFileInfo*>& files, std::vector<std::vector<TFileStamp>> stamps,
               std::shared_ptr<TDigestCache> cache = nullptr, int64_t listedAtNs = 0,
               std::function<void()> planned = {}, std::function<void()> beforePlan = {});
    // What the planner made is taken in: the next stage begins (HasJob() says whether it has
    // work; none: call NextStage()).
    void Planned();
    // Begins the next stage once every job of this one is answered (or its plan is being made:
    // Stage() is Plan); false when the phase is over (the records hold their digests).
    bool NextStage();
    // Forgets the phase (the records keep what they got); waits for a plan being made. What
    // the phase held is freed on a thread of its own.
    void End();
    // Whether anyone will see the MD5 of a set (from the next Start; on at creation). Without,
    // contents are told apart by their bytes alone, and each record gets a stand-in digest
    // made from its content number: grouping needs one, nobody sees it, and no MD5 is made
    // that only a group compared in rounds does not need.
    void SetDigestsShown(bool value) { FMd5 = value; }

    TStage Stage() const { return FStage; }
    bool Active() const { return FStage != TStage::None; }
    bool HasJob() const { return !FQueue.empty(); }
    // The next job for a worker: up to a few hundred small files, or a few large groups.
    TDigestJob TakeJob();
    // A job that no worker took, back to the head of the queue.
    void GiveBack(TDigestJob& job);
    // One job's answers.
    void TakeAnswers(std::vector<TDigestResult>& results);

    // Bytes read and to read in the comparison stage (0 before it).
    int64_t BytesDone() const { return FBytes ? FBytes->load() : 0; }
    int64_t BytesTotal() const { return FTotal; }

    // Every record that got a digest, and what its file was once it had been read.
    std::unordered_map<const TFileInfo*, TFileStamp> TakeReadStamps();

    // The content number every digested empty file gets: they all hold the same no bytes.
    static constexpr uint32_t kNoBytes = 1;

private:
    void Begin(std::unique_ptr<TDigestPlan> plan);
    void MakeGroups();
    TDigestItem Item(int32_t file) const;
    void SetDigest(const TDigestResult& r, uint32_t content);
    bool StartFirstBlocks();
    uint32_t SetStrong(const TDigestResult& r);
    void FillMd5();
    void MakePlan();
    void SizeFor(const TDigestPlan& plan);
    void TakeRecalled(const TDigestResult& r, int32_t file);
    std::vector<int32_t> RecallOrder(const TDigestPlan& plan) const;
    TDigestItem RecallItem(int32_t file, const std::vector<TDigestItem>& before) const;
    TCompareGroup CompareGroup(size_t at) const;
    // Asks for the records of group `at` (with `texts`: their names' texts) before they are read.
    void PrefetchGroup(size_t at, bool texts) const;
    std::vector<std::vector<int32_t>> ResolveRecalled(std::vector<std::vector<int32_t>> groups);
    void KeepFirstBlocks(const std::vector<std::vector<int32_t>>& groups);
    TKeptDigests Kept(const TDigestResult& r, int32_t file) const;

    TStage FStage = TStage::None;
    bool FMd5 = true;
    const QList<TFileInfo*>* FFiles = nullptr;
    std::vector<std::vector<TFileStamp>> FStampPieces;  // until joined into FStamps
    size_t FFileCount = 0;
    std::vector<TFileStamp> FStamps;
    std::unique_ptr<TDigestPlan> FPlan;
    // Makes the plan or the groups (joined before they are used), or frees what a phase held.
    std::thread FPlanner;
    std::function<void()> FPlanned;
    std::function<void()> FBeforePlan;
    std::unique_ptr<TDigestPlan> FMade;  // written by the planner only
    std::vector<int32_t> FRecallOrder;   // by the planner too: see RecallOrder
    bool FGroupsMade = false;
    std::vector<int32_t> FRead;  // by file: the name its first block was read through
    std::deque<int32_t> FQueue;  // files (first blocks) or groups (comparison) to hand out
    std::vector<std::vector<int32_t>> FGroups;
    // The comparison's groups made whole by the planner, taken out (moved) as jobs are made.
    std::vector<TCompareGroup> FCompareGroups;
    std::vector<int32_t> FGroupOf;  // by file, in the comparison stage
    std::shared_ptr<std::atomic<int64_t>> FBytes;
    int64_t FTotal = 0;
    uint32_t FNextContent = kNoBytes + 1;
    std::unordered_map<const TFileInfo*, TFileStamp> FReadStamps;

    // With the digest cache.
    std::shared_ptr<TDigestCache> FCache;
    int64_t FListedAt = 0;
    std::vector<bool> FKnownWhole;     // by file: the cache told its whole content
    std::vector<uint32_t> FContentOf;  // by file: that content's number
    std::vector<bool> FFirstRead;      // by file: its first block was read in this search
    using TShaKey = std::array<uint8_t, 32>;
    using TMd5Key = std::array<uint8_t, 16>;
    struct TShaHash {
        size_t operator()(const TShaKey& k) const
        {
            size_t h;
            std::memcpy(&h, k.data(), sizeof h);
            return h;
        }
    };
    std::unordered_map<TShaKey, uint32_t, TShaHash> FStrongContents;
    std::unordered_map<uint32_t, TMd5Key> FContentMd5;
    struct TWaiting {
        int32_t Index;
        uint32_t Content;
        TFileStamp Read;
    };
    std::vector<TWaiting> FWaitingMd5;
    std::vector<bool> FGroupMd5OfEvery;  // by group of the comparison stage
};

}  // namespace sifterra
