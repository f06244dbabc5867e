#include "engine/contentcompare.h"

#include "engine/md5.h"
#include "engine/md5lanes.h"
#include "engine/sha256.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace sifterra {

namespace {

// Blocks read at once by one worker, spread over the files of a round: large reads keep each
// file's reading sequential, so a spinning disk does not seek between files at every block.
constexpr int64_t kRoundBytes = 8 << 20;
constexpr int64_t kLeastBlock = 128 << 10;
constexpr int64_t kMostBlock = 1 << 20;
// A round read alone whose contents are digested reads its next block ahead while this one is
// digested, once this much is left.
constexpr int64_t kReadAheadLeast = 16 << 20;

void AddBytes(std::atomic<int64_t>* bytesDone, int64_t n)
{
    if (bytesDone)
        bytesDone->fetch_add(n, std::memory_order_relaxed);
}

// A file of a round: a new item, or the first file of a content found in an earlier round,
// read again so that the files of this round can join that content.
struct TMember {
    size_t Item = 0;
    int32_t RepContent = 0;  // >0: read again as the first file of that content
    const TFileStamp* Expected = nullptr;
    TDigestResult Result;
    TFileReader Reader;
    std::unique_ptr<uint8_t[]> Block;
    bool Alive = true;
    // The next block, read ahead: AheadGot is what the read gave, -1 when nothing was read.
    std::unique_ptr<uint8_t[]> Ahead;
    int32_t AheadGot = -1;
};

// Reads the next block of a round's files on a thread of its own while the worker compares and
// digests the block before it. A large content's digest is the longest single piece of a search
// (a pair of 600 MB files: 0.9 s of MD5), and reading both files took another 0.25 s on top.
// While a read is out, its members' readers and Ahead buffers are this thread's alone.
class TReadAhead {
public:
    TReadAhead() = default;
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    ~TReadAhead()
    {
        if (!FThread.joinable())
            return;
        {
            std::lock_guard lock(FLock);
            FQuit = true;
        }
        FSignal.notify_all();
        FThread.join();
    }

    // Reads `count` bytes of each member into its Ahead buffer. Nothing may be out.
    void Start(std::vector<TMember*> members, int32_t count)
    {
        {
            std::lock_guard lock(FLock);
            FMembers = std::move(members);
            FCount = count;
            FOut = true;
        }
        if (!FThread.joinable())
            FThread = std::thread([this] { Body(); });
        FSignal.notify_all();
    }

