#include "engine/contentcompare.h"

#include "engine/md5.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

namespace sifterra {

namespace {

// Blocks read at once by one worker, spread over the files of a round: large reads keep each
// file's reading sequential, so a spinning disk does not seek between files at every block.
constexpr int64_t kRoundBytes = 8 << 20;
constexpr int64_t kLeastBlock = 128 << 10;
constexpr int64_t kMostBlock = 1 << 20;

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

class TGroupCompare {
public:
    TGroupCompare(const TCompareGroup& group, size_t base, size_t maxOpen, TJobControl& control,
                  std::atomic<int64_t>* bytesDone, const TDigestAnswer& answer)
        : FGroup(group), FBase(base), FMaxOpen(std::max<size_t>(maxOpen, 2)), FControl(control),
          FBytesDone(bytesDone), FAnswer(answer), FSize(group.Items.front().Stamp.Size)
    {
    }

    // False when stopped.
    bool Run() { return FSize <= kCompareInMemory ? InMemory() : InRounds(); }

private:
    void Answer(size_t item, TDigestResult& result) { FAnswer(FBase + item, result); }
    bool InMemory();
    bool InRounds();
    bool Round(std::deque<size_t>& pending);

    const TCompareGroup& FGroup;
    size_t FBase;
    size_t FMaxOpen;
    TJobControl& FControl;
    std::atomic<int64_t>* FBytesDone;
    const TDigestAnswer& FAnswer;
    int64_t FSize;
    std::vector<TRep> FReps;
    int32_t FNextContent = 1;
};

bool TGroupCompare::InMemory()
{
    struct TContent {
        QByteArray Bytes;
        int32_t Number;
    };
    std::vector<TContent> contents;
    QHash<QByteArray, size_t> byBytes;  // a group may hold many contents: no pairwise search
    std::vector<std::pair<size_t, TDigestResult>> read;  // answered once the digests are known
    QByteArray buffer(qsizetype(FSize), Qt::Uninitialized);
    TFileReader reader;
    bool stopped = false;
    for (size_t i = 0; i < FGroup.Items.size(); ++i) {
        if (FControl.Terminated()) {
            stopped = true;
            break;
        }
        const TDigestItem& item = FGroup.Items[i];
        TDigestResult r;
        const QString* path = nullptr;
        r.Code = OpenItem(reader, item, nullptr, r.Index, path);
        if (r.Code == kFileDone) {
            r.Code = reader.Read(buffer.data(), int32_t(FSize)) == FSize
                         ? CheckReadUnchanged(reader, item.Stamp, r)
                         : kFileCannotRead;
            reader.CloseFile();
        }
        if (r.Code != kFileDone) {
            Answer(i, r);
            continue;
        }
        AddBytes(FBytesDone, FSize);
        FControl.Progress(3);
        size_t index;
        const auto at = byBytes.constFind(buffer);
        if (at == byBytes.cend()) {
            index = contents.size();
            contents.push_back({buffer, FNextContent++});
            byBytes.insert(contents.back().Bytes, index);
        } else {
            index = *at;
        }
        r.Content = contents[index].Number;
        read.emplace_back(i, r);
    }
    for (auto& [i, r] : read) {
        if (stopped) {
            r.Code = kFileNothing;
        } else {
            const TContent& c = contents[size_t(r.Content - contents.front().Number)];
            TDigestContext context;
            DigestInit(context);
            DigestUpdateChunked(context, c.Bytes.constData(), size_t(c.Bytes.size()));
            DigestFinal(context, r.Digest);
        }
        Answer(i, r);
    }
    return !stopped;
}

bool TGroupCompare::InRounds()
{
    std::deque<size_t> pending;
    for (size_t i = 0; i < FGroup.Items.size(); ++i)
        pending.push_back(i);
    while (!pending.empty()) {
        if (!Round(pending))
            return false;
    }
    return true;
}

bool TGroupCompare::Round(std::deque<size_t>& pending)
{
    std::vector<std::unique_ptr<TMember>> members;
    // The first files of the contents found so far, read again, then new files.
    const size_t reps = std::min(FReps.size(), FMaxOpen / 2);
    for (size_t k = 0; k < reps; ++k) {
        auto m = std::make_unique<TMember>();
        m->RepContent = FReps[k].Content;
        m->Expected = &FReps[k].Read;
        // One that changed since cannot take part: its content's later files form their own.
        if (m->Reader.OpenListed(TFileRef{FReps[k].Path}, FReps[k].Read) == TOpenResult::Opened)
            members.push_back(std::move(m));
    }
    while (members.size() < FMaxOpen && !pending.empty()) {
        const size_t i = pending.front();
        pending.pop_front();
        auto m = std::make_unique<TMember>();
        m->Item = i;
        m->Expected = &FGroup.Items[i].Stamp;
        const QString* path = nullptr;
        m->Result.Code = OpenItem(m->Reader, FGroup.Items[i], nullptr, m->Result.Index, path);
        if (m->Result.Code != kFileDone)
            Answer(i, m->Result);
        else
            members.push_back(std::move(m));
    }
    if (members.empty())
        return true;

    const int64_t block =
        std::clamp<int64_t>(kRoundBytes / int64_t(members.size()), kLeastBlock, kMostBlock);
    for (auto& m : members)
        m->Block.reset(new uint8_t[size_t(block)]);

    // Files that have been equal so far, and the digest of what they have in common.
    struct TClass {
        std::vector<TMember*> Files;
        TDigestContext Context;
    };
    std::vector<TClass> classes(1);
    DigestInit(classes[0].Context);
    for (auto& m : members)
        classes[0].Files.push_back(m.get());

    auto drop = [&](TMember& m, int code) {
        m.Alive = false;
        m.Reader.CloseFile();
        if (m.RepContent == 0) {
            m.Result.Code = code;
            Answer(m.Item, m.Result);
        }
    };

    for (int64_t left = FSize; left > 0;) {
        const int32_t n = int32_t(std::min(left, block));
        int64_t read = 0;
        for (auto& m : members) {
            if (!m->Alive)
                continue;
            // A short read means the file shrank since it was opened.
            if (m->Reader.Read(m->Block.get(), n) != n)
                drop(*m, kFileCannotRead);
            else
                read += n;
        }
        // Each class splits where its files stop being equal; the new classes carry on from
        // the digest of what they shared.
        std::vector<TClass> next;
        next.reserve(classes.size());
        for (TClass& c : classes) {
            std::vector<TClass> parts;
            for (TMember* m : c.Files) {
                if (!m->Alive)
                    continue;
                auto same = std::find_if(parts.begin(), parts.end(), [&](const TClass& p) {
                    return std::memcmp(p.Files.front()->Block.get(), m->Block.get(), size_t(n)) ==
                           0;
                });
                if (same == parts.end()) {
                    parts.push_back({{}, c.Context});
                    same = parts.end() - 1;
                }
                same->Files.push_back(m);
            }
            for (TClass& p : parts) {
                DigestUpdateChunked(p.Context, p.Files.front()->Block.get(), size_t(n));
                next.push_back(std::move(p));
            }
        }
        classes.swap(next);
        left -= n;
        AddBytes(FBytesDone, read);
        FControl.Progress(3);
        if (FControl.Terminated()) {
            for (auto& m : members) {
                if (m->Alive)
                    drop(*m, kFileNothing);
            }
            return false;
        }
    }

    for (auto& m : members) {
        if (m->Alive && CheckReadUnchanged(m->Reader, *m->Expected, m->Result) != kFileDone)
            drop(*m, kFileCannotRead);
        m->Reader.CloseFile();
    }
    const size_t known = FReps.size();
    for (TClass& c : classes) {
        std::erase_if(c.Files, [](const TMember* m) { return !m->Alive; });
        if (c.Files.empty())
            continue;
        int32_t content = 0;
        for (const TMember* m : c.Files)
            content = std::max(content, m->RepContent);
        uint8_t digest[16];
        DigestFinal(c.Context, digest);
        if (content == 0) {
            // A content first met in this round. It may still be one of the contents whose first
            // file this round had no room to read again: where the digests agree, the two files
            // are compared.
            TMember& first = *c.Files.front();
            const TDigestItem& item = FGroup.Items[first.Item];
            TRep rep{0, item.Path, first.Result.Read, {}};
            for (const TDigestName& o : item.Others) {
                if (o.Index == first.Result.Index)
                    rep.Path = o.Path;
            }
            std::copy(digest, digest + 16, rep.Digest);
            for (size_t k = reps; k < known && content == 0; ++k) {
                if (std::equal(digest, digest + 16, FReps[k].Digest) &&
                    SameBytes(rep, FReps[k], FSize, FControl))
                    content = FReps[k].Content;
            }
            if (content == 0) {
                // Its first file stands for it from now on.
                content = rep.Content = FNextContent++;
                FReps.push_back(std::move(rep));
            }
        }
        for (TMember* m : c.Files) {
            if (m->RepContent != 0)
                continue;
            m->Result.Content = content;
            std::copy(digest, digest + 16, m->Result.Digest);
            Answer(m->Item, m->Result);
        }
    }
    return true;
}

}  // namespace

void CompareGroups(const std::vector<TCompareGroup>& groups, size_t maxOpen, TJobControl& control,
                   std::atomic<int64_t>* bytesDone, const TDigestAnswer& answer)
{
    size_t base = 0;
    for (const TCompareGroup& group : groups) {
        if (group.Items.empty())
            continue;
        if (control.Terminated())
            return;
        TGroupCompare compare(group, base, maxOpen, control, bytesDone, answer);
        if (!compare.Run())
            return;
        base += group.Items.size();
    }
}

}  // namespace sifterra
