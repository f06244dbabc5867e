#pragma once
// Carries one job's results, or one message line, from a worker to the main thread.

#include "engine/filestamp.h"
#include "engine/jobcontrol.h"
#include "engine/sync.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace sifterra {

// A folder job's sub-folders and kept files.
using TOnWriteResults = std::function<void(QStringList& Fol, QStringList& Fil)>;
using TOnWriteMessage = std::function<void(const QString& Msg)>;

// One file's outcome in the duplicates digest phase.
struct TDigestResult {
    int32_t Index = -1;  // the index the job gave the name that was read
    TFileResult Code = TFileResult::Nothing;
    uint8_t Digest[16] = {};
    // Whole comparisons: files of one group with equal bytes have the same number, files
    // whose bytes differ never do, whatever their digests.
    int32_t Content = 0;
    TFileStamp Read;  // the file as it was when it had been read
    // Whole comparisons asked for it, and recalled digests: Sha256 is the content's SHA-256
    // (and Digest its MD5), which says which kept contents are one.
    bool Strong = false;
    uint8_t Sha256[32] = {};
    // Strong only: Digest is not known (a content no other file of its group holds needs none
    // to be shown, and its SHA-256 costs a third of an MD5).
    bool NoMd5 = false;
    // Recalled digests only: the first block's digest, when it was kept.
    bool HasFirstBlock = false;
    uint8_t FirstBlock[16] = {};
};
// The stamps of a job's kept files, in the order of its file list; delivered just before that
// job's results, and only when the job was asked for them (a duplicates search).
using TOnWriteStamps = std::function<void(std::vector<TFileStamp>& Stamps)>;
using TOnWriteDigests = std::function<void(std::vector<TDigestResult>& Results)>;

// Holds the handlers a hand-off delivers to; the coordinator implements it. A handler that is
// empty at delivery time is skipped.
class THandoffTarget {
public:
    TOnWriteResults DoWriteResults;
    TOnWriteMessage DoWriteMessage;
    TOnWriteStamps DoWriteStamps;
    TOnWriteDigests DoWriteDigests;
};

class TWriteResultsUI : public TIdSync {
public:
    explicit TWriteResultsUI(THandoffTarget* target, TSyncWaiter* waiter = nullptr)
        : TIdSync(waiter), FTarget(target)
    {
    }
    void Deliver() override;

    QStringList FFol;
    QStringList FFil;
    std::vector<TFileStamp> FStamps;  // empty unless the job stamped its files

private:
    THandoffTarget* FTarget;
};

// The results of one digest job.
class TWriteDigestsUI : public TIdSync {
public:
    explicit TWriteDigestsUI(THandoffTarget* target, TSyncWaiter* waiter = nullptr)
        : TIdSync(waiter), FTarget(target)
    {
    }
    void Deliver() override;

    std::vector<TDigestResult> FResults;

private:
    THandoffTarget* FTarget;
};

class TWriteMessageUI : public TIdSync {
public:
    explicit TWriteMessageUI(THandoffTarget* target, TSyncWaiter* waiter = nullptr)
        : TIdSync(waiter), FTarget(target)
    {
    }
    void Deliver() override;

    QString FMsg;

private:
    THandoffTarget* FTarget;
};

}  // namespace sifterra