    // Returns once what was started last has been read (at once when nothing is out).
    void Wait()
    {
        std::unique_lock lock(FLock);
        FSignal.wait(lock, [this] { return !FOut; });
    }

private:
    void Body()
    {
        std::unique_lock lock(FLock);
        for (;;) {
            FSignal.wait(lock, [this] { return FOut || FQuit; });
            if (!FOut)
                return;
            const std::vector<TMember*> members = std::move(FMembers);
            const int32_t count = FCount;
            lock.unlock();
            for (TMember* m : members)
                m->AheadGot = m->Reader.Read(m->Ahead.get(), count);
            lock.lock();
            FOut = false;
            FSignal.notify_all();
        }
    }

    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FSignal;
    std::vector<TMember*> FMembers;
    int32_t FCount = 0;
    bool FOut = false;  // a read was started and has not ended
    bool FQuit = false;
};

// The first file of a content, kept to be read again in the next round.
struct TRep {
    int32_t Content;
    QString Path;
    TFileStamp Read;
    uint8_t Digest[16];
};

// Whether two files, each still as it was read, hold equal bytes: read side by side to the end.
bool SameBytes(const TRep& x, const TRep& y, int64_t size, TJobControl& control)
{
    TFileReader rx;
    TFileReader ry;
    if (rx.OpenListed(TFileRef{x.Path}, x.Read) != TOpenResult::Opened ||
        ry.OpenListed(TFileRef{y.Path}, y.Read) != TOpenResult::Opened)
        return false;
    std::unique_ptr<uint8_t[]> bx(new uint8_t[size_t(kLeastBlock)]);
    std::unique_ptr<uint8_t[]> by(new uint8_t[size_t(kLeastBlock)]);
    for (int64_t left = size; left > 0; left -= kLeastBlock) {
        const int32_t n = int32_t(std::min(left, kLeastBlock));
        if (rx.Read(bx.get(), n) != n || ry.Read(by.get(), n) != n ||
            std::memcmp(bx.get(), by.get(), size_t(n)) != 0 || control.Terminated())
            return false;
    }
    return true;
}

// A group compared in rounds: the contents found so far, and the files not yet read.
struct TGroupState {
    const TCompareGroup* Group = nullptr;
    size_t Base = 0;
    int64_t Size = 0;
    std::vector<TRep> Reps;
    int32_t NextContent = 1;
    std::deque<size_t> Pending;
};

// Files that have been equal so far, and the digest of what they have in common: in a lane
// while one is free, else in a context of its own.
struct TClass {
    std::vector<TMember*> Files;
    int Lane = -1;
    TDigestContext Context;
    std::optional<TSha256> Sha;  // strong comparisons only
};

// One round of a group, read side by side with the rounds of other groups.
struct TRound {
    TGroupState* Group = nullptr;
    std::vector<std::unique_ptr<TMember>> Members;
    size_t Reps = 0;      // the first so many contents of the group are read again
    size_t Reserved = 0;  // files this round may have open, counted against the budget
    std::vector<TClass> Classes;
    int64_t Left = 0;
    // Its contents get an MD5: someone will see it, or the group is compared in rounds, where
    // the MD5 tells which contents not read again a new one could be.
    bool Md5 = true;
};

class TCompare {
public:
    TCompare(size_t maxOpen, TLaneDigest& lanes, TJobControl& control,
             std::atomic<int64_t>* bytesDone, const TDigestAnswer& answer, TCompareDigests digests)
        : FMaxOpen(std::max<size_t>(maxOpen, 2)), FLanes(lanes), FControl(control),
          FBytesDone(bytesDone), FAnswer(answer), FStrong(digests.Strong), FMd5(digests.Md5),
          // One block size for every round, so that the lanes are fed alike; the blocks of all
          // open files together stay within kRoundBytes.
          FBlock(std::clamp<int64_t>(kRoundBytes / int64_t(FMaxOpen), kLeastBlock, kMostBlock))
    {
        for (int lane = lanes.Width() - 1; lane >= 0; --lane)
            FFreeLanes.push_back(lane);
    }

    // False when stopped.
    bool Run(const std::vector<TCompareGroup>& groups);

private:
    bool InMemory(const TCompareGroup& group, size_t base);
    size_t Reservation(const TGroupState& g) const;
    void Begin(TGroupState& g, size_t reserved);
    bool Step();
    void Finish(TRound& r);
    void Drop(TRound& r, TMember& m, TFileResult code);
    // Stopped: every file being read is answered "nothing".
    void StopAll();
    int TakeLane();
    void GiveLane(int lane);

