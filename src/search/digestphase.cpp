#include "search/digestphase.h"

#include "engine/contentcompare.h"
#include "engine/md5.h"
#include "platform/text8.h"

#include <algorithm>
#include <map>

namespace sifterra {

namespace {

// A first-block job: up to this many files. Many small files to a job keep the hand-offs few.
constexpr size_t kFirstBlockJobFiles = 128;
// A comparison job: whole groups, until it holds this many files or bytes. The file limit
// spreads work over the workers; the byte limit is high enough that a job holds several large
// groups, whose rounds a worker reads side by side in the lanes of its digest.
constexpr size_t kCompareJobFiles = 64;
constexpr int64_t kCompareJobBytes = 256 << 20;

}  // namespace

void TDigestPhase::Start(const QList<TFileInfo*>& files, std::vector<TFileStamp> stamps)
{
    End();
    FReadStamps.clear();
    FNextContent = kNoBytes + 1;
    FFiles = &files;
    FStamps = std::move(stamps);
    FStamps.resize(size_t(files.size()));
    FPlan = std::make_unique<TDigestPlan>(FStamps);
    FRead.assign(FPlan->Files().size(), -1);
    for (size_t f = 0; f < FPlan->Files().size(); ++f) {
        if (FPlan->Files()[f].FirstBlock)
            FQueue.push_back(int32_t(f));
    }
    FBytes = std::make_shared<std::atomic<int64_t>>(0);
    FTotal = 0;
    FStage = TStage::FirstBlocks;
}

bool TDigestPhase::NextStage()
{
    if (FStage != TStage::FirstBlocks)
        return false;
    FGroups = FPlan->CompareGroups();
    if (FGroups.empty())
        return false;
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

void TDigestPhase::End()
{
    FStage = TStage::None;
    FQueue.clear();
    FPlan.reset();
    FGroups.clear();
    FGroupOf.clear();
    FRead.clear();
    FStamps.clear();
}

TDigestItem TDigestPhase::Item(int32_t file) const
{
    const TDigestPlan::TFile& f = FPlan->Files()[size_t(file)];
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
    TDigestItem item;
    item.Index = names.front();
    item.Path = (*FFiles)[names.front()]->PathName;
    item.Stamp = FStamps[size_t(names.front())];
    for (size_t k = 1; k < names.size(); ++k)
        item.Others.push_back({(*FFiles)[names[k]]->PathName, names[k]});
    return item;
}

TDigestJob TDigestPhase::TakeJob()
{
    TDigestJob job;
    job.Bytes = FBytes;
    if (FStage == TStage::FirstBlocks) {
        while (!FQueue.empty() && job.Items.size() < kFirstBlockJobFiles) {
            job.Items.push_back(Item(FQueue.front()));
            FQueue.pop_front();
        }
        return job;
    }
    size_t files = 0;
    int64_t bytes = 0;
    while (!FQueue.empty() && files < kCompareJobFiles && bytes < kCompareJobBytes) {
        const std::vector<int32_t>& group = FGroups[size_t(FQueue.front())];
        FQueue.pop_front();
        TCompareGroup g;
        for (const int32_t f : group) {
            g.Items.push_back(Item(f));
            bytes += g.Items.back().Stamp.Size;
        }
        files += group.size();
        job.Groups.push_back(std::move(g));
    }
    return job;
}

void TDigestPhase::GiveBack(TDigestJob& job)
{
    for (auto it = job.Items.rbegin(); it != job.Items.rend(); ++it)
        FQueue.push_front(FPlan->FileOf(it->Index));
    for (auto it = job.Groups.rbegin(); it != job.Groups.rend(); ++it)
        FQueue.push_front(FGroupOf[size_t(FPlan->FileOf(it->Items.front().Index))]);
}

void TDigestPhase::SetDigest(const TDigestResult& r, uint32_t content)
{
    TFileInfo* record = (*FFiles)[r.Index];
    record->MD5 = DigestToText(r.Digest);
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
        if (FStage == TStage::FirstBlocks) {
            FRead[size_t(file)] = r.Index;
            if (FPlan->Files()[size_t(file)].Size == 0) {
                SetDigest(r, kNoBytes);
            } else {
                TDigestPlan::TKey key;
                std::copy(std::begin(r.Digest), std::end(r.Digest), key.begin());
                FPlan->SetFirstBlock(file, key);
            }
        } else if (FStage == TStage::Compare) {
            auto [at, isNew] =
                contents.try_emplace({FGroupOf[size_t(file)], r.Content}, FNextContent);
            if (isNew)
                ++FNextContent;
            SetDigest(r, at->second);
        }
    }
}

std::unordered_map<const TFileInfo*, TFileStamp> TDigestPhase::TakeReadStamps()
{
    std::unordered_map<const TFileInfo*, TFileStamp> out;
    out.swap(FReadStamps);
    return out;
}

}  // namespace sifterra