    size_t FMaxOpen;
    TLaneDigest& FLanes;
    TJobControl& FControl;
    std::atomic<int64_t>* FBytesDone;
    const TDigestAnswer& FAnswer;
    bool FStrong;
    bool FMd5;
    int64_t FBlock;
    std::vector<int> FFreeLanes;
    std::vector<std::unique_ptr<TGroupState>> FStates;
    std::deque<TGroupState*> FWaiting;  // groups whose next round has not begun
    std::vector<std::unique_ptr<TRound>> FActive;
    size_t FReserved = 0;
    // Last: ended before the rounds whose files it reads.
    TReadAhead FAhead;
};

int TCompare::TakeLane()
{
    if (FFreeLanes.empty())
        return -1;
    const int lane = FFreeLanes.back();
    FFreeLanes.pop_back();
    return lane;
}

void TCompare::GiveLane(int lane)
{
    if (lane >= 0)
        FFreeLanes.push_back(lane);
}

void TCompare::Drop(TRound& r, TMember& m, TFileResult code)
{
    m.Alive = false;
    m.Reader.CloseFile();
    if (m.RepContent == 0) {
        m.Result.Code = code;
        FAnswer(r.Group->Base + m.Item, m.Result);
    }
}

void TCompare::StopAll()
{
    FAhead.Wait();
    for (auto& r : FActive) {
        for (auto& m : r->Members) {
            if (m->Alive)
                Drop(*r, *m, TFileResult::Nothing);
        }
    }
}

bool TCompare::InMemory(const TCompareGroup& group, size_t base)
{
    const int64_t size = group.Items.front().Stamp.Size;
    struct TContent {
        QByteArray Bytes;
        int32_t Number;
    };
    std::vector<TContent> contents;
    QHash<QByteArray, size_t> byBytes;  // a group may hold many contents: no pairwise search
    std::vector<std::pair<size_t, TDigestResult>> read;  // answered once the digests are known
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    int32_t nextContent = 1;
    bool stopped = false;
    for (size_t i = 0; i < group.Items.size(); ++i) {
        if (FControl.Terminated()) {
            stopped = true;
            break;
        }
        const TDigestItem& item = group.Items[i];
        TDigestResult r;
        // Read: the file after the read, kept for the check before a deletion.
        ReadItem(item, nullptr, buffer.data(), int32_t(size), r);
        if (r.Code != TFileResult::Done) {
            FAnswer(base + i, r);
            continue;
        }
        AddBytes(FBytesDone, size);
        FControl.Progress(3);
        size_t index;
        const auto at = byBytes.constFind(buffer);
        if (at == byBytes.cend()) {
            index = contents.size();
            contents.push_back({buffer, nextContent++});
            byBytes.insert(contents.back().Bytes, index);
        } else {
            index = *at;
        }
        r.Content = contents[index].Number;
        read.emplace_back(i, r);
    }
    // Each content held by two files or more digested once; a content of one file is no copy
    // of anything and needs no digest (unless digests are kept): its file is answered "nothing".
    std::vector<int> holders(contents.size());
    for (const auto& [i, r] : read)
        ++holders[size_t(r.Content - contents.front().Number)];
    const int least = FStrong ? 1 : 2;
    std::vector<std::array<uint8_t, 16>> digests(stopped ? 0 : contents.size());
    std::vector<std::array<uint8_t, 32>> strong(FStrong ? digests.size() : 0);
    auto md5 = [&](size_t c) { return (FMd5 && holders[c] >= 2) || group.Md5OfEvery; };
    for (size_t c = 0; c < digests.size(); ++c) {
        if (holders[c] < least)
            continue;
        if (md5(c)) {
            TDigestContext context;
            DigestInit(context);
            DigestUpdateChunked(context, contents[c].Bytes.constData(),
                                size_t(contents[c].Bytes.size()));
            DigestFinal(context, digests[c].data());
        }
        if (FStrong) {
            TSha256 sha;
            sha.Update(contents[c].Bytes.constData(), size_t(contents[c].Bytes.size()));
            sha.Final(strong[c].data());
        }
    }
    for (auto& [i, r] : read) {
        const size_t c = size_t(r.Content - contents.front().Number);
        if (stopped || holders[c] < least) {
            r.Code = TFileResult::Nothing;
        } else {
            std::copy(digests[c].begin(), digests[c].end(), r.Digest);
            r.NoMd5 = !md5(c);
            if (FStrong) {
                r.Strong = true;
                std::copy(strong[c].begin(), strong[c].end(), r.Sha256);
            }
        }
        FAnswer(base + i, r);
    }
    return !stopped;
}

// The files the next round of `g` may have open: its members, or two for comparing a new
// content with a known one that the round has no room to read again, whichever is more.
size_t TCompare::Reservation(const TGroupState& g) const
{
    const size_t reps = std::min(g.Reps.size(), FMaxOpen / 2);
    const size_t members = std::min(reps + g.Pending.size(), FMaxOpen);
    return g.Reps.size() > reps ? std::max<size_t>(members, 2) : members;
}

void TCompare::Begin(TGroupState& g, size_t reserved)
{
    auto round = std::make_unique<TRound>();
    TRound& r = *round;
    r.Group = &g;
    r.Reserved = reserved;
    r.Left = g.Size;
    // The first files of the contents found so far, read again, then new files.
    const size_t limit = std::min(g.Reps.size() + g.Pending.size(), FMaxOpen);
    r.Reps = std::min(g.Reps.size(), FMaxOpen / 2);
    for (size_t k = 0; k < r.Reps; ++k) {
        auto m = std::make_unique<TMember>();
        m->RepContent = g.Reps[k].Content;
        m->Expected = &g.Reps[k].Read;
        // One that changed since cannot take part: its content's later files form their own.
        if (m->Reader.OpenListed(TFileRef{g.Reps[k].Path}, g.Reps[k].Read) == TOpenResult::Opened)
            r.Members.push_back(std::move(m));
    }
    while (r.Members.size() < limit && !g.Pending.empty()) {
        const size_t i = g.Pending.front();
        g.Pending.pop_front();
        auto m = std::make_unique<TMember>();
        m->Item = i;
        m->Expected = &g.Group->Items[i].Stamp;
        m->Result.Code = OpenItem(m->Reader, g.Group->Items[i], nullptr, m->Result.Index);
        if (m->Result.Code != TFileResult::Done)
            FAnswer(g.Base + i, m->Result);
        else
            r.Members.push_back(std::move(m));
    }
    // With no file to read, every file of the group has been answered.
    if (r.Members.empty())
        return;

    const int64_t block = std::min(FBlock, g.Size);
    for (auto& m : r.Members)
        m->Block.reset(new uint8_t[size_t(block)]);
    r.Md5 = FMd5 || g.Group->Md5OfEvery || g.Group->Items.size() > FMaxOpen;
    r.Classes.resize(1);
    if (FStrong)
        r.Classes[0].Sha.emplace();
    if (r.Md5) {
        r.Classes[0].Lane = TakeLane();
        if (r.Classes[0].Lane >= 0)
            FLanes.Start(r.Classes[0].Lane);
        else
            DigestInit(r.Classes[0].Context);
    }
    for (auto& m : r.Members)
        r.Classes[0].Files.push_back(m.get());
    FReserved += r.Reserved;
    FActive.push_back(std::move(round));
}

// One block of every file of every active round; the classes' new bytes go through the lanes
// in one run. False when stopped.
bool TCompare::Step()
{
    FAhead.Wait();
    int64_t read = 0;
    for (auto& round : FActive) {
        TRound& r = *round;
        const int32_t n = int32_t(std::min(r.Left, FBlock));
        for (auto& m : r.Members) {
            if (!m->Alive)
                continue;
            int32_t got;
            if (m->AheadGot >= 0) {
                got = std::exchange(m->AheadGot, -1);
                m->Block.swap(m->Ahead);
            } else {
                got = m->Reader.Read(m->Block.get(), n);
            }
            // A short read means the file shrank since it was opened.
            if (got != n)
                Drop(r, *m, TFileResult::CannotRead);
            else
                read += n;
        }
        if (FActive.size() == 1 && (r.Md5 || FStrong) && r.Left - n >= kReadAheadLeast) {
            std::vector<TMember*> ahead;
            for (auto& m : r.Members) {
                if (!m->Alive)
                    continue;
                if (!m->Ahead)
                    m->Ahead.reset(new uint8_t[size_t(std::min(FBlock, r.Group->Size))]);
                ahead.push_back(m.get());
            }
            FAhead.Start(std::move(ahead), int32_t(std::min(r.Left - n, FBlock)));
        }
        // Each class splits where its files stop being equal; the new classes carry on from
        // the digest of what they shared.
        std::vector<TClass> next;
        next.reserve(r.Classes.size());
        for (TClass& c : r.Classes) {
            std::vector<TClass> parts;
            for (TMember* m : c.Files) {
                if (!m->Alive)
                    continue;
                auto same = std::find_if(parts.begin(), parts.end(), [&](const TClass& p) {
                    return std::memcmp(p.Files.front()->Block.get(), m->Block.get(), size_t(n)) ==
                           0;
                });
                if (same == parts.end()) {
                    parts.emplace_back();
                    same = parts.end() - 1;
                }
                same->Files.push_back(m);
            }
            if (parts.empty()) {
                GiveLane(c.Lane);
                continue;
            }
            for (size_t k = 1; k < parts.size(); ++k)
                parts[k].Sha = c.Sha;
            parts[0].Sha = std::move(c.Sha);
            if (r.Md5) {
                // Nothing is pending in the lane here: the last Run digested it.
                const TDigestContext shared = c.Lane >= 0 ? FLanes.Context(c.Lane) : c.Context;
                parts[0].Lane = c.Lane;
                parts[0].Context = shared;
                for (size_t k = 1; k < parts.size(); ++k) {
                    parts[k].Lane = TakeLane();
                    if (parts[k].Lane >= 0)
                        FLanes.SetContext(parts[k].Lane, shared);
                    else
                        parts[k].Context = shared;
                }
            }
            for (TClass& p : parts)
                next.push_back(std::move(p));
        }
        r.Classes.swap(next);
        for (TClass& c : r.Classes) {
            if (r.Md5) {
                // A class in a context of its own moves to a lane once one is free.
                if (c.Lane < 0 && (c.Lane = TakeLane()) >= 0)
                    FLanes.SetContext(c.Lane, c.Context);
                if (c.Lane >= 0)
                    FLanes.Feed(c.Lane, c.Files.front()->Block.get(), size_t(n));
                else
                    DigestUpdateChunked(c.Context, c.Files.front()->Block.get(), size_t(n));
            }
            if (c.Sha)
                c.Sha->Update(c.Files.front()->Block.get(), size_t(n));
        }
        r.Left -= n;
    }
    FLanes.Run();
    AddBytes(FBytesDone, read);
    FControl.Progress(3);
    if (FControl.Terminated()) {
        StopAll();
        return false;
    }
    // Rounds read to the end are answered; a group with files left waits for its next round
    // ahead of the groups not yet begun.
    for (size_t k = FActive.size(); k-- > 0;) {
        if (FActive[k]->Left > 0)
            continue;
        std::unique_ptr<TRound> done = std::move(FActive[k]);
        FActive.erase(FActive.begin() + ptrdiff_t(k));
        Finish(*done);
        FReserved -= done->Reserved;
        if (!done->Group->Pending.empty())
            FWaiting.push_front(done->Group);
    }
    return true;
}

void TCompare::Finish(TRound& r)
{
    TGroupState& g = *r.Group;
    for (auto& m : r.Members) {
        if (m->Alive && CheckReadUnchanged(m->Reader, *m->Expected, m->Result) != TFileResult::Done)
            Drop(r, *m, TFileResult::CannotRead);
        m->Reader.CloseFile();
    }
    const size_t known = g.Reps.size();
    for (TClass& c : r.Classes) {
        uint8_t digest[16] = {};
        if (c.Lane >= 0) {
            FLanes.Final(c.Lane, digest);
            GiveLane(c.Lane);
            c.Lane = -1;
        } else if (r.Md5) {
            DigestFinal(c.Context, digest);
        }
        uint8_t sha[32];
        if (c.Sha)
            c.Sha->Final(sha);
        std::erase_if(c.Files, [](const TMember* m) { return !m->Alive; });
        if (c.Files.empty())
            continue;
        int32_t content = 0;
        for (const TMember* m : c.Files)
            content = std::max(content, m->RepContent);
        if (content == 0) {
            // A content first met in this round. It may still be one of the contents whose first
            // file this round had no room to read again: where the digests agree, the two files
            // are compared.
            TMember& first = *c.Files.front();
            const TDigestItem& item = g.Group->Items[first.Item];
            TRep rep{0, item.Path, first.Result.Read, {}};
            for (const TDigestName& o : item.Others) {
                if (o.Index == first.Result.Index)
                    rep.Path = o.Path;
            }
            std::copy(digest, digest + 16, rep.Digest);
            for (size_t k = r.Reps; k < known && content == 0; ++k) {
                if (std::equal(digest, digest + 16, g.Reps[k].Digest) &&
                    SameBytes(rep, g.Reps[k], g.Size, FControl))
                    content = g.Reps[k].Content;
            }
            if (content == 0 && FControl.Terminated()) {
                // The comparison above may have been cut short: no file is given a content of
                // its own on a partial look.
                for (TMember* m : c.Files)
                    Drop(r, *m, TFileResult::Nothing);
                continue;
            }
            if (content == 0) {
                // Its first file stands for it from now on.
                content = rep.Content = g.NextContent++;
                g.Reps.push_back(std::move(rep));
            }
        }
        for (TMember* m : c.Files) {
            if (m->RepContent != 0)
                continue;
            m->Result.Content = content;
            m->Result.NoMd5 = !r.Md5;
            std::copy(digest, digest + 16, m->Result.Digest);
            if (c.Sha) {
                m->Result.Strong = true;
                std::copy(sha, sha + 32, m->Result.Sha256);
            }
            FAnswer(g.Base + m->Item, m->Result);
        }
    }
}

bool TCompare::Run(const std::vector<TCompareGroup>& groups)
{
    size_t base = 0;
    for (const TCompareGroup& group : groups) {
        if (group.Items.empty())
            continue;
        const int64_t size = group.Items.front().Stamp.Size;
        if (size <= kCompareInMemory && size * int64_t(group.Items.size()) <= kInMemoryGroupBytes) {
            // Small groups are read one file at a time, before any round holds files open.
            if (FControl.Terminated() || !InMemory(group, base))
                return false;
        } else {
            auto g = std::make_unique<TGroupState>();
            g->Group = &group;
            g->Base = base;
            g->Size = size;
            for (size_t i = 0; i < group.Items.size(); ++i)
                g->Pending.push_back(i);
            FWaiting.push_back(g.get());
            FStates.push_back(std::move(g));
        }
        base += group.Items.size();
    }
    while (!FWaiting.empty() || !FActive.empty()) {
        // A group begins a round when it has a lane and its files fit beside the rounds being
        // read; with none being read, it begins anyway.
        while (!FWaiting.empty() && FActive.size() < size_t(FLanes.Width())) {
            TGroupState& g = *FWaiting.front();
            const size_t reserved = Reservation(g);
            if (!FActive.empty() && FReserved + reserved > FMaxOpen)
                break;
            if (FControl.Terminated()) {
                StopAll();
                return false;
            }
            FWaiting.pop_front();
            Begin(g, reserved);
        }
        if (!FActive.empty() && !Step())
            return false;
    }
    return true;
}

}  // namespace

void CompareGroups(const std::vector<TCompareGroup>& groups, TLaneDigest& lanes, size_t maxOpen,
                   TJobControl& control, std::atomic<int64_t>* bytesDone,
                   const TDigestAnswer& answer, TCompareDigests digests)
{
    TCompare compare(maxOpen, lanes, control, bytesDone, answer, digests);
    compare.Run(groups);
}

}  // namespace sifterra
